#include "port_io.h"

namespace {

// No board: an empty printer port reads all ones and ignores writes, so the
// link runs into its own time-outs instead of hanging.
uint8_t empty_read(void *, uint16_t) { return 0xFF; }
void empty_write(void *, uint16_t, uint8_t) {}

constexpr kbx_port_io k_empty_port{empty_read, empty_write, nullptr};

}  // namespace

namespace kbx {
kbx_port_io g_port_io = k_empty_port;
}

extern "C" void kbx_set_port_io(const kbx_port_io *io)
{
    kbx::g_port_io = (io && io->read && io->write) ? *io : k_empty_port;
}
