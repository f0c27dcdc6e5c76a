// What the layers above bring-up may use besides the public header.
#pragma once

namespace kbx::bringup {

// KBX_KERNEL_IMAGE as at program load.
void reset_state();

}  // namespace kbx::bringup
