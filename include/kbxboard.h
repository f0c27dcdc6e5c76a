/*
 * kbxboard.h - the simulated KBX board, for C and C++.
 *
 * The board stands where the printer port and the board behind it would be:
 * it is a port I/O backend (kbx_port_io of kbxhost.h), driven register access
 * by register access. It knows nothing of the host library; the caller
 * installs its backend:
 *
 *     char error[256];
 *     kbx_board *board = kbx_board_open("state=kernel", error, sizeof error);
 *     kbx_port_io io = kbx_board_io(board);
 *     kbx_set_port_io(&io);
 *     ports(kbx_board_base(board));
 *     ...
 *     kbx_set_port_io(NULL);
 *     kbx_board_close(board);
 *
 * Like the library, a board serves one thread.
 */
#ifndef KBXBOARD_H
#define KBXBOARD_H

#include <stddef.h>
#include <stdint.h>

#include "kbxhost.h"

#if defined(__GNUC__)
#define KBX_BOARD_API __attribute__((visibility("default")))
#else
#define KBX_BOARD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kbx_board kbx_board;

/* settings: key=value pairs separated by commas, as after "--board sim:"
 * (state, width, base, latency, clock, signal, aux, log and the faults);
 * NULL or "" for a board in its boot loader on 0x378, clocked by bus ticks.
 * On a bad setting returns NULL and a message that names it in error
 * (error_size bytes, always terminated; error may be NULL). */
KBX_BOARD_API kbx_board *kbx_board_open(const char *settings, char *error, size_t error_size);
/* The backend to install with kbx_set_port_io; valid until the close. */
KBX_BOARD_API kbx_port_io kbx_board_io(kbx_board *board);
/* The port base the board hangs on; ports() moves the link there. */
KBX_BOARD_API uint16_t kbx_board_base(const kbx_board *board);
/* Frees the board. Uninstall its backend first. NULL is ignored. */
KBX_BOARD_API void kbx_board_close(kbx_board *board);

#ifdef __cplusplus
}
#endif

#endif /* KBXBOARD_H */
