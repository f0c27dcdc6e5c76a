// The simulated board for C callers: the handle is the board itself.
#include <new>
#include <string>

#include "kbx/c_text.h"
#include "kbx/sim_board.h"
#include "kbxboard.h"

struct kbx_board {
    std::unique_ptr<kbx::sim::Board> board;
};

extern "C" {

kbx_board *kbx_board_open(const char *settings, char *error, size_t error_size)
{
    kbx::copy_to_buffer("", error, error_size);
    try {
        std::string why;
        auto board = kbx::sim::make_board(settings ? settings : "", why);
        if (!board) {
            kbx::copy_to_buffer(why, error, error_size);
            return nullptr;
        }
        return new kbx_board{std::move(board)};
    } catch (const std::bad_alloc &) {
        // nothing may leave through the C interface
        kbx::copy_to_buffer("out of memory making the simulated board", error, error_size);
        return nullptr;
    }
}

kbx_port_io kbx_board_io(kbx_board *board) { return board ? board->board->io() : kbx_port_io{}; }

uint16_t kbx_board_base(const kbx_board *board) { return board ? board->board->base() : 0; }

void kbx_board_close(kbx_board *board) { delete board; }

}  // extern "C"
