#include "tools/kbx_commands.h"

namespace kbx::tool {

void add_link_commands(CLI::App &, Context &) {}

}  // namespace kbx::tool
