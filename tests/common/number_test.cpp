/*
 * Checks the parsers that turn text into bounded integers. Tables drive the plain and the signed
 * form: a row gives the text and the expected result, and the output variable starts at a marker
 * value, so a failed parse that writes to it shows up. The messages are compared whole, so a
 * change of wording in the library has to be made here too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kbx/number.h"

namespace kbx {
namespace {

struct Case {
    const char *text;
    uint64_t min, max;
    NumberError error;
    uint64_t value;  // when there is no error
};

TEST(Number, DecimalOrHexadecimalAfter0xWholeAndInRange)
{
    constexpr uint64_t u32 = UINT32_MAX;
    // Both ends of the range are included: for 3 to 31, the texts 3 and 31 pass while 2 and 32
    // fail. Syntax is told apart from range, so "-1" is a number that is too small, but "-x" is no
    // number at all. The long row of nines overflows even 64 bits and must report the range
    // instead of wrapping.
    const Case cases[] = {
        {"0", 0, u32, NumberError::none, 0},
        {"4294967295", 0, u32, NumberError::none, 4294967295u},
        {"010", 0, u32, NumberError::none, 10},  // a leading zero is not octal
        {"0x809900", 0, u32, NumberError::none, 0x809900},
        {"0XfF", 0, u32, NumberError::none, 255},
        {"0x", 0, u32, NumberError::not_a_number, 0},
        {"", 0, u32, NumberError::not_a_number, 0},
        {"12abc", 0, u32, NumberError::not_a_number, 0},
        {"0x12g", 0, u32, NumberError::not_a_number, 0},
        {" 12", 0, u32, NumberError::not_a_number, 0},
        {"12 ", 0, u32, NumberError::not_a_number, 0},
        {"+12", 0, u32, NumberError::not_a_number, 0},
        {"1e3", 0, u32, NumberError::not_a_number, 0},
        {"-1", 0, u32, NumberError::out_of_range, 0},
        {"-x", 0, u32, NumberError::not_a_number, 0},
        {"4294967296", 0, u32, NumberError::out_of_range, 0},
        {"0x100000000", 0, u32, NumberError::out_of_range, 0},
        {"99999999999999999999999", 0, UINT64_MAX, NumberError::out_of_range, 0},
        {"2", 3, 31, NumberError::out_of_range, 0},
        {"3", 3, 31, NumberError::none, 3},
        {"31", 3, 31, NumberError::none, 31},
        {"32", 3, 31, NumberError::out_of_range, 0},
    };
    for (const Case &c : cases) {
        // No row expects 12345, so finding it afterwards shows that the failed call wrote nothing.
        uint64_t value = 12345;
        EXPECT_EQ(parse_number(c.text, c.min, c.max, value), c.error) << "'" << c.text << "'";
        EXPECT_EQ(value, c.error == NumberError::none ? c.value : 12345u)
            << "'" << c.text << "' leaves the value alone on error";
    }
}

TEST(Number, MessagesNameTheArgumentAndTheRange)
{
    uint64_t value = 0;
    std::string error;
    EXPECT_FALSE(parse_number("12abc", "ADDR", 0, UINT32_MAX, value, error));
    EXPECT_EQ(error, "ADDR: '12abc' is not a number (decimal, or hexadecimal after 0x)");
    // A number out of range is shown bare with its limits; a text that is no number is quoted.
    EXPECT_FALSE(parse_number("40", "TA", 3, 31, value, error));
    EXPECT_EQ(error, "TA: 40 is out of range (3 to 31)");
    uint32_t word = 0;
    // parse_u32 is given no limits, so its message has to show the full 32-bit range.
    EXPECT_FALSE(parse_u32("4294967296", "WORD", word, error));
    EXPECT_EQ(error, "WORD: 4294967296 is out of range (0 to 4294967295)");
    EXPECT_TRUE(parse_u32("0xFFFFFFFF", "WORD", word, error));
    EXPECT_EQ(word, 0xFFFFFFFFu);
}

TEST(Number, SignedTakesAMinusBeforeEitherBase)
{
    // The 0x prefix follows the minus, and a leading zero stays decimal: -0x10 is -16 but -010 is
    // -10.
    const struct {
        const char *text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"-32768", true, -32768}, {"32767", true, 32767}, {"-0x10", true, -16},
        {"-010", true, -10},      {"-32769", false, 0},   {"32768", false, 0},
        {"--1", false, 0},        {"-", false, 0},        {"1-", false, 0},
    };
    for (const auto &c : cases) {
        int64_t value = 99;
        std::string error;
        EXPECT_EQ(parse_signed(c.text, "LEVEL", -32768, 32767, value, error), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 99) << c.text;
    }
    int64_t value = 0;
    std::string error;
    EXPECT_FALSE(parse_signed("-40000", "LEVEL", -32768, 32767, value, error));
    EXPECT_EQ(error, "LEVEL: -40000 is out of range (-32768 to 32767)");
}

}  // namespace
}  // namespace kbx
