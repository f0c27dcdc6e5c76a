#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kbxhost.h"
#include "loader_internal.h"
#include "loader/loader_files.h"
#include "support/full_disk.h"
#include "support/scratch_dir.h"

namespace {

using kbx::test::read_lines;
using kbx::test::read_text;
using kbx::test::write_text;

const std::string kFirst = ">>>> KBX3A V7x test image\n";

class TextImage : public ::testing::Test {
protected:
    void SetUp() override { kbx_reset_state(); }
    void TearDown() override { kbx_reset_state(); }

    // Converts `body` (after the first line) to a hex boot-stream file and
    // returns the leading number of each line after "FILE2HEX".
    // A failed conversion must leave no file behind.
    std::vector<std::string> to_hex(const std::string &body, MSGS expect = NO_ERR)
    {
        std::filesystem::remove("img.hex");
        write_text("img.kbx", kFirst + body);
        EXPECT_EQ(Load_Text_Image("img.kbx", TASK_TO_HEX), expect);
        if (expect != NO_ERR) {
            EXPECT_FALSE(std::filesystem::exists("img.hex")) << "a failed conversion left a file";
            return {};
        }
        std::vector<std::string> lines = read_lines("img.hex");
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            EXPECT_EQ(lines[0], "FILE2HEX");
            lines.erase(lines.begin());
        }
        return lines;
    }

    kbx::test::ScratchDir dir_;
};

std::vector<std::string> numbers(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines) out.push_back(l.substr(0, 10));
    return out;
}

