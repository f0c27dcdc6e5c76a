// Puts every global of the host library back to its value at program start
// and installs the built-in "no board" backend. Tests call it in SetUp and
// TearDown so that no case sees another's leftovers.
#pragma once

namespace kbx::test {

void reset_library_state();

}  // namespace kbx::test
