// Pieces shared by the kernel commands and the single step.
#pragma once

#include <cstdint>

#include "kbx/link.h"
#include "kbx/monitor.h"
#include "kbx/monitor_layer.h"

namespace kbx::monitor {

// Command codes, the first word of every kernel command.
constexpr uint32_t k_cmd_write = 1;
constexpr uint32_t k_cmd_read = 2;
constexpr uint32_t k_cmd_context = 3;
constexpr uint32_t k_cmd_run = 4;
constexpr uint32_t k_cmd_step = 5;
constexpr uint32_t k_cmd_halt = 6;

// The memory header that opens a write or a read: command, count, address
// and a fixed 1. The width query is a read of SIZELOC and sends it too.
MSGS send_header(uint32_t command, uint32_t address, uint32_t count);

// Up to 500 HPACK polls, one delay unit after each miss; true when the
// kernel acknowledged.
bool wait_kernel_ack();

}  // namespace kbx::monitor
