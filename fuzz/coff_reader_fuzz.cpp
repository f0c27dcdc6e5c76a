// The COFF reader on any bytes, each path held against the others.
// Converted to hex, the stream is whole and each size says how many words
// follow it; booted directly and from that hex, the board ends the same;
// loaded through a kernel, every word of the stream's sections is in memory;
// then the symbols. Statuses are answers, not findings: a success that was
// not one is.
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
    write_input("in.out", data, size);

    fresh_library();
    const MSGS hex = Load_File("in.out", TASK_TO_HEX);
    HexStream stream;
    if (hex == NO_ERR) stream = check_written_hex("in.hex");

    {
        fresh_library();
        const InstalledBoard direct("");
        const MSGS boot = Load_File("in.out", TASK_BOOT);
        if (hex != NO_ERR && boot == NO_ERR) finding("the COFF file booted, but its conversion gave %d", hex);
        if (hex == NO_ERR) {
            fresh_library();
            const InstalledBoard from_hex("");
            const MSGS hex_boot = Load_File("in.hex", TASK_BOOT);
            expect_same_boot(boot, "the COFF file's boot", direct, hex_boot, "its hex's boot", from_hex, stream);
        }
    }

    {
        fresh_library();
        const KernelBoard kernel;
        if (Load_File("in.out", TASK_LOAD) == NO_ERR) {
            if (hex != NO_ERR) finding("the COFF file loaded, but its conversion gave %d", hex);
            Memory memory;
            apply(memory, stream.blocks, 1);  // a load writes no boot header
            memory[KernelBoard::kPcSlot] = stream.blocks.front().address;
            kernel.expect(memory, "the COFF file's load");
        }
    }

    fresh_library();
    Load_File("in.out", TASK_SYMBOLS);  // status ignored: every one is a valid answer to bad input
    return 0;
}
