// What the layers above the status codes may use besides the public header.
#pragma once

namespace kbx::status {

// The failure detail (kbx_failure_detail): where and why, beside the status.
// An operation that can fail with one clears it when it starts; the point of
// failure sets it, printf-style.
void clear_detail();
void set_detail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// EXTMSG and the detail as at program load: empty.
void reset_state();

}  // namespace kbx::status
