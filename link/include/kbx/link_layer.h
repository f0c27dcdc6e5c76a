// What the layers above the link may use besides the public header: the rows
// of the width table and the hand-read unit of the width query, which the
// monitor's half of the negotiation drives, and the reset of the link's state.
#pragma once

#include <cstdint>

namespace kbx::link {

// Rows of the width table; only the negotiation writes them.
void set_4bit_mode();
void set_8bit_mode();

// One 4-bit unit of an answer taken by hand: up to 10 polls for HPACK low,
// with no pause, then the strobe, the status read and the release. False when
// HPACK stayed high.
bool receive_unit(uint32_t &nibble);

// The link's settings and state as at program load, and the empty port.
void reset_state();

}  // namespace kbx::link
