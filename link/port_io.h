// Internal access to the installed port I/O backend. Every register access of
// the library goes through these two calls, the delay reads included.
#pragma once

#include "kbx/link.h"

namespace kbx {

extern kbx_port_io g_port_io;

inline uint8_t port_read(uint16_t address) { return g_port_io.read(g_port_io.ctx, address); }
inline void port_write(uint16_t address, uint8_t value) { g_port_io.write(g_port_io.ctx, address, value); }

}  // namespace kbx
