// Little-endian fields written into a byte buffer, as COFF files lay them out;
// for tests and benchmarks that build such files by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kbx::test {

inline void put16(std::vector<uint8_t> &b, std::size_t off, uint32_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(std::vector<uint8_t> &b, std::size_t off, uint32_t v)
{
    put16(b, off, v);
    put16(b, off + 2, v >> 16);
}

}  // namespace kbx::test
