// Text handed out through the C interfaces: into a caller's buffer.
#pragma once

#include <cstddef>
#include <string>

namespace kbx {

// Copies as much of `text` as fits, always terminated; a null buffer or a
// size of 0 takes nothing.
void copy_to_buffer(const std::string &text, char *buffer, std::size_t size);

}  // namespace kbx
