#include "link_internal.h"
#include "port_io.h"

using namespace kbx::link;

namespace {

// Budget read once per word; a budget of 0 or less means the board is
// trusted without a handshake.
bool wait_first_ack(int32_t budget)
{
    if (budget <= 0) return true;
    for (int32_t i = 0; i < budget; ++i)
        if (hpack_low(kbx::port_read(lpt_status))) return true;
    return false;
}

}  // namespace

extern "C" {

MSGS xmit_long(uint32_t word)
{
    const int32_t budget = MAX_WAIT;
    for (int unit = 0; unit < 4; ++unit) {
        kbx::port_write(lpt_data, static_cast<uint8_t>(word >> (8 * unit)));
        // the strobe never carries the shadow: the data lines must drive
        kbx::port_write(lpt_ctrl, k_ctrl_strobe);
        if (unit == 0 && !wait_first_ack(budget)) {
            kbx::port_write(lpt_ctrl, ctrl_shadow | k_ctrl_idle);
            enable_Mtask();
            return HOST_XMIT_ERR;
        }
        // in 8-bit mode the data lines turn to inputs once the word is out
        kbx::port_write(lpt_ctrl, unit < 3 ? k_ctrl_idle : ctrl_shadow | k_ctrl_idle);
    }
    return NO_ERR;
}

MSGS recv_long(uint32_t *word)
{
    // A step that does not move the bit position would never finish a word.
    if (bus_step >= 0) {
        enable_Mtask();
        return HOST_RECV_ERR;
    }
    const int32_t budget = MAX_WAIT;
    const bool byte_units = bus_step == -8;
    const int64_t advance = -static_cast<int64_t>(bus_step);
    uint32_t result = 0;
    for (int64_t bit = 0; bit < 32; bit += advance) {
        if (bit == 0 && !wait_first_ack(budget)) {
            enable_Mtask();
            return HOST_RECV_ERR;
        }
        kbx::port_write(lpt_ctrl, ctrl_shadow | k_ctrl_strobe);
        const uint32_t unit = byte_units ? kbx::port_read(lpt_data) : status_nibble(kbx::port_read(lpt_status));
        result |= unit << bit;
        kbx::port_write(lpt_ctrl, ctrl_shadow | k_ctrl_idle);
    }
    *word = result;  // only a complete word reaches the caller
    return NO_ERR;
}

MSGS xmit_byte(char byte)
{
    kbx::port_write(lpt_data, static_cast<uint8_t>(byte));
    kbx::port_write(lpt_ctrl, k_ctrl_strobe);
    bool acked = false;
    for (int poll = 0; poll < k_boot_byte_polls && !acked; ++poll) {
        acked = hpack_low(kbx::port_read(lpt_status));
        if (!acked) io_delay(1);
    }
    kbx::port_write(lpt_ctrl, ctrl_shadow | k_ctrl_idle);
    if (acked) return NO_ERR;
    enable_Mtask();
    return HOST_XMIT_ERR;
}

void HPI_STRB(int level) { kbx::port_write(lpt_ctrl, ctrl_shadow | (level == 0 ? k_ctrl_strobe : k_ctrl_idle)); }

char HPI_ACK(void) { return hpack_low(kbx::port_read(lpt_status)) ? 1 : 0; }

MSGS Interlock(void)
{
    // HPSTB stays low on both outcomes: the caller's next send raises it.
    kbx::port_write(lpt_ctrl, k_ctrl_strobe);
    int32_t polls = 0;
    while (!hpack_low(kbx::port_read(lpt_status))) {
        if (polls > k_interlock_limit) return INTERLOCK_TIMEOUT;
        kbx::port_write(lpt_ctrl, k_ctrl_strobe);
        ++polls;
    }
    return NO_ERR;
}

void Pulse_Init(void)
{
    kbx::port_write(lpt_ctrl, k_ctrl_reset);
    io_delay(1);
    kbx::port_write(lpt_ctrl, k_ctrl_idle);
    io_delay(1);
}

}  // extern "C"

namespace kbx::link {

bool receive_unit(uint32_t &nibble)
{
    bool acked = false;
    for (int poll = 0; poll < k_unit_polls && !acked; ++poll) acked = hpack_low(port_read(lpt_status));
    if (!acked) return false;
    port_write(lpt_ctrl, k_ctrl_strobe);
    nibble = status_nibble(port_read(lpt_status));
    port_write(lpt_ctrl, k_ctrl_idle);
    return true;
}

}  // namespace kbx::link
