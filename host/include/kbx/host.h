/* kbx/host.h - the host layer of kbxhost, its top: the library's state as a whole. */
#ifndef KBX_HOST_H
#define KBX_HOST_H

#include "kbx/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Puts every setting and every piece of state kbxhost.h names back to its
 * value at program load, the backend included (the empty port). */
KBX_API void kbx_reset_state(void);

/* The version of the library that runs, "MAJOR.MINOR" as KBX_VERSION_STRING
 * (kbx/version.h) gives it for the headers a program was built with. */
KBX_API const char *kbx_version(void);

/* The folder the library's installation keeps the simulated board's images
 * in (share/tramik under its prefix, as pkg-config's imagedir names it),
 * found from where the library was loaded; run from the build tree, the
 * build's own folder of them. Valid until the next call. */
KBX_API const char *kbx_image_dir(void);

#ifdef __cplusplus
}
#endif

#endif /* KBX_HOST_H */
