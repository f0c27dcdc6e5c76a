// What the layers above the status codes may use besides the public header.
#pragma once

namespace kbx::status {

// EXTMSG as at program load: empty.
void reset_state();

}  // namespace kbx::status
