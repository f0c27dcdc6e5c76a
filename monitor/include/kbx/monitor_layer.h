// What the layers above the monitor may use besides the public header.
#pragma once

namespace kbx::monitor {

// The context copy, the kernel symbols and Patch_Vect as at program load.
void reset_state();

}  // namespace kbx::monitor
