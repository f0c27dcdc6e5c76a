// Pieces shared by the kernel commands and the single step.
#pragma once

#include <cstdint>

#include "kbx/monitor.h"
#include "kbxhost.h"

namespace kbx::monitor {

// Command codes, the first word of every kernel command.
constexpr uint32_t k_cmd_write = 1;
constexpr uint32_t k_cmd_read = 2;
constexpr uint32_t k_cmd_context = 3;
constexpr uint32_t k_cmd_run = 4;
constexpr uint32_t k_cmd_step = 5;
constexpr uint32_t k_cmd_halt = 6;

// Up to 500 HPACK polls, one delay unit after each miss; true when the
// kernel acknowledged.
bool wait_kernel_ack();

}  // namespace kbx::monitor
