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

#ifdef __cplusplus
}
#endif

#endif /* KBX_HOST_H */