TEST_F(TextImage, TwoSectionsGiveTheExactBootStream)
{
    const std::vector<std::string> lines = to_hex(">>>> ENTRY 0x809900\n"
                                                  ">>>> sect .text 0x809900 0x809902 2\n"
                                                  ">>>> sect .data 0x809A00 0x809A01 1\n"
                                                  "0x000001   0x11111111   before any directive: never sent\n"
                                                  "      directive .text\n"
                                                  "0x809900   0x4B425832   first\n"
                                                  "0x809901   0x00000005\r\n"
                                                  "      directive .data\n"
                                                  "0x809A00   0xFFFFFFFC\n"
                                                  ">>>> END KBX\n");
    const std::vector<std::string> expected = {
        "0x00000008  Bus Width",
        "0x000010f8  Bus Control ws=7",
        "0x00000001  Dummy Section size",
        "0x00809900  Dummy Start Address",
        "0x00000000  Dummy Data",
        "0x00000002  Section Size",
        "0x00809900  Start Address '.text'",
        "0x4b425832  ",
        "0x00000005  ",
        "0x00000001  Section Size",
        "0x00809a00  Start Address '.data'",
        "0xfffffffc  ",
        "0x00000000  Terminate Load",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(TextImage, FirstLineMustOpenTheFile)
{
    const struct {
        const char *what;
        const char *first;
        MSGS result;
    } cases[] = {
        {"blank before the marker", " >>>> KBX3A V7x\n", KBX3A_FORMAT_ERR},
        {"other kit", ">>>> KBX3A V6x\n", KBX3A_FORMAT_ERR},
        {"empty file", "", KBX3A_FORMAT_ERR},
        {"marker alone", ">>>> KBX3A V7x\n", NO_ERR},
    };
    for (const auto &c : cases) {
        write_text("img.kbx", std::string(c.first) + ">>>> END KBX\n");
        EXPECT_EQ(Load_Text_Image("img.kbx", TASK_SYMBOLS), c.result) << c.what;
    }
    EXPECT_EQ(Load_Text_Image("missing.kbx", TASK_SYMBOLS), CANT_OPEN_FILE);
}

TEST_F(TextImage, StreamShapes)
{
    std::string many;
    for (int i = 0; i < 33; ++i) many += ">>>> sect s" + std::to_string(i) + " 0x100 0x101 1\n";
    const struct {
        const char *what;
        std::string body;
        MSGS result;
        std::vector<std::string> words;
    } cases[] = {
        {"no section: only the terminator, no boot header", ">>>> ENTRY 5\n>>>> END KBX\n", NO_ERR, {"0x00000000"}},
        {"end equal to start sends nothing for the section",
         ">>>> sect .text 0x10 0x10 0\n      directive .text\n0x000010   0x00000007\n>>>> END KBX\n",
         NO_ERR,
         {"0x00000008", "0x000010f8", "0x00000001", "0x00000000", "0x00000000", "0x00000000"}},
        {"missing end marker: 58 and no file",
         ">>>> sect .text 0x10 0x11 1\n      directive .text\n0x000010   0x00000007\n",
         KBX3A_FORMAT_ERR,
         {}},
        {".sect with .start keeps the selection",
         ">>>> sect .text 0x10 0x12 2\n      directive .text\n0x000010   0x00000001\n"
         "      directive .sect .start\n0x000011   0x00000002\n>>>> END KBX\n",
         NO_ERR,
         {"0x00000008", "0x000010f8", "0x00000001", "0x00000000", "0x00000000", "0x00000002", "0x00000010",
          "0x00000001", "0x00000002", "0x00000000"}},
        {"directive at the 14th character is no directive",
         ">>>> sect .text 0x10 0x12 2\n      directive .text\n0x000010   0x00000001\n"
         "             directive .sect other\n0x000011   0x00000002\n>>>> END KBX\n",
         NO_ERR,
         {"0x00000008", "0x000010f8", "0x00000001", "0x00000000", "0x00000000", "0x00000002", "0x00000010",
          "0x00000001", "0x00000002", "0x00000000"}},
        {"directive at the 13th character deselects",
         ">>>> sect .text 0x10 0x12 2\n      directive .text\n0x000010   0x00000001\n"
         "            directive .sect other\n0x000011   0x00000002\n>>>> END KBX\n",
         NO_ERR,
         {"0x00000008", "0x000010f8", "0x00000001", "0x00000000", "0x00000000", "0x00000002", "0x00000010",
          "0x00000001", "0x00000000"}},
        {"data pass ends at END KBX, a data-looking line after it is not sent",
         ">>>> sect .text 0x10 0x11 1\n      directive .text\n0x000010   0x00000001\n>>>> END KBX\n"
         "0x000011   0x00000009\n",
         NO_ERR,
         {"0x00000008", "0x000010f8", "0x00000001", "0x00000000", "0x00000000", "0x00000001", "0x00000010",
          "0x00000001", "0x00000000"}},
    };
    for (const auto &c : cases) {
        ENTRY = 0;  // an image without an entry marker keeps the last one
        EXPECT_EQ(numbers(to_hex(c.body, c.result)), c.words) << c.what;
    }

    // 33 headers: 32 sections, then the terminator; s32 is never scanned
    const std::vector<std::string> lines =
        to_hex(many + "      directive .sect s32\n0x000100   0x00000032\n>>>> END KBX\n");
    int sizes = 0;
    for (const std::string &l : lines) sizes += l == "0x00000001  Section Size";
    EXPECT_EQ(sizes, 32);
    EXPECT_EQ(lines.back(), "0x00000000  Terminate Load");
    EXPECT_STREQ(cur_section.name, "s31");
}

TEST_F(TextImage, DirectiveSelectsASectionByItsWholeName)
{
    const std::vector<std::string> lines =
        to_hex(">>>> sect .text 0x10 0x11 1\n>>>> sect .text2 0x20 0x21 1\n>>>> sect ctxt 0x30 0x31 1\n"
               "      directive .text\n0x000010   0x00000001\n"
               "      directive .text2\n0x000020   0x00000002\n"
               "      directive .sect \"ctxt\"        ; quoted, and a comment\n0x000030   0x00000003\n"
               ">>>> END KBX\n");
    EXPECT_EQ(numbers(lines),
              (std::vector<std::string>{"0x00000008", "0x000010f8", "0x00000001", "0x00000000", "0x00000000",
                                        "0x00000001", "0x00000010", "0x00000001", "0x00000001", "0x00000020",
                                        "0x00000002", "0x00000001", "0x00000030", "0x00000003", "0x00000000"}));
    const struct {
        const char *directive, *name;
        bool selects;
    } names[] = {
        {"      directive .text2", ".text", false}, {"      directive .text", ".text2", false},
        {"      directive .text", ".text", true},   {"      directive .sect \"a.b\"", "a", false},
        {"      directive .sect \"a\"", "a", true}, {"      directive .text", "", false},
    };
    for (const auto &n : names)
        EXPECT_EQ(kbx::loader::selects(n.directive, n.name), n.selects) << n.directive << " / " << n.name;
}

TEST_F(TextImage, FailuresSayWhere)
{
    const struct {
        const char *what;
        std::string text;
        MSGS result;
        const char *detail;
    } cases[] = {
        {"not a text image", "FILE2HEX\n", KBX3A_FORMAT_ERR,
         "img.kbx, line 1: not a text image (its first line begins with '>>>> KBX3A V7x')"},
        {"cut before its end", kFirst + ">>>> sect a 0 1 1\n", KBX3A_FORMAT_ERR,
         "img.kbx: no '>>>> END KBX' line; the image ends at line 2"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove("img.hex");
        write_text("img.kbx", c.text);
        EXPECT_EQ(Load_Text_Image("img.kbx", TASK_TO_HEX), c.result) << c.what;
        EXPECT_STREQ(kbx_failure_detail(), c.detail) << c.what;
        EXPECT_FALSE(std::filesystem::exists("img.hex")) << c.what;
    }
    EXPECT_EQ(Load_Text_Image("missing.kbx", TASK_TO_HEX), CANT_OPEN_FILE);
    EXPECT_STREQ(kbx_failure_detail(), "cannot open missing.kbx: No such file or directory");
}

TEST_F(TextImage, EntryOfTheBootHeaderIsTheLastBeforeTheFirstSection)
{
    const std::vector<std::string> lines =
        to_hex(">>>> ENTRY 1\n>>>> ENTRY 0x20\n>>>> sect a 0 1 1\n>>>> ENTRY 0x30\n>>>> sect b 0 0 0\n>>>> END KBX\n");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "0x00000020  Dummy Start Address");
    EXPECT_EQ(ENTRY, 0x30u);
}

TEST_F(TextImage, HexOutputNeverReplacesItsSource)
{
    const std::string image = kFirst + ">>>> END KBX\n";
    write_text("img.hex", image);
    EXPECT_EQ(Load_Text_Image("img.hex", TASK_TO_HEX), KBX_TO_HEX_FAILED);
    EXPECT_EQ(read_text("img.hex"), image);
}

TEST_F(TextImage, HexLinesThatCannotBeWrittenFailAndKeepTheOlderFile)
{
    write_text("img.kbx", kFirst + ">>>> sect .text 0x10 0x12 2\n      directive .text\n0x000010   0x00000001\n"
                                   "0x000011   0x00000002\n>>>> END KBX\n");
    write_text("img.hex", "FILE2HEX\nold\n");
    {
        const kbx::test::FullDisk full(40);  // a few lines fit, the stream does not
        EXPECT_EQ(Load_Text_Image("img.kbx", TASK_TO_HEX), KBX_TO_HEX_FAILED);
    }
    EXPECT_EQ(read_text("img.hex"), "FILE2HEX\nold\n");
    EXPECT_STREQ(kbx_failure_detail(), "cannot write img.hex: File too large");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 2)
        << "no temporary is left";
}

TEST_F(TextImage, SymbolsMapTypeAndClass)
{
    write_text("img.kbx", kFirst + ">>>> ref LBL 0x809800 1 1\n"
                                   ">>>> ref THIRD 3 4 2\n"
                                   ">>>> ref PLAIN -1 7 0\n"
                                   ">>>> ref TWICE 1 1 1\n"
                                   "      ref TWICE (not a marker)\n"
                                   ">>>> ref TWICE 2 2 5\n"
                                   ">>>> ref\n"
                                   ">>>> END KBX\n"
                                   ">>>> ref AFTER 1 1 1\n");
    ASSERT_EQ(Load_Text_Image("img.kbx", TASK_SYMBOLS), NO_ERR);
    const struct {
        const char *name;
        int32_t value;
        int type;
        int sclass;
    } expected[] = {
        {"LBL", 0x809800, 1, 2},
        {"THIRD", 3, 4, 3},
        {"PLAIN", -1, 1, 1},
        {"TWICE", 2, 2, 1},
    };
    ASSERT_EQ(sym_count, 4);
    for (const auto &e : expected) {
        const int i = ref_offs(e.name);
        ASSERT_GE(i, 0) << e.name;
        EXPECT_EQ(SYM[i].value, e.value) << e.name;
        EXPECT_EQ(SYM[i].type, e.type) << e.name;
        EXPECT_EQ(SYM[i].sclass, e.sclass) << e.name;
    }
}

TEST_F(TextImage, LongLinesAreReadIn118CharacterPieces)
{
    const std::string pad(118, ';');
    write_text("img.kbx", kFirst + pad + ">>>> ref SECOND 5 1 1\n" +  // the second piece is a line of its own
                              std::string(114, ';') + ">>>> ref CUT 1 1 1\n" +  // the marker straddles the cut
                              ">>>> END KBX\n");
    ASSERT_EQ(Load_Text_Image("img.kbx", TASK_SYMBOLS), NO_ERR);
    EXPECT_GE(ref_offs("SECOND"), 0);
    EXPECT_EQ(ref_offs("CUT"), -1);

    // a 200-character data line: its second piece starts with a 0 at the 12th character
    const std::string body = ">>>> sect .text 0x10 0x12 2\n      directive .text\n0x000010   0x00000001" +
                             std::string(118 - 21, ' ') + "0x000011   0x00000002" + std::string(61, ' ') +
                             "\n>>>> END KBX\n";
    EXPECT_EQ(numbers(to_hex(body)),
              (std::vector<std::string>{"0x00000008", "0x000010f8", "0x00000001", "0x00000000", "0x00000000",
                                        "0x00000002", "0x00000010", "0x00000001", "0x00000002", "0x00000000"}));
}

TEST_F(TextImage, ScanGivesUpAfter16384LinesWithoutHeader)
{
    std::string body;
    for (int i = 0; i < 16384; ++i) body += ";\n";
    write_text("img.kbx", kFirst + body + ">>>> sect late 0 1 1\n>>>> END KBX\n");
    EXPECT_EQ(Load_Text_Image("img.kbx", TASK_TO_HEX), NO_SECTION_FOUND);
    EXPECT_STREQ(kbx_failure_detail(),
                 "img.kbx, lines 1 to 16384: 16384 lines with neither a section header nor a data line");

    // data lines are text: any number of them between two headers
    body = ">>>> sect .text 0 40000 40000\n      directive .text\n";
    for (int i = 0; i < 40000; ++i) body += "0x000000   0x00000001\n";
    write_text("img.kbx", kFirst + body + ">>>> END KBX\n");
    EXPECT_EQ(Load_Text_Image("img.kbx", TASK_TO_HEX), NO_ERR);
}

TEST_F(TextImage, UnhandledTasksAreRefusedByTheSink)
{
    write_text("img.kbx", kFirst + ">>>> sect a 0 1 1\n>>>> END KBX\n");
    for (TASK task : {TASK_HEX_BOOT, TASK_HEX_LOAD, TASK_MEM_TO_COFF, static_cast<TASK>(7)})
        EXPECT_EQ(Load_Text_Image("img.kbx", task), UNHANDLED_TASK) << task;
}

}  // namespace
