#include "kbx/number.h"

#include <charconv>

namespace kbx {

NumberError parse_number(std::string_view text, uint64_t min, uint64_t max, uint64_t &value)
{
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // a negative number is a number, just never in range
    const bool negative = base == 10 && !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    // from_chars takes no prefix or blank: only digits of the base remain
    if (text.empty() || text.front() == '+' || text.front() == '-') return NumberError::not_a_number;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (end != text.data() + text.size()) return NumberError::not_a_number;
    if (ec == std::errc::result_out_of_range) return NumberError::out_of_range;
    if (ec != std::errc()) return NumberError::not_a_number;
    if (negative || v < min || v > max) return NumberError::out_of_range;
    value = v;
    return NumberError::none;
}

namespace {

// The user's message for a refused number; true when there is none to give.
template <typename T>
bool explain(NumberError e, std::string_view text, std::string_view what, T min, T max, std::string &error)
{
    switch (e) {
    case NumberError::none: return true;
    case NumberError::not_a_number:
        error = std::string(what) + ": '" + std::string(text) + "' is not a number (decimal, or hexadecimal after 0x)";
        return false;
    case NumberError::out_of_range:
        error = std::string(what) + ": " + std::string(text) + " is out of range (" + std::to_string(min) + " to " +
                std::to_string(max) + ")";
        return false;
    }
    return false;
}

}  // namespace

bool parse_number(std::string_view text, std::string_view what, uint64_t min, uint64_t max, uint64_t &value,
                  std::string &error)
{
    return explain(parse_number(text, min, max, value), text, what, min, max, error);
}

bool parse_u32(std::string_view text, std::string_view what, uint32_t &value, std::string &error)
{
    uint64_t v = 0;
    if (!parse_number(text, what, 0, UINT32_MAX, v, error)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool parse_signed(std::string_view text, std::string_view what, int64_t min, int64_t max, int64_t &value,
                  std::string &error)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
    NumberError e =
        digits.empty() || digits.front() == '-' ? NumberError::not_a_number : parse_number(digits, 0, limit, magnitude);
    int64_t v = 0;
    if (e == NumberError::none) {
        v = negative ? (magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude))
                     : static_cast<int64_t>(magnitude);
        if (v < min || v > max) e = NumberError::out_of_range;
    }
    if (!explain(e, text, what, min, max, error)) return false;
    value = v;
    return true;
}

}  // namespace kbx
