// The hex boot-stream file read back: raw (every word over the port as the
// boot loader expects it) or as blocks through the kernel's memory write.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loader_internal.h"

namespace {

using kbx::names::FilePtr;

constexpr int kMaxRawWords = 10000;
constexpr int kMaxBlocks = 16;
constexpr uint32_t kMaxBlockWords = 10000;
constexpr uint32_t kWriteMemory = 1;

struct HexLine {
    char text[120];
    bool read(FILE *f) { return std::fgets(text, sizeof text, f) != nullptr; }
    uint32_t number() const { return static_cast<uint32_t>(std::strtoull(text, nullptr, 0)); }
};

bool has_signature(FILE *f)
{
    HexLine line;
    if (!line.read(f))
        return false;
    line.text[std::strcspn(line.text, "\r\n")] = '\0';
    return std::strcmp(line.text, "FILE2HEX") == 0;
}

MSGS raw_boot(FILE *f)
{
    const MSGS begun = begin_boot();
    if (begun != NO_ERR)
        return begun;
    HexLine line;
    line.read(f);  // the file's bus-width word: the two bytes above stand for it
    for (int n = 0; n < kMaxRawWords && line.read(f); ++n) {
        const MSGS s = xmit_long(line.number());
        if (s != NO_ERR)
            return s;
    }
    return NO_ERR;
}

// Whether `count` more lines follow the current position; the position is
// kept. A block whose words are not all there must not reach the kernel, which
// would go on waiting for them.
bool lines_follow(FILE *f, uint32_t count)
{
    const long at = std::ftell(f);
    if (at < 0)
        return false;
    HexLine line;
    uint32_t n = 0;
    while (n < count && line.read(f))
        ++n;
    return std::fseek(f, at, SEEK_SET) == 0 && n == count;
}

MSGS block_load(FILE *f)
{
    HexLine line;
    line.read(f);  // bus width and bus control: the kernel needs neither
    line.read(f);
    for (int block = 0; block < kMaxBlocks; ++block) {
        if (!line.read(f))
            break;
        const uint32_t size = line.number();
        if (size == 0)
            break;
        if (size > kMaxBlockWords || !line.read(f))
            return CANT_OPEN_FILE;
        const uint32_t address = line.number();
        if (block == 0)
            ENTRY = address;
        if (!lines_follow(f, size))
            return CANT_OPEN_FILE;
        // the header words' statuses are not looked at: a dead link fails the first data word
        xmit_long(kWriteMemory);
        xmit_long(size);
        xmit_long(address);
        xmit_long(1);
        for (uint32_t i = 0; i < size; ++i) {
            line.read(f);
            const MSGS s = xmit_long(line.number());
            if (s != NO_ERR)
                return s;
        }
    }
    return set_entry_point(ENTRY);
}

}  // namespace

MSGS Load_Hex_File(const char *path, int mode)
{
    FilePtr f = kbx::names::open(path, "r");
    if (!f)
        return FATAL_CANT_OPEN;
    if (!has_signature(f.get()))
        return CANT_OPEN_FILE;
    return mode == TASK_HEX_BOOT ? raw_boot(f.get()) : block_load(f.get());
}
