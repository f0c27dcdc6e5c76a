// The simulated board's settings text on any bytes: parsed, and a board built
// from it. Refused settings are answers, not findings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_workdir.h"
#include "kbx/sim_board.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    kbx::fuzz::keep_artifacts_here(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    kbx::sim::BoardConfig config;
    std::string error;
    if (!kbx::sim::parse_config(text, config, error)) return 0;
    // log=FILE creates that file: only a plain name, and only in the private folder
    if (config.log_path.find('/') != std::string::npos) return 0;
    kbx::fuzz::Workdir::Scope scope(kbx::fuzz::Workdir::get());
    const std::unique_ptr<kbx::sim::Board> board = kbx::sim::make_board(text, error);
    if (board) board->ok(&error);
    return 0;
}
