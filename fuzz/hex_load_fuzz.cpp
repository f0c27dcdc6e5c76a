// The hex boot-stream reader on any bytes, loading onto the simulated board:
// as blocks through a running kernel, then raw to a fresh board's boot
// loader. The board runs on bus ticks, and a short MAX_WAIT keeps a board
// that stops answering cheap. Statuses are answers, not findings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_workdir.h"
#include "kbx/board_layout.h"
#include "kbx/sim_board.h"
#include "kbxhost.h"

namespace {

constexpr int32_t kMaxWait = 200;

// The library keeps a copy of `io`, whose context is the board: both live
// until the backend is uninstalled.
struct InstalledBoard {
    explicit InstalledBoard(const char *settings)
    {
        std::string error;
        board = kbx::sim::make_board(settings, error);
        if (!board) {
            std::fprintf(stderr, "fuzz: board '%s': %s\n", settings, error.c_str());
            std::abort();
        }
        io = board->io();
        kbx_set_port_io(&io);
    }
    ~InstalledBoard() { kbx_set_port_io(nullptr); }
    InstalledBoard(const InstalledBoard &) = delete;
    InstalledBoard &operator=(const InstalledBoard &) = delete;

    std::unique_ptr<kbx::sim::Board> board;
    kbx_port_io io{};
};

void fresh_library()
{
    kbx_reset_state();
    MAX_WAIT = kMaxWait;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    kbx::fuzz::keep_artifacts_here(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kbx::fuzz::Workdir::Scope scope(kbx::fuzz::Workdir::get());
    kbx::fuzz::write_input("in.hex", data, size);

    // statuses ignored here and below: every one is a valid answer to bad input
    {
        fresh_library();
        InstalledBoard kernel("state=kernel");
        DEBUG_CTXT = kbx::sim::kContextBlock;  // where an attach finds the context
        Load_File("in.hex", TASK_HEX_LOAD);
    }
    {
        fresh_library();
        InstalledBoard boot("");
        Load_File("in.hex", TASK_HEX_BOOT);
    }
    kbx_reset_state();
    return 0;
}
