#include <sched.h>

#include "link_internal.h"
#include "port_io.h"

namespace {

// Load-time values, for the definitions below and for reset_state.
constexpr uint16_t k_first_port = 0x378;
// Step -5 belongs to neither mode: the width is only fit for receiving once
// a negotiation has run.
constexpr int32_t k_initial_width = 3;
constexpr int32_t k_initial_step = -5;
constexpr int32_t k_default_max_wait = 100000;
constexpr int k_default_bw_force = -1;

}  // namespace

extern "C" {

uint16_t lpt_data = k_first_port;
uint16_t lpt_status = k_first_port + 1;
uint16_t lpt_ctrl = k_first_port + 2;
int32_t bus_width = k_initial_width;
int32_t bus_step = k_initial_step;
uint8_t ctrl_shadow = 0;

int32_t MAX_WAIT = k_default_max_wait;
int No_MTask = 0;
int Windows_Detected = 0;
int BW_force = k_default_bw_force;

int ports(int base)
{
    lpt_data = static_cast<uint16_t>(base);
    lpt_status = static_cast<uint16_t>(base + 1);
    lpt_ctrl = static_cast<uint16_t>(base + 2);
    switch (base) {
    case 0x378: return 1;
    case 0x278: return 2;
    case 0x3BC: return 3;
    default: return 99;
    }
}

void io_delay(int units)
{
    for (int u = 0; u < units; ++u)
        for (int r = 0; r < kbx::link::k_delay_reads_per_unit; ++r)
            (void)kbx::port_read(kbx::link::k_delay_port);  // only the bus time counts
}

// Multitasking guard. Linux has no host-wide critical section a user program
// could take, so beginning and ending one are no-ops here; giving up the time
// slice maps to sched_yield. With the gates at their defaults (No_MTask 0,
// Windows_Detected 0) none of this runs at all.
static bool guard_active() { return No_MTask == 0 && Windows_Detected != 0; }

void disable_Mtask(void)
{
    if (!guard_active()) return;
}

void enable_Mtask(void)
{
    if (!guard_active()) return;
}

void Release_TSlice(void)
{
    if (!guard_active()) return;
    enable_Mtask();
    sched_yield();
}

}  // extern "C"

namespace kbx::link {

void set_4bit_mode()
{
    bus_width = 7;
    bus_step = -4;
    ctrl_shadow = 0;
}

void set_8bit_mode()
{
    bus_width = 3;
    bus_step = -8;
    ctrl_shadow = k_shadow_8bit;
}

void reset_state()
{
    kbx_set_port_io(nullptr);
    (void)ports(k_first_port);  // the port number is not wanted
    bus_width = k_initial_width;
    bus_step = k_initial_step;
    ctrl_shadow = 0;
    MAX_WAIT = k_default_max_wait;
    No_MTask = 0;
    Windows_Detected = 0;
    BW_force = k_default_bw_force;
}

}  // namespace kbx::link
