// Every reader hands its words to load_word; the task decides where they go.
#include <algorithm>
#include <cstdio>

#include "loader_internal.h"

namespace {

// A boot stream may not carry image data for these two words.
constexpr uint32_t kBootReserved0 = 0x809800;
constexpr uint32_t kBootReserved1 = 0x809801;

constexpr uint32_t kBootBusWidth = 8;
constexpr uint32_t kBootBusControl = 0x10F8;

// "0x%08x  " and, for a data word, its line feed: without a format to
// interpret, as most lines of a large stream are data words.
constexpr std::size_t kDataLine = 13;
void format_hex(char *line, uint32_t word)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    line[0] = '0';
    line[1] = 'x';
    for (int i = 0; i < 8; ++i) line[9 - i] = kDigits[(word >> (4 * i)) & 0xF];
    line[10] = ' ';
    line[11] = ' ';
    line[12] = '\n';
}

void write_hex_line(FILE *out, uint32_t word, const char *label)
{
    char line[kDataLine];
    format_hex(line, word);
    if (!label || !*label) {
        std::fwrite(line, 1, sizeof line, out);
        return;
    }
    std::fwrite(line, 1, sizeof line - 1, out);
    std::fputs(label, out);
    std::fputc('\n', out);
}

// Data lines of a run, formatted in pieces of this many and written at once.
constexpr std::size_t kLinesAtOnce = 256;

template <typename WordAt> void write_hex_run(FILE *out, std::size_t count, WordAt word_at)
{
    char text[kLinesAtOnce * kDataLine];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, kLinesAtOnce);
        for (std::size_t i = 0; i < n; ++i) format_hex(text + i * kDataLine, word_at(done + i));
        std::fwrite(text, 1, n * kDataLine, out);  // a short write shows at the commit
        done += n;
    }
}

}  // namespace

MSGS load_word(uint32_t word, uint32_t address, TASK task, const char *label, FILE *out)
{
    switch (task) {
    case TASK_LOAD: return putmem(address, 1, &word);
    case TASK_BOOT:
        if (address == kBootReserved0 || address == kBootReserved1) return CANNOT_BOOT_ADDR;
        return xmit_long(word);
    case TASK_TO_HEX:
        // write results not looked at: the output's commit finds a lost line
        if (out) write_hex_line(out, word, label);
        return NO_ERR;
    case TASK_TO_COFF:
        if (out) {
            const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                            static_cast<unsigned char>(word >> 16),
                                            static_cast<unsigned char>(word >> 24)};
            std::fwrite(bytes, 1, sizeof bytes, out);
        }
        return NO_ERR;
    case TASK_SYMBOLS: return NO_ERR;
    default: return UNHANDLED_TASK;
    }
}

MSGS begin_boot()
{
    const MSGS reset = KBX_reset();
    if (reset != NO_ERR && reset != EXTMSG_PASS) return reset;
    // byte results not looked at: the boot loader's first words show whether it listens
    xmit_byte(static_cast<char>(kBootBusWidth));
    xmit_byte(0);
    return NO_ERR;
}

MSGS set_entry_point(uint32_t entry)
{
    PC_Appli = entry;
    return putmem(DEBUG_CTXT + KBX_CTXT_PC, 1, &entry);
}

MSGS load_words(const uint32_t *words, std::size_t count, uint32_t address, TASK task, FILE *out)
{
    if (task == TASK_TO_HEX) {
        if (out) write_hex_run(out, count, [words](std::size_t i) { return words[i]; });
        return NO_ERR;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const MSGS s = load_word(words[i], address + static_cast<uint32_t>(i), task, "", out);
        if (s != NO_ERR) return s;
    }
    return NO_ERR;
}

MSGS load_words(const kbx::loader::TextImage::Word *run, std::size_t count, TASK task, FILE *out)
{
    if (task == TASK_TO_HEX) {
        if (out) write_hex_run(out, count, [run](std::size_t i) { return run[i].word; });
        return NO_ERR;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const MSGS s = load_word(run[i].word, run[i].address, task, "", out);
        if (s != NO_ERR) return s;
    }
    return NO_ERR;
}

MSGS boot_header(TASK task, uint32_t entry, FILE *out, const char *size_label)
{
    if (task == TASK_BOOT) {
        const MSGS s = begin_boot();
        if (s != NO_ERR) return s;
    } else if (task == TASK_TO_HEX) {
        load_word(kBootBusWidth, 0, task, "Bus Width", out);
    }
    // statuses of the next three not looked at; the dummy data word's status stands for them
    load_word(kBootBusControl, 0, task, "Bus Control ws=7", out);
    load_word(1, 0, task, size_label, out);
    load_word(entry, 0, task, "Dummy Start Address", out);
    return load_word(0, 0, task, "Dummy Data", out);
}
