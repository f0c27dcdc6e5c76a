#include "tools/kbx_commands.h"

namespace kbx::tool {

void add_loader_commands(CLI::App &, Context &) {}

}  // namespace kbx::tool
