/*
 * kbxhost.h - host library for the KBX DSP board on the PC printer port.
 *
 * One header for C and C++. Every operation returns an MSGS status (10 is
 * success) and never throws. Target words and word addresses are uint32_t.
 *
 * Threads and state. The library serves one thread and is not reentrant:
 * every operation works on the globals below, and a transfer is a busy wait
 * on the calling thread. Settings are the globals a program may set before
 * calling in: MAX_WAIT, BW_force, No_MTask, Windows_Detected,
 * KBX_KERNEL_IMAGE, the port base (through ports()) and the port I/O
 * backend. Everything else is state the operations keep and callers may
 * read: the link width (bus_width, bus_step, ctrl_shadow), EXTMSG,
 * DEBUG_CTXT and CTXT, the kernel symbols, ENTRY, PC_Appli, the text image
 * reader's position and the symbol table.
 * kbx_reset_state() puts settings and state back to their load-time values.
 */
#ifndef KBXHOST_H
#define KBXHOST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Marks every name the shared library exports; nothing else is visible. */
#if defined(__GNUC__)
#define KBX_API __attribute__((visibility("default")))
#else
#define KBX_API
#endif

#ifdef __cplusplus
extern "C" {
#define KBX_ENUM(name, type) enum name : type
#else
#define KBX_ENUM(name, type) enum name
#endif

/* ------------------------------------------------------------------ */
/* Status codes                                                        */
/* ------------------------------------------------------------------ */

/* Only the codes this library returns are named; every other value of the
 * shared code space is used by number (Error_Strg knows all texts). */
typedef KBX_ENUM(MSGS, int32_t){
    NO_ERR = 10,
    APP_TIMEOUT = 28,
    SYM_MULTIPLY_DEFINED = 49,
    UNHANDLED_TASK = 54,
    FILE_NOT_FOUND = 56,
    CANT_OPEN_FILE = 57,
    KBX3A_FORMAT_ERR = 58,
    COFF_FORMAT_ERR = 59,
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
    EXTMSG_PASS = 180
} MSGS;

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

/* ------------------------------------------------------------------ */
/* Platform port I/O                                                   */
/* ------------------------------------------------------------------ */

typedef struct kbx_port_io {
    uint8_t (*read)(void *ctx, uint16_t address);
    void (*write)(void *ctx, uint16_t address, uint8_t value);
    void *ctx;
} kbx_port_io;
/* Installs a backend (the struct is copied). NULL selects the built-in "no board" backend. */
KBX_API void kbx_set_port_io(const kbx_port_io *io);

/* The machine's printer ports through Linux ppdev (/dev/parportN).
 * device NULL or "": every port found, serving the I/O addresses of all of
 * them; a device node such as "/dev/parport1": that port alone. The ports
 * are claimed for exclusive use until kbx_parport_close. On failure returns
 * NULL and a message for the user in error (error_size bytes, always
 * terminated; error may be NULL). */
typedef struct kbx_parport kbx_parport;
KBX_API kbx_parport *kbx_parport_open(const char *device, char *error, size_t error_size);
/* The backend to install with kbx_set_port_io; valid until the close. */
KBX_API kbx_port_io kbx_parport_io(kbx_parport *port);
/* Base of the first port opened: the named device's when one was named;
 * ports() moves the link there. */
KBX_API uint16_t kbx_parport_base(const kbx_parport *port);
/* Uninstalls the backend if it is still installed, releases and closes the
 * ports. NULL is ignored. */
KBX_API void kbx_parport_close(kbx_parport *port);
/* For a program's own handler of SIGINT, SIGTERM or SIGHUP: releases and
 * closes every port that is open, with async-signal-safe calls only. The
 * library installs no signal handler itself. Afterwards the ports read 0xFF;
 * kbx_parport_close still frees them. */
KBX_API void kbx_parport_release_all(void);

/* Puts every setting and every piece of state named above back to its value
 * at program load, the backend included (the empty port). */
KBX_API void kbx_reset_state(void);

/* ------------------------------------------------------------------ */
/* Host link                                                           */
/* ------------------------------------------------------------------ */

extern KBX_API uint16_t lpt_data;   /* data register, the port's base */
extern KBX_API uint16_t lpt_status; /* base + 1 */
extern KBX_API uint16_t lpt_ctrl;   /* base + 2 */
extern KBX_API int32_t bus_width;   /* 7: 4-bit receive, 3: 8-bit receive */
extern KBX_API int32_t bus_step;    /* -4 or -8 after a negotiation */
extern KBX_API uint8_t ctrl_shadow; /* 0 or 0xA0, ORed into receive strobes */

extern KBX_API int32_t MAX_WAIT;        /* polls before the first unit of a word */
extern KBX_API int No_MTask;            /* multitasking guard gates */
extern KBX_API int Windows_Detected;
extern KBX_API int BW_force;            /* -1 keep, 0 try 8 then 4, 4, 8 */

KBX_API int ports(int base);
KBX_API MSGS xmit_long(uint32_t word);
KBX_API MSGS recv_long(uint32_t *word);
KBX_API MSGS xmit_byte(char byte);
KBX_API void HPI_STRB(int level);
KBX_API char HPI_ACK(void);
KBX_API MSGS Interlock(void);
KBX_API void Pulse_Init(void);
KBX_API void io_delay(int units);
KBX_API void disable_Mtask(void);
KBX_API void enable_Mtask(void);
KBX_API void Release_TSlice(void);

KBX_API MSGS KBX_reset(void);

KBX_API MSGS get_buswidth(void);
KBX_API MSGS set_buswidth(void);

/* ------------------------------------------------------------------ */
/* Target monitor                                                      */
/* ------------------------------------------------------------------ */

#define KBX_CTXT_WORDS 39
/* Words of the register context the host uses, at DEBUG_CTXT + n. */
#define KBX_CTXT_IE 30    /* cleared by the single step's resynchronisation */
#define KBX_CTXT_PC 36    /* where RUN_CPU and SSTEP_CPU resume; loaders set it */
#define KBX_CTXT_STATE 37 /* not 0 while a program runs */
#define KBX_CTXT_STEP 38  /* updated by the kernel on every single step */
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

/* The kernel image bring-up reads and boots; "V7X.KBX" (the current
 * directory) by default, and NULL or "" mean the default too. A program that
 * keeps the image elsewhere points this at it; the text must outlive the
 * bring-up. Named with a folder in front, the kernel leaves the side file
 * DASMFILE.FIL as any other image does. */
extern KBX_API const char *KBX_KERNEL_IMAGE;

/* mode > 0: probe, boot if needed, attach; 0: symbols only (28); < 0: attach. */
KBX_API MSGS Init_Communication(int32_t mode);

/* ------------------------------------------------------------------ */
/* Program loader                                                      */
/* ------------------------------------------------------------------ */

typedef KBX_ENUM(TASK, int32_t){
    TASK_LOAD = 0,
    TASK_BOOT = 1,
    TASK_TO_HEX = 2,
    TASK_HEX_BOOT = 3,
    TASK_HEX_LOAD = 4,
    TASK_TO_COFF = 5,
    TASK_MEM_TO_COFF = 6,
    TASK_SYMBOLS = 8
} TASK;

KBX_API MSGS Load_File(const char *name, TASK task);
/* The COFF writer: task 5 converts the text image `path`, task 6 writes
 * `length` words of target memory from `address`; the output is path with
 * everything after its first '.' replaced by "out". */
KBX_API MSGS Write_Coff_File(const char *path, uint32_t address, uint32_t length, TASK task);
/* The file the last conversion wrote (a hex or COFF file, named as it lies on
 * disk); empty when the last load or conversion wrote none. */
KBX_API const char *kbx_last_output(void);

/* Text image reader */
typedef struct TEXT_SECTION {
    char name[20];
    int32_t start;
    int32_t end;
} TEXT_SECTION;
extern KBX_API TEXT_SECTION cur_section;
extern KBX_API long scan_pos;      /* file position after the last section header */
extern KBX_API uint32_t ENTRY;     /* entry point of the image being read */
extern KBX_API uint32_t PC_Appli;  /* entry point of the last application loaded through the kernel */

KBX_API MSGS Load_Text_Image(const char *path, TASK task);
KBX_API MSGS next_section(const char *path);
KBX_API MSGS send_section(const char *path, TASK task, FILE *out);
KBX_API MSGS read_text_symbols(const char *path);

/* Symbol table */
typedef struct XREF_TABLE {
    char *name;      /* inside sym_pool */
    int32_t value;
    uint8_t type;    /* 1 integer, 2 float, 3-5 further kinds; 0 ends the table */
    uint8_t sclass;  /* 1 plain, 2 label, 3 third class */
} XREF_TABLE;

#define KBX_SYM_RECORDS 800
#define KBX_SYM_POOL 8000
extern KBX_API XREF_TABLE SYM[KBX_SYM_RECORDS];
extern KBX_API int32_t sym_count;
extern KBX_API int32_t sym_mark;
extern KBX_API char sym_pool[KBX_SYM_POOL];
extern KBX_API char *pool_pos;
extern KBX_API char *pool_mark;

KBX_API MSGS add_label(const char *name, int32_t value, char type, char sclass);
KBX_API MSGS set_label(const char *name, int32_t value, char type, char sclass);
KBX_API int ref_offs(const char *name);
KBX_API char ref_value(char *name, int32_t *value);
KBX_API int get_label(char *buffer, uint32_t address, int indent);
KBX_API void reset_symbols(int keep);
KBX_API void mark_symbols(void);

#undef KBX_ENUM
#ifdef __cplusplus
}
#endif

#endif /* KBXHOST_H */
