// The kernel half of the width negotiation: the query and the writes are
// kernel commands; the units of the answer are taken by the link.
#include "kbx/link_layer.h"
#include "monitor_internal.h"

using kbx::link::set_4bit_mode;
using kbx::link::set_8bit_mode;

namespace {

// Reads one 4-bit unit of the query's answer into bus_width at the bit
// position; every unit gets its own small handshake budget.
bool read_answer_unit(int bit)
{
    uint32_t nibble = 0;
    if (!kbx::link::receive_unit(nibble)) return false;
    bus_width = static_cast<int32_t>(static_cast<uint32_t>(bus_width) | (nibble << bit));
    return true;
}

bool read_answer_units(int first_bit)
{
    for (int bit = first_bit; bit < first_bit + 16; bit += 4)
        if (!read_answer_unit(bit)) return false;
    return true;
}

MSGS fail_4bit(MSGS status)
{
    set_4bit_mode();
    enable_Mtask();
    return status;
}

// Writes the link's freshly set width into the kernel's two words, then
// lets the kernel confirm it. `written` tells a failed write from a failed
// negotiation.
MSGS impose_current_width(bool &written)
{
    const uint32_t code = static_cast<uint32_t>(bus_width);
    const uint32_t step = static_cast<uint32_t>(bus_step);
    written = false;
    MSGS s = putmem(SIZELOC, 1, &code);
    if (s != NO_ERR) return s;
    s = putmem(SIZELOC + 1, 1, &step);
    if (s != NO_ERR) return s;
    written = true;
    return get_buswidth();
}

}  // namespace

extern "C" {

MSGS get_buswidth(void)
{
    set_4bit_mode();
    disable_Mtask();
    const MSGS sent = kbx::monitor::send_header(kbx::monitor::k_cmd_read, SIZELOC, 1);
    if (sent != NO_ERR) {
        enable_Mtask();
        return sent;
    }
    // The answer is taken apart by hand in 4-bit units: its first 16 bits
    // read as 3 when the kernel sends bytes, 7 when it sends nibbles.
    bus_width = 0;
    if (!read_answer_units(0)) return fail_4bit(HOST_RECV_ERR);
    if (bus_width == 3) {
        // four units are a whole word in 8-bit mode: nothing more to read
        set_8bit_mode();
    } else if (bus_width == 7) {
        set_4bit_mode();
        if (!read_answer_units(16)) return fail_4bit(HOST_RECV_ERR);
        if (bus_width != 7) return fail_4bit(COMM_ERR);
    } else {
        return fail_4bit(COMM_ERR);
    }

    enable_Mtask();
    uint32_t step = 0;
    const MSGS s = getmem(SIZELOC + 1, 1, &step);
    if (s != NO_ERR) return fail_4bit(s);
    bus_step = static_cast<int32_t>(step);
    if (bus_width == 7 && bus_step == -4) {
        set_4bit_mode();
    } else if (bus_width == 3 && bus_step == -8) {
        set_8bit_mode();
    } else {
        return fail_4bit(COMM_ERR);
    }
    enable_Mtask();
    return NO_ERR;
}

MSGS set_buswidth(void)
{
    bool written = false;
    switch (BW_force) {
    case -1: return NO_ERR;
    case 8: set_8bit_mode(); return impose_current_width(written);
    case 4: set_4bit_mode(); return impose_current_width(written);
    case 0: {
        set_8bit_mode();
        const MSGS s = impose_current_width(written);
        // a failed write ends the attempt; only a failed negotiation falls back
        if (s == NO_ERR || !written) return s;
        // sends never depend on the width, so 7 and -4 reach a byte-sending kernel
        set_4bit_mode();
        return impose_current_width(written);
    }
    default: return COMM_ERR;
    }
}

}  // extern "C"
