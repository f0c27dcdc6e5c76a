/* A C program on the public headers alone: it drives the simulated board
 * through kbxboard.h and kbxhost.h, and asks for a real port. */
#include <stdio.h>
#include <string.h>

#include "kbxboard.h"
#include "kbxhost.h"

static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "c_consumer: %s\n", what);
        ++failures;
    }
}

/* A kernel already running on the board at 0x278: memory written and read
 * back through it, in both widths the negotiation can pick. */
static void simulated_board(void)
{
    char error[256];
    const uint32_t words[3] = {0x11111111u, 0x22222222u, 0xDEADBEEFu};
    uint32_t back[3] = {0, 0, 0};
    kbx_port_io io;
    kbx_board *board = kbx_board_open("state=kernel,width=8,base=0x278", error, sizeof error);
    check(board != NULL, error);
    if (!board) return;
    io = kbx_board_io(board);
    kbx_set_port_io(&io);
    check(ports(kbx_board_base(board)) == 2, "the link moves to the board's base (LPT2)");

    check(get_buswidth() == NO_ERR, "get_buswidth");
    check(bus_width == 3 && bus_step == -8, "the kernel sends bytes");
    check(putmem(0x809F00u, 3, words) == NO_ERR, "putmem");
    check(getmem(0x809F00u, 3, back) == NO_ERR, "getmem");
    check(memcmp(words, back, sizeof words) == 0, "the words read back");
    check(getmem(0x00F00000u, 1, back) == HPI_ADDR_INVALID, "the address guard");
    check(strcmp(Error_Strg(HPI_ADDR_INVALID), "HPI address is not valid memory") == 0, "Error_Strg");

    kbx_set_port_io(NULL);
    kbx_board_close(board);

    check(kbx_board_open("state=sleeping", error, sizeof error) == NULL, "a bad setting is refused");
    check(strstr(error, "state") != NULL, error);
    kbx_reset_state();
    check(lpt_data == 0x378 && bus_step == -5, "kbx_reset_state");
}

/* No real port is needed: a name that is no printer port is refused with a
 * message, and so is a port that does not exist. */
static void real_port(void)
{
    char error[256];
    kbx_parport *port = kbx_parport_open("/dev/null", error, sizeof error);
    check(port == NULL, "/dev/null is no printer port");
    check(strstr(error, "/dev/parportN") != NULL, error);
    port = kbx_parport_open("/nonexistent/parport7", error, sizeof error);
    check(port == NULL && error[0] != '\0', "a missing port is refused with a message");
    kbx_parport_close(NULL);
    kbx_parport_release_all();
}

int main(void)
{
    simulated_board();
    real_port();
    return failures == 0 ? 0 : 1;
}
