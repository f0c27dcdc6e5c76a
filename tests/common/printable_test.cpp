#include <gtest/gtest.h>

#include <string>

#include "kbx/printable.h"

namespace kbx {
namespace {

TEST(Printable, EscapesWhatATerminalWouldActOnAndKeepsText)
{
    const struct {
        std::string text, shown;
    } cases[] = {
        {"prog.KBX", "prog.KBX"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1B[2Jgone", "\\x1B[2Jgone"},
        {"line\nnext\r\t", "line\\x0Anext\\x0D\\x09"},
        {"del\x7F", "del\\x7F"},
        {"\xC3\x9C"
         "berblick.KBX",
         "\xC3\x9C"
         "berblick.KBX"},  // U+00DC stays
        {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},  // U+20AC
        {"\xF0\x9F\x93\x88", "\xF0\x9F\x93\x88"},  // U+1F4C8
        {"\xC2\x9B"
         "2J",
         "\\xC2\\x9B2J"},  // U+009B, the one-character CSI
        {"\x9B"
         "2J",
         "\\x9B2J"},  // the same as a lone byte
        {"\xC3", "\\xC3"},  // cut short
        {"\xC0\xAF", "\\xC0\\xAF"},  // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"back\\slash", "back\\slash"},
    };
    for (const auto &c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace kbx
