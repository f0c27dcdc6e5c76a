// The hex boot-stream file read back: raw (every word over the port as the
// boot loader expects it) or as blocks through the kernel's memory write.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kbx/status_layer.h"
#include "loader_internal.h"

namespace {

using kbx::names::FilePtr;
using kbx::status::set_detail;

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
    if (!line.read(f)) return false;
    line.text[std::strcspn(line.text, "\r\n")] = '\0';
    return std::strcmp(line.text, "FILE2HEX") == 0;
}

// The whole stream is checked before anything goes out: a boot loader given a
// cut stream, or a kernel given part of a block, waits for the rest forever.
// After the first line: bus width, bus control, then blocks (size, address,
// data) up to the terminating size of 0.
MSGS check_stream(FILE *f, const char *path, int mode)
{
    HexLine line;
    long number = 1;  // lines read so far
    auto next = [&](uint32_t &value) {
        if (!line.read(f)) return false;
        ++number;
        value = line.number();
        return true;
    };
    auto cut = [&] {
        set_detail("%s ends at line %ld, before the stream's terminating word", path, number);
        return CANT_OPEN_FILE;
    };
    uint32_t value = 0;
    for (int width_byte = 0; width_byte < 2; ++width_byte)
        if (!next(value)) return cut();
    uint64_t raw_words = 1;  // the bus control word; the width is sent as two bytes
    for (;;) {
        uint32_t size = 0;
        if (!next(size)) return cut();
        ++raw_words;
        if (size == 0) break;
        if (mode != TASK_HEX_BOOT && size > kMaxBlockWords) {
            set_detail("%s, line %ld: a block of %" PRIu32 " words, more than %" PRIu32, path, number, size,
                       kMaxBlockWords);
            return CANT_OPEN_FILE;
        }
        for (uint64_t i = 0; i < uint64_t{size} + 1; ++i)  // the address, then the words
            if (!next(value)) return cut();
        raw_words += uint64_t{size} + 1;
    }
    if (mode == TASK_HEX_BOOT && raw_words > kMaxRawWords) {
        set_detail("%s holds %" PRIu64 " words to boot, more than the %d the boot loader takes", path, raw_words,
                   kMaxRawWords);
        return CANT_OPEN_FILE;
    }
    return NO_ERR;
}

MSGS raw_boot(FILE *f)
{
    const MSGS begun = begin_boot();
    if (begun != NO_ERR) return begun;
    HexLine line;
    line.read(f);  // the file's bus-width word: the two bytes above stand for it
    // the stream is whole (checked): send it up to its terminator and no further
    bool in_block = false;
    uint32_t left = 0;
    for (int n = 0; n < kMaxRawWords && line.read(f); ++n) {
        const uint32_t word = line.number();
        const MSGS s = xmit_long(word);
        if (s != NO_ERR) return s;
        if (n == 0) continue;  // bus control
        if (!in_block) {
            if (word == 0) break;  // terminator
            in_block = true;
            left = word + 1;  // the address and the data words
        } else if (--left == 0) {
            in_block = false;
        }
    }
    return NO_ERR;
}

MSGS block_load(FILE *f)
{
    HexLine line;
    line.read(f);  // bus width and bus control: the kernel needs neither
    line.read(f);
    for (int block = 0; block < kMaxBlocks; ++block) {
        if (!line.read(f)) break;
        const uint32_t size = line.number();
        if (size == 0) break;
        if (!line.read(f)) return CANT_OPEN_FILE;
        const uint32_t address = line.number();
        if (block == 0) ENTRY = address;
        // the header words' statuses are not looked at: a dead link fails the first data word
        xmit_long(kWriteMemory);
        xmit_long(size);
        xmit_long(address);
        xmit_long(1);
        for (uint32_t i = 0; i < size; ++i) {
            line.read(f);
            const MSGS s = xmit_long(line.number());
            if (s != NO_ERR) return s;
        }
    }
    return set_entry_point(ENTRY);
}

}  // namespace

MSGS Load_Hex_File(const char *path, int mode)
{
    FilePtr f = kbx::names::open(path, "r");
    if (!f) {
        set_detail("cannot open %s: %s", path, std::strerror(errno));
        return FATAL_CANT_OPEN;
    }
    if (!has_signature(f.get())) {
        set_detail("%s, line 1: not a hex boot stream (its first line is FILE2HEX)", path);
        return CANT_OPEN_FILE;
    }
    const long body = std::ftell(f.get());
    const MSGS checked = check_stream(f.get(), path, mode);
    if (checked != NO_ERR) return checked;
    if (body < 0 || std::fseek(f.get(), body, SEEK_SET) != 0) {
        set_detail("cannot read %s again: %s", path, std::strerror(errno));
        return CANT_OPEN_FILE;
    }
    return mode == TASK_HEX_BOOT ? raw_boot(f.get()) : block_load(f.get());
}
