// Every reader hands its words to load_word; the task decides where they go.
#include <cinttypes>
#include <cstdio>

#include "loader_internal.h"

namespace {

// A boot stream may not carry image data for these two words.
constexpr uint32_t kBootReserved0 = 0x809800;
constexpr uint32_t kBootReserved1 = 0x809801;

constexpr uint32_t kBootBusWidth = 8;
constexpr uint32_t kBootBusControl = 0x10F8;

}  // namespace

MSGS load_word(uint32_t word, uint32_t address, TASK task, const char *label, FILE *out)
{
    switch (task) {
    case TASK_LOAD:
        return putmem(address, 1, &word);
    case TASK_BOOT:
        if (address == kBootReserved0 || address == kBootReserved1)
            return CANNOT_BOOT_ADDR;
        return xmit_long(word);
    case TASK_TO_HEX:
        // write results not looked at: the sink reports success for file output
        if (out)
            std::fprintf(out, "0x%08" PRIx32 "  %s\n", word, label ? label : "");
        return NO_ERR;
    case TASK_TO_COFF:
        if (out) {
            const unsigned char bytes[4] = {
                static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
            std::fwrite(bytes, 1, sizeof bytes, out);
        }
        return NO_ERR;
    case TASK_SYMBOLS:
        return NO_ERR;
    default:
        return UNHANDLED_TASK;
    }
}

MSGS begin_boot()
{
    const MSGS reset = KBX_reset();
    if (reset != NO_ERR && reset != EXTMSG_PASS)
        return reset;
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

MSGS boot_header(TASK task, uint32_t entry, FILE *out, const char *size_label)
{
    if (task == TASK_BOOT) {
        const MSGS s = begin_boot();
        if (s != NO_ERR)
            return s;
    } else if (task == TASK_TO_HEX) {
        load_word(kBootBusWidth, 0, task, "Bus Width", out);
    }
    // statuses of the next three not looked at; the dummy data word's status stands for them
    load_word(kBootBusControl, 0, task, "Bus Control ws=7", out);
    load_word(1, 0, task, size_label, out);
    load_word(entry, 0, task, "Dummy Start Address", out);
    return load_word(0, 0, task, "Dummy Data", out);
}
