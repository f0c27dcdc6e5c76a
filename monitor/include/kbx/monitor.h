/* kbx/monitor.h - the monitor layer of kbxhost: the resident kernel's commands and the width negotiation. */
#ifndef KBX_MONITOR_H
#define KBX_MONITOR_H

#include <stdint.h>

#include "kbx/status.h"

#ifdef __cplusplus
extern "C" {
#endif

KBX_API MSGS get_buswidth(void);
KBX_API MSGS set_buswidth(void);

/* ------------------------------------------------------------------ */
/* Target monitor                                                      */
/* ------------------------------------------------------------------ */

#define KBX_CTXT_WORDS 39
/* Words of the register context the host uses, at DEBUG_CTXT + n. */
#define KBX_CTXT_IE 30 /* cleared by the single step's resynchronisation */
#define KBX_CTXT_PC 36 /* where RUN_CPU and SSTEP_CPU resume; loaders set it */
#define KBX_CTXT_STATE 37 /* not 0 while a program runs */
#define KBX_CTXT_STEP 38 /* updated by the kernel on every single step */
extern KBX_API uint32_t DEBUG_CTXT;
extern KBX_API uint32_t CTXT[KBX_CTXT_WORDS];
extern KBX_API int Patch_Vect;

KBX_API MSGS putmem(uint32_t address, uint32_t count, const uint32_t *words);
KBX_API MSGS getmem(uint32_t address, uint32_t count, uint32_t *words);
KBX_API MSGS GET_DEBUG_CTXT(void);
KBX_API MSGS RUN_CPU(void);
KBX_API MSGS HALT_CPU(void);
KBX_API MSGS SSTEP_CPU(void);
KBX_API MSGS SSTEP_NOP(void);

/* Kernel symbols, set by Init_Communication; these are their defaults. */
#define KBX_DEFAULT_SIZELOC 0x809FFEu
#define KBX_DEFAULT_VECTLOC 0x809FC1u
#define KBX_DEFAULT_DASMBGN 0x809800u
#define KBX_DEFAULT_STEPLOC 0x809FC3u
#define KBX_DEFAULT_SP_DFLT 0x809EFFu
extern KBX_API uint32_t SIZELOC;
extern KBX_API uint32_t VECTLOC;
extern KBX_API uint32_t DASMBGN;
extern KBX_API uint32_t STEPLOC;
extern KBX_API uint32_t SP_DFLT;

#ifdef __cplusplus
}
#endif

#endif /* KBX_MONITOR_H */
