/*
 * kbxhost.h - host library for the KBX DSP board on the PC printer port.
 *
 * One header for C and C++. Every operation returns an MSGS status (10 is
 * success) and never throws. Target words and word addresses are uint32_t.
 */
#ifndef KBXHOST_H
#define KBXHOST_H

#include <stdint.h>
#include <stdio.h>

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
const char *Error_Strg(MSGS code);

/* Composed text of the last operation that returned 179 or 180. */
#define KBX_EXTMSG_SIZE 2004
extern char EXTMSG[KBX_EXTMSG_SIZE];

/* ------------------------------------------------------------------ */
/* Platform port I/O                                                   */
/* ------------------------------------------------------------------ */

typedef struct kbx_port_io {
    uint8_t (*read)(void *ctx, uint16_t address);
    void (*write)(void *ctx, uint16_t address, uint8_t value);
    void *ctx;
} kbx_port_io;
/* Installs a backend (the struct is copied). NULL selects the built-in "no board" backend. */
void kbx_set_port_io(const kbx_port_io *io);

/* ------------------------------------------------------------------ */
/* Host link                                                           */
/* ------------------------------------------------------------------ */

extern uint16_t lpt_data;   /* data register, the port's base */
extern uint16_t lpt_status; /* base + 1 */
extern uint16_t lpt_ctrl;   /* base + 2 */
extern int32_t bus_width;   /* 7: 4-bit receive, 3: 8-bit receive */
extern int32_t bus_step;    /* -4 or -8 after a negotiation */
extern uint8_t ctrl_shadow; /* 0 or 0xA0, ORed into receive strobes */

extern int32_t MAX_WAIT;        /* polls before the first unit of a word */
extern int No_MTask;            /* multitasking guard gates */
extern int Windows_Detected;
extern int BW_force;            /* -1 keep, 0 try 8 then 4, 4, 8 */

int ports(int base);
MSGS xmit_long(uint32_t word);
MSGS recv_long(uint32_t *word);
MSGS xmit_byte(char byte);
void HPI_STRB(int level);
char HPI_ACK(void);
MSGS Interlock(void);
void Pulse_Init(void);
void io_delay(int units);
void disable_Mtask(void);
void enable_Mtask(void);
void Release_TSlice(void);

MSGS KBX_reset(void);

MSGS get_buswidth(void);
MSGS set_buswidth(void);

/* ------------------------------------------------------------------ */
/* Target monitor                                                      */
/* ------------------------------------------------------------------ */

#define KBX_CTXT_WORDS 39
extern uint32_t DEBUG_CTXT;
extern uint32_t CTXT[KBX_CTXT_WORDS];
extern int Patch_Vect;

MSGS putmem(uint32_t address, uint32_t count, const uint32_t *words);
MSGS getmem(uint32_t address, uint32_t count, uint32_t *words);
MSGS GET_DEBUG_CTXT(void);
MSGS RUN_CPU(void);
MSGS HALT_CPU(void);
MSGS SSTEP_CPU(void);
MSGS SSTEP_NOP(void);

/* Kernel symbols, set by Init_Communication; these are their defaults. */
#define KBX_DEFAULT_SIZELOC 0x809FFEu
#define KBX_DEFAULT_VECTLOC 0x809FC1u
#define KBX_DEFAULT_DASMBGN 0x809800u
#define KBX_DEFAULT_STEPLOC 0x809FC3u
#define KBX_DEFAULT_SP_DFLT 0x809EFFu
extern uint32_t SIZELOC;
extern uint32_t VECTLOC;
extern uint32_t DASMBGN;
extern uint32_t STEPLOC;
extern uint32_t SP_DFLT;

/* mode > 0: probe, boot if needed, attach; 0: symbols only (28); < 0: attach. */
MSGS Init_Communication(int32_t mode);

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

MSGS Load_File(const char *name, TASK task);

/* Text image reader */
typedef struct TEXT_SECTION {
    char name[20];
    int32_t start;
    int32_t end;
} TEXT_SECTION;
extern TEXT_SECTION cur_section;
extern long scan_pos;      /* file position after the last section header */
extern uint32_t ENTRY;     /* entry point of the image being read */
extern uint32_t PC_Appli;  /* entry point of the last application loaded through the kernel */

MSGS Load_Text_Image(const char *path, TASK task);
MSGS next_section(const char *path);
MSGS send_section(const char *path, TASK task, FILE *out);
MSGS read_text_symbols(const char *path);

/* Symbol table */
typedef struct XREF_TABLE {
    char *name;      /* inside sym_pool */
    int32_t value;
    uint8_t type;    /* 1 integer, 2 float, 3-5 further kinds; 0 ends the table */
    uint8_t sclass;  /* 1 plain, 2 label, 3 third class */
} XREF_TABLE;

#define KBX_SYM_RECORDS 800
#define KBX_SYM_POOL 8000
extern XREF_TABLE SYM[KBX_SYM_RECORDS];
extern int32_t sym_count;
extern int32_t sym_mark;
extern char sym_pool[KBX_SYM_POOL];
extern char *pool_pos;
extern char *pool_mark;

MSGS add_label(const char *name, int32_t value, char type, char sclass);
MSGS set_label(const char *name, int32_t value, char type, char sclass);
int ref_offs(const char *name);
char ref_value(char *name, int32_t *value);
int get_label(char *buffer, uint32_t address, int indent);
void reset_symbols(int keep);
void mark_symbols(void);

#undef KBX_ENUM
#ifdef __cplusplus
}
#endif

#endif /* KBXHOST_H */
