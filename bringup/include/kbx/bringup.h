/* kbx/bringup.h - the bring-up layer of kbxhost: probe, boot and attach. */
#ifndef KBX_BRINGUP_H
#define KBX_BRINGUP_H

#include <stdint.h>

#include "kbx/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel image bring-up reads and boots; "V7X.KBX" (the current
 * directory) by default, and NULL or "" mean the default too. A program that
 * keeps the image elsewhere points this at it; the text must outlive the
 * bring-up. Named with a folder in front, the kernel leaves the side file
 * DASMFILE.FIL as any other image does. */
extern KBX_API const char *KBX_KERNEL_IMAGE;

/* mode > 0: probe, boot if needed, attach; 0: symbols only (28); < 0: attach. */
KBX_API MSGS Init_Communication(int32_t mode);

#ifdef __cplusplus
}
#endif

#endif /* KBX_BRINGUP_H */
