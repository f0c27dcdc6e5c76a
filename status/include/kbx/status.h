/* kbx/status.h - the status layer of kbxhost, the bottom of its C interface: status codes, their texts, EXTMSG. */
#ifndef KBX_STATUS_H
#define KBX_STATUS_H

#include <stdint.h>

/* Marks every name the shared library exports; nothing else is visible. */
#if defined(__GNUC__)
#define KBX_API __attribute__((visibility("default")))
#else
#define KBX_API
#endif

/* A fixed underlying type where the language has one. The layers' headers
 * above use it too; kbxhost.h takes it back once all of them are in. */
#ifdef __cplusplus
#define KBX_ENUM(name, type) enum name : type
#else
#define KBX_ENUM(name, type) enum name
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Status codes                                                        */
/* ------------------------------------------------------------------ */

/* Only the codes this library returns are named; every other value of the
 * shared code space is used by number (Error_Strg knows all texts). */
typedef KBX_ENUM(MSGS, int32_t){NO_ERR = 10,
                                APP_TIMEOUT = 28,
                                SYM_MULTIPLY_DEFINED = 49,
                                UNHANDLED_TASK = 54,
                                FILE_NOT_FOUND = 56,
                                CANT_OPEN_FILE = 57,
                                KBX3A_FORMAT_ERR = 58,
                                COFF_FORMAT_ERR = 59,
                                COFF_DATA_ERR = 60,
                                COFF_NO_MAGIC = 79,
                                COFF_OPTHDR_CORRUPT = 80,
                                COFF_TOO_MANY_SECTIONS = 81,
                                HPI_ADDR_INVALID = 82,
                                HOST_XMIT_ERR = 83,
                                HOST_RECV_ERR = 84,
                                COMM_ERR = 85,
                                SSTEP_RESYNCHED = 88,
                                SSTEP_RESYNCH_FAILED = 89,
                                SYM_TOO_MANY = 91,
                                SYM_STRINGS_FULL = 92,
                                SYM_NOT_DEFINED = 94,
                                COFF_FIXED_POINT = 95,
                                FATAL_CANT_OPEN = 97,
                                KBX_TO_HEX_FAILED = 99,
                                COFF_TO_HEX_FAILED = 100,
                                END_OF_IMAGE = 125,
                                NO_END_MARKER = 126,
                                NO_SECTION_FOUND = 127,
                                INTERLOCK_TIMEOUT = 171,
                                FILE_NAME_TOO_LONG = 173,
                                CANNOT_BOOT_ADDR = 174,
                                EXTMSG_FAIL = 179,
                                EXTMSG_PASS = 180} MSGS;

/* Text of a status: a constant text, NULL for 1-4, 8 and 10, EXTMSG for
 * 179 and 180, "Unknown Error" for every code without a text. */
KBX_API const char *Error_Strg(MSGS code);

/* Composed text of the last operation that returned 179 or 180. */
#define KBX_EXTMSG_SIZE 2004
extern KBX_API char EXTMSG[KBX_EXTMSG_SIZE];

/* Where and why the last load, conversion or bring-up failed, to print after
 * the status text: "symbol table ends at byte 1234, 18 bytes short",
 * "img.kbx, line 17: ...". Empty when that failure left none; cleared when
 * such an operation starts. */
KBX_API const char *kbx_failure_detail(void);

#ifdef __cplusplus
}
#endif

#endif /* KBX_STATUS_H */
