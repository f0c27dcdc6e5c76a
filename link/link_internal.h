// Register values and bit tests of the printer-port link, shared by the
// link's own files.
#pragma once

#include <cstdint>

#include "kbx/link.h"
#include "kbx/link_layer.h"

namespace kbx::link {

// Control register: bit 0 pulls HPSTB low, bit 2 clear holds the board in
// reset, 0xA0 turns the data lines around for 8-bit receive.
constexpr uint8_t k_ctrl_reset = 0x00;
constexpr uint8_t k_ctrl_idle = 0x04;
constexpr uint8_t k_ctrl_strobe = 0x05;
constexpr uint8_t k_shadow_8bit = 0xA0;

constexpr uint8_t k_hpack_bit = 0x08;

// io_delay always reads the first printer port's data register, whichever
// port the link uses.
constexpr uint16_t k_delay_port = 0x378;
constexpr int k_delay_reads_per_unit = 500;

constexpr int k_boot_byte_polls = 50;
constexpr int k_unit_polls = 10;
constexpr int32_t k_interlock_limit = 16000;

// HPACK arrives on ERROR uninverted: a 0 is the board acknowledging.
constexpr bool hpack_low(uint8_t status) { return (status & k_hpack_bit) == 0; }

// Status bits 4-7, with bit 7 (BUSY) inverted by the port.
constexpr uint32_t status_nibble(uint8_t status) { return (static_cast<uint32_t>(status) >> 4) ^ 8u; }

}  // namespace kbx::link
