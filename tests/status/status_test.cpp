// Texts of the shared status codes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "kbxhost.h"

namespace {

// Checks what Error_Strg returns for a table of numeric codes, and for the two codes that hand out
// the EXTMSG buffer. Rows hold plain integers that are cast at the call, so the table can list
// values by number without naming an enumerator. Each row runs as a test of its own through the
// StatusText fixture, which resets the library afterwards; the EXTMSG test stands outside the
// fixture and does its own resets.
struct TextCase {
    const char *name;
    int32_t code;
    const char *text;  // nullptr: no text at all
};

class StatusText : public ::testing::TestWithParam<TextCase> {
protected:
    // TearDown runs even when an ASSERT has ended the test body early, so a failing row cannot
    // pass its state on to the next one.
    void TearDown() override { kbx_reset_state(); }
};

TEST_P(StatusText, MapsTheCodeToItsText)
{
    const TextCase &c = GetParam();
    const char *got = Error_Strg(static_cast<MSGS>(c.code));
    // A null text demands a null pointer from Error_Strg; an empty string or "Unknown Error" would
    // fail the row.
    if (!c.text) {
        EXPECT_EQ(got, nullptr);
    } else {
        // ASSERT rather than EXPECT, because building a std::string from a null pointer on the
        // next line is undefined behaviour.
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), c.text);
    }
}

// The lambda at the end turns each row's name into the test's name. GoogleTest wants these unique
// and made of letters, digits and underscores, hence MinusOne for -1. A new row needs a name no
// other row uses.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusText,
    ::testing::Values(
        // no text
        TextCase{"Success", 10, nullptr}, TextCase{"One", 1, nullptr}, TextCase{"Four", 4, nullptr},
        TextCase{"Eight", 8, nullptr},
        // outside the table or without an entry
        TextCase{"Nine", 9, "Unknown Error"}, TextCase{"Zero", 0, "Unknown Error"},
        TextCase{"MinusOne", -1, "Unknown Error"}, TextCase{"Lowest", INT32_MIN, "Unknown Error"},
        TextCase{"JustAbove", 181, "Unknown Error"}, TextCase{"Highest", INT32_MAX, "Unknown Error"},
        TextCase{"Thirteen", 13, "Unknown Error"}, TextCase{"Seventeen", 17, "Unknown Error"},
        TextCase{"Thirty", 30, "Unknown Error"}, TextCase{"OneTwentyOne", 121, "Unknown Error"},
        TextCase{"OneFiftyTwo", 152, "Unknown Error"}, TextCase{"OneSixtyFour", 164, "Unknown Error"},
        TextCase{"OneSeventyFive", 175, "Unknown Error"},
        // returned by the library but without a text of their own
        TextCase{"UnhandledTask", 54, "Unknown Error"}, TextCase{"EndOfImage", 125, "Unknown Error"},
        TextCase{"NoEndMarker", 126, "Unknown Error"}, TextCase{"NoSection", 127, "Unknown Error"},
        TextCase{"Interlock", 171, "Unknown Error"},
        // shared texts
        TextCase{"ToHex98", 98, "FILE/KBX/COFF/MEM to HEX convert failed"},
        TextCase{"ToHex99", 99, "FILE/KBX/COFF/MEM to HEX convert failed"},
        TextCase{"ToHex100", 100, "FILE/KBX/COFF/MEM to HEX convert failed"},
        TextCase{"ToHex101", 101, "FILE/KBX/COFF/MEM to HEX convert failed"},
        TextCase{"ToCoff102", 102, "HEX/MEM/KBX to COFF convert failed"},
        TextCase{"ToCoff104", 104, "HEX/MEM/KBX to COFF convert failed"},
        TextCase{"String157", 157, "String conversion error"}, TextCase{"String158", 158, "String conversion error"},
        // spaces, quotes and the kit's own spelling
        TextCase{"Timeout", 28, "Application timout has occured"},
        TextCase{"Contruction", 5, "PATCH is under contruction"},
        TextCase{"QuotedStart", 110, "use:  .start \"sect_name\",start address"},
        TextCase{"QuotedSect", 116, "use:  .sect \"sect_name\""},
        TextCase{"LeadingSet", 119, "  .set expressions must be pre-defined in pass1 or pass2"},
        TextCase{"LeadingMath", 167, "  math() input or output has generated an error"},
        TextCase{"SpacedFloat8", 137, "use:  .float8  <expr>,... 4-1-3  format"},
        TextCase{"ThreeSpaces", 118, "use:   .end"},
        TextCase{"Loop", 160, "use: .loop  16  ; Repeat .loop/.endloop maximum is 1024"},
        TextCase{"SingleQuotes", 80, "COFF file 'Option Header' is corrupt"},
        TextCase{"Apostrophe", 90, "WARNING: BP's set at RE and RS-1, RPTB will be corrupted"},
        TextCase{"FatalOpen", 97, ">>>>> FATAL ERROR: >> CAN NOT OPEN FILE"},
        // the link's and monitor's own
        TextCase{"AddressGuard", 82, "HPI address is not valid memory"},
        TextCase{"Xmit", 83, "Host I/O xmit error, 0xC4 OR'd with IE?"},
        TextCase{"Recv", 84, "Host I/O recv error, 0xC4 OR'd with IE?"},
        TextCase{"Comm", 85, "Communication error, 0xC4 OR'd with IE?"},
        TextCase{"Resynched", 88, "SSTEP failed, INT2 used to resynch, use SF8/SF10 to step code"},
        TextCase{"ResynchFailed", 89, "SSTEP failed, INT2 resynch failed, use SF8/SF10 to step code"},
        TextCase{"WriteVerify", 178, "Write verify error"},
        TextCase{"CannotBoot", 174, "Cannot Boot 0x809800-0x809801"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ComposedText, BothComposedCodesShowTheBuffer)
{
    kbx_reset_state();
    const char *buffer = EXTMSG;
    // EXPECT_EQ on two char pointers compares addresses, so these two checks show that the buffer
    // itself is returned and not a copy of it. EXPECT_STREQ further down compares the characters.
    EXPECT_EQ(Error_Strg(EXTMSG_FAIL), buffer);
    EXPECT_EQ(Error_Strg(EXTMSG_PASS), buffer);
    EXPECT_STREQ(Error_Strg(EXTMSG_FAIL), "");  // empty until something is composed
    // Written after the first lookups, so the next call has to show the new content, with its
    // carriage return and line feed unchanged.
    std::strcpy(EXTMSG, "composed\r\nreport");
    EXPECT_STREQ(Error_Strg(EXTMSG_PASS), "composed\r\nreport");
    // Without this the composed text would stay in the global buffer for later tests in the same
    // process.
    kbx_reset_state();
}

}  // namespace
