// The one way numbers given by a user are read: command arguments and the
// key=value settings of --board and --aic. Decimal, or hexadecimal after 0x
// or 0X; a leading 0 is decimal, not octal. The whole text must be the number,
// and it must lie within the range the caller gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kbx {

enum class NumberError : uint8_t { none, not_a_number, out_of_range };

NumberError parse_number(std::string_view text, uint64_t min, uint64_t max, uint64_t &value);

// The same, with a message that names the argument on failure, such as
// "ADDR: '12abc' is not a number (decimal, or hexadecimal after 0x)" or
// "TA: 40 is out of range (3 to 31)".
bool parse_number(std::string_view text, std::string_view what, uint64_t min, uint64_t max, uint64_t &value,
                  std::string &error);

// For 32-bit arguments: the full range of uint32_t.
bool parse_u32(std::string_view text, std::string_view what, uint32_t &value, std::string &error);

// The same rules for a number that may be negative: a leading '-' before the
// decimal or hexadecimal digits.
bool parse_signed(std::string_view text, std::string_view what, int64_t min, int64_t max, int64_t &value,
                  std::string &error);

}  // namespace kbx
