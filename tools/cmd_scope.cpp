#include "tools/kbx_commands.h"

namespace kbx::tool {

void add_scope_commands(CLI::App &, Context &) {}

}  // namespace kbx::tool
