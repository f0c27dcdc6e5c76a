// The hex boot-stream reader on any bytes, loading onto the simulated board:
// as blocks through a running kernel, then raw to a fresh board's boot
// loader. Each is held against the stream as its format describes it, read
// here: a whole stream within a path's limits goes through, and leaves every
// word of its blocks where they say; any other is refused. The board runs on
// bus ticks, and a short MAX_WAIT keeps a board that stops answering cheap.
#include <cstddef>
#include <cstdint>

#include "fuzz_workdir.h"
#include "kbxhost.h"
#include "oracles.h"

using namespace kbx::fuzz;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    keep_artifacts_here(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Workdir::Scope scope(Workdir::get());
    write_input("in.hex", data, size);
    const HexStream stream = read_hex("in.hex");

    {
        fresh_library();
        const KernelBoard kernel;
        const MSGS load = Load_File("in.hex", TASK_HEX_LOAD);
        const bool loadable = stream.signed_ && stream.whole && !stream.oversized;
        if ((load == NO_ERR) != loadable)
            finding("the block load gave %d for a stream that is %s", load,
                    loadable ? "whole" : "not whole or too large");
        if (load == NO_ERR) {
            Memory memory;
            apply(memory, stream.blocks);
            memory[KernelBoard::kPcSlot] = stream.blocks.empty() ? 0 : stream.blocks.front().address;
            kernel.expect(memory, "the block load");
        }
    }
    {
        fresh_library();
        const InstalledBoard boot("");
        const MSGS raw = Load_File("in.hex", TASK_HEX_BOOT);
        const bool bootable =
            stream.signed_ && stream.whole && stream.boot_words <= kMaxBootWords && !stream.writes_reserved();
        if ((raw == NO_ERR) != bootable)
            finding("the raw boot gave %d for a stream that %s", raw, bootable ? "a boot loader takes" : "it does not");
        if (raw == NO_ERR) {
            Memory memory;
            apply(memory, stream.blocks);
            if (boot.board->state() == kbx::sim::BoardState::KernelIdle) kernel_start_words(memory);
            boot.expect(memory, "the raw boot");
        }
    }
    kbx_reset_state();
    return 0;
}
