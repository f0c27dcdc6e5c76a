// kbx's one owner of SIGINT, SIGTERM and SIGHUP: the printer ports are
// released, then the signal ends the program as it would have without us.
#pragma once

namespace kbx::tool {

void release_ports_on_signals();

}  // namespace kbx::tool
