#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "monitor_internal.h"

using namespace kbx::monitor;

extern "C" {

uint32_t DEBUG_CTXT = 0;
uint32_t CTXT[KBX_CTXT_WORDS] = {};

uint32_t SIZELOC = KBX_DEFAULT_SIZELOC;
uint32_t VECTLOC = KBX_DEFAULT_VECTLOC;
uint32_t DASMBGN = KBX_DEFAULT_DASMBGN;
uint32_t STEPLOC = KBX_DEFAULT_STEPLOC;
uint32_t SP_DFLT = KBX_DEFAULT_SP_DFLT;

}  // extern "C"

namespace {

constexpr int k_ack_polls = 500;
constexpr int k_run_settle_units = 20;
constexpr uint32_t k_guard_bits = 0xF00000;

// Addresses whose bits 20-23 are all ones are not target memory; the end
// of the range is checked the same way, bit 24 and up play no part.
bool address_refused(uint32_t address, uint32_t count)
{
    return (address & k_guard_bits) == k_guard_bits || ((address + count) & k_guard_bits) == k_guard_bits;
}

MSGS end_section(MSGS status)
{
    enable_Mtask();
    return status;
}

}  // namespace

namespace kbx::monitor {

MSGS send_header(uint32_t command, uint32_t address, uint32_t count)
{
    for (uint32_t w : {command, count, address, 1u}) {
        const MSGS s = xmit_long(w);
        if (s != NO_ERR) return s;
    }
    return NO_ERR;
}

bool wait_kernel_ack()
{
    for (int poll = 0; poll < k_ack_polls; ++poll) {
        if (HPI_ACK()) return true;
        io_delay(1);
    }
    return false;
}

}  // namespace kbx::monitor

extern "C" {

MSGS putmem(uint32_t address, uint32_t count, const uint32_t *words)
{
    if (address_refused(address, count)) return HPI_ADDR_INVALID;
    disable_Mtask();
    MSGS s = send_header(k_cmd_write, address, count);
    for (uint32_t i = 0; i < count && s == NO_ERR; ++i) s = xmit_long(words[i]);
    return end_section(s);
}

MSGS getmem(uint32_t address, uint32_t count, uint32_t *words)
{
    if (address_refused(address, count)) return HPI_ADDR_INVALID;
    disable_Mtask();
    MSGS s = send_header(k_cmd_read, address, count);
    // words received before a failure stay in the array
    for (uint32_t i = 0; i < count && s == NO_ERR; ++i) s = recv_long(&words[i]);
    return end_section(s);
}

MSGS GET_DEBUG_CTXT(void)
{
    disable_Mtask();
    MSGS s = xmit_long(k_cmd_context);
    // recv_long stores only a whole word, so a failure keeps the old address
    if (s == NO_ERR) s = recv_long(&DEBUG_CTXT);
    return end_section(s);
}

MSGS RUN_CPU(void)
{
    disable_Mtask();
    const MSGS s = xmit_long(k_cmd_run);
    io_delay(k_run_settle_units);  // also after a failed send
    return end_section(s);
}

MSGS HALT_CPU(void)
{
    disable_Mtask();
    if (xmit_long(k_cmd_halt) != NO_ERR) return end_section(HOST_RECV_ERR);
    if (!wait_kernel_ack()) return end_section(HOST_RECV_ERR);
    uint32_t reply = 0;  // the halt's answer carries nothing the host uses
    return end_section(recv_long(&reply));
}

}  // extern "C"

namespace kbx::monitor {

void reset_state()
{
    DEBUG_CTXT = 0;
    std::fill(std::begin(CTXT), std::end(CTXT), 0u);
    SIZELOC = KBX_DEFAULT_SIZELOC;
    VECTLOC = KBX_DEFAULT_VECTLOC;
    DASMBGN = KBX_DEFAULT_DASMBGN;
    STEPLOC = KBX_DEFAULT_STEPLOC;
    SP_DFLT = KBX_DEFAULT_SP_DFLT;
    Patch_Vect = 0;
}

}  // namespace kbx::monitor
