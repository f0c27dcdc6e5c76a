// kbx's one owner of SIGINT, SIGTERM and SIGHUP: the temporaries of the
// files being written are removed and the printer ports released, then the
// signal ends the program as it would have without us.
#pragma once

namespace kbx::tool {

void release_ports_on_signals();

}  // namespace kbx::tool
