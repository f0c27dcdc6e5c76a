#include "kbx/c_text.h"

#include <cstring>

namespace kbx {

void copy_to_buffer(const std::string &text, char *buffer, std::size_t size)
{
    if (!buffer || size == 0) return;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace kbx
