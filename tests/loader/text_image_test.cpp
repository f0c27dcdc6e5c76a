/*
 * Runs the text image loader on files written to a scratch directory and checks what each task
 * leaves behind. A conversion turns section headers and data lines into the words of a hex boot
 * stream, and a symbol load fills the table behind SYM and ref_offs. The stream tests go through
 * to_hex, which writes the image, converts it and hands back the lines, and numbers cuts those to
 * their values. ENTRY, the symbols and the failure detail outlive a load, so tests with several
 * images set back what the next one must not inherit. The big files are loaded in a child process
 * with a memory limit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
        // An img.hex from an earlier conversion would trip the check for a leftover file.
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

// Keeps the ten characters of 0x and eight hex digits and drops the remark behind them. An empty
// list stays empty, which is what a refused conversion is compared with.
std::vector<std::string> numbers(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines) out.push_back(l.substr(0, 10));
    return out;
}

// ENTRY becomes the start address of a dummy section of one zero word, sent ahead of the real
// ones. The size sent for .text is 2, which is 0x809902 - 0x809900, and its two words follow. The
// data line before the first directive belongs to no section and is dropped, and a carriage return
// at the end of a line changes nothing.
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
        // The end line follows each opening, so a refusal comes from the first line and not from a
        // missing end.
        write_text("img.kbx", std::string(c.first) + ">>>> END KBX\n");
        EXPECT_EQ(Load_Text_Image("img.kbx", TASK_SYMBOLS), c.result) << c.what;
    }
    EXPECT_EQ(Load_Text_Image("missing.kbx", TASK_SYMBOLS), CANT_OPEN_FILE);
}

// A section's data is held against its header: .text from 0x10 to 0x12 needs two words, so a line
// that deselects it after the first makes the conversion fail, while a line that is no directive
// lets the second word through. The word may start at the 13th character and no longer counts at
// the 14th. An empty section sends neither size nor address.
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
        {"no section: the boot header, then the terminator",
         ">>>> ENTRY 5\n>>>> END KBX\n",
         NO_ERR,
         {"0x00000008", "0x000010f8", "0x00000001", "0x00000005", "0x00000000", "0x00000000"}},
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
        {"directive at the 13th character deselects: .text is left one word short",
         ">>>> sect .text 0x10 0x12 2\n      directive .text\n0x000010   0x00000001\n"
         "            directive .sect other\n0x000011   0x00000002\n>>>> END KBX\n",
         KBX3A_FORMAT_ERR,
         {}},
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

    // 33 headers: refused at the 33rd, not cut to 32
    to_hex(many + "      directive .sect s32\n0x000100   0x00000032\n>>>> END KBX\n", KBX3A_FORMAT_ERR);
    EXPECT_STREQ(kbx_failure_detail(), "img.kbx, line 34: a section header beyond the 32 an image may have");
}

// The data of .text2 must not end up in .text, and a quoted name counts without its quotes or the
// comment behind it. Each header asks for one word, so a directive that chose the wrong section
// would show in the stream.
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
    // The same matching without a file: a name and its prefix do not match in either direction, a
    // dot inside quotes belongs to the name, and an empty name is not selected.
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

// The boot header takes the entry known when the first section header is met, so 0x20 replaces 1
// in it and 0x30 comes too late. The global goes on following the markers and ends at 0x30.
TEST_F(TextImage, EntryOfTheBootHeaderIsTheLastBeforeTheFirstSection)
{
    const std::vector<std::string> lines =
        to_hex(">>>> ENTRY 1\n>>>> ENTRY 0x20\n>>>> sect a 0 1 1\n>>>> ENTRY 0x30\n>>>> sect b 0 0 0\n"
               "      directive .sect a\n0x000000   0x00000001\n>>>> END KBX\n");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "0x00000020  Dummy Start Address");
    EXPECT_EQ(ENTRY, 0x30u);
}

TEST_F(TextImage, HexOutputNeverReplacesItsSource)
{
    const std::string image = kFirst + ">>>> END KBX\n";
    // The output name is the source name with the extension hex, here the source itself, so the
    // conversion has to stop before it writes anything.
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
    // The older file is still whole, so the failed stream was not written over it. The limit ends
    // with the block above, before these checks read and list files.
    EXPECT_EQ(read_text("img.hex"), "FILE2HEX\nold\n");
    EXPECT_STREQ(kbx_failure_detail(), "cannot write img.hex: File too large");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 2)
        << "no temporary is left";
}

// The last two numbers are not stored as they stand: classes 0, 1 and 2 become 1, 2 and 3, while
// class 5 and type 7 both fall back to 1. The second ref of TWICE updates its record instead of
// failing as a duplicate. A bare ref gives no record and no error, and what follows the end line
// is not read, which leaves four records.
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

// Each piece is searched for markers by itself. 118 semicolons fill the first piece, so ref SECOND
// opens the next one. 114 semicolons leave room for the four characters of the marker alone, and
// ref CUT lands in a piece without it.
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
    // 21 characters and 97 blanks fill the first piece, and 21 more with 61 blanks make up the
    // 200. Both words arrive, so the second piece counted as a data line of its own and completed
    // the section.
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
    // 40,000 data lines are well past 16,384 and still pass. They give exactly the number of words
    // the header asks for, as a shorter run would be refused.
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

// A ref line is read in the 118 characters of its piece like every line: a
// name or numbers that go on past them are refused, not cut.
TEST_F(TextImage, RefLineThatDoesNotFitItsPieceIsRefusedNamingTheLine)
{
    const std::string long_name(150, 'N');
    // '>>>> ref ' takes 9 of the 118 characters and leaves 109 for a name; behind 100 blanks it
    // leaves 9. A name of 104 ends at character 113, which cuts the value to ' 0x80'. The last
    // case passes because its numbers end inside the piece and only the comment is cut.
    const struct {
        const char *what;
        std::string line;
        MSGS result;
        const char *detail;
    } cases[] = {
        {"a 150-character name", ">>>> ref " + long_name + " 0x809800 1 1\n", KBX3A_FORMAT_ERR,
         "img.kbx, line 3: the symbol name is longer than the 109 characters that fit on the line"},
        {"a name after 100 blanks", std::string(100, ' ') + ">>>> ref LONGER_THAN_9 5 1 1\n", KBX3A_FORMAT_ERR,
         "img.kbx, line 3: the symbol name is longer than the 9 characters that fit on the line"},
        {"numbers cut by the piece's end", ">>>> ref " + std::string(104, 'M') + " 0x809800 1 1\n", KBX3A_FORMAT_ERR,
         "img.kbx, line 3: the symbol's numbers go on past the 118 characters of the line's piece"},
        {"a long comment after whole numbers", ">>>> ref KEPT 0x809800 1 1 ;" + std::string(200, 'c') + "\n", NO_ERR,
         ""},
    };
    for (const auto &c : cases) {
        reset_symbols(0);
        write_text("img.kbx", kFirst + ">>>> ref FIRST 1 1 1\n" + c.line + ">>>> END KBX\n");
        EXPECT_EQ(Load_Text_Image("img.kbx", TASK_SYMBOLS), c.result) << c.what;
        EXPECT_STREQ(kbx_failure_detail(), c.detail) << c.what;
        // A refusal does not roll back what was read before the bad line, so FIRST is there in
        // each case.
        EXPECT_GE(ref_offs("FIRST"), 0) << c.what;
        EXPECT_EQ(sym_count, c.result == NO_ERR ? 2 : 1) << c.what << ": no cut name in the table";
    }
    ASSERT_GE(ref_offs("KEPT"), 0);
    EXPECT_EQ(SYM[ref_offs("KEPT")].value, 0x809800);
}

// Runs `work` in a child process whose address space may grow by `headroom`
// bytes at most: its result; 255 when an exception got out of it, -1 when
// the child did not end by returning (an abort).
int with_memory_limit(std::size_t headroom, const std::function<int()> &work)
{
    // The limit holds for a whole process, so it is set in a child and does not bind the tests
    // that follow.
    const pid_t child = fork();
    if (child == 0) {
        long pages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // RLIMIT_AS bounds the total address space and not its growth, so what is already mapped
        // has to be added. 25,600 pages of 4,096 bytes and 64 MiB of headroom give 171,966,464
        // bytes.
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
        setrlimit(RLIMIT_AS, &limit);
        int result = 255;
        try {
            result = work();
        } catch (...) {
        }
        // _exit leaves out the exit handlers and the stdio buffers copied from the parent, whose
        // output could otherwise appear twice. The parent gets only the low 8 bits, so results
        // have to stay below 255 to be told from an exception.
        _exit(result);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file of the size given, all of it a hole but what `start` writes at its
// beginning: big files without the disk or the time to write them.
void sparse_file(const char *path, const std::string &start, off_t size)
{
    write_text(path, start);
    // The size is that of the whole file, start included, and the added part reads as zeros.
    // ASSERT_EQ returns from this helper only, so the caller goes on after a failure.
    ASSERT_EQ(truncate(path, size), 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KBX_NO_MEMORY_LIMIT 1  // the sanitizers' own reservations exceed any limit
#endif

// The first line decides before anything else is read, what is held has a
// bound, and running out of memory is a status, not an abort.
TEST_F(TextImage, BigFilesAreRefusedBeforeTheyAreRead)
{
    const off_t gib = off_t{1} << 30;
    sparse_file("zeros.kbx", "", 4 * gib);
    sparse_file("huge.kbx", kFirst, 4 * gib);
    // 209,715,200 bytes are under the 268,435,456 a text image may have, so this file passes the
    // size check, but they exceed the 64 MiB the child may grow by.
    sparse_file("big.kbx", kFirst, 200 << 20);

    const struct {
        const char *file;
        int result;
        const char *detail;
    } cases[] = {
        {"zeros.kbx", KBX3A_FORMAT_ERR,
         "zeros.kbx, line 1: not a text image (its first line begins with '>>>> KBX3A V7x')"},
        {"huge.kbx", KBX3A_FORMAT_ERR,
         "huge.kbx holds 4294967296 bytes, more than the 268435456 a text image may have"},
        {"big.kbx", CANT_OPEN_FILE, "big.kbx: out of memory"},
    };
    for (const auto &c : cases) {
#ifdef KBX_NO_MEMORY_LIMIT
        if (std::string(c.file) == "big.kbx") continue;
#endif
        // The child's failure detail lives in its own copy of memory, so the text comes back
        // through a pipe while the status comes back as the exit code.
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const int result = with_memory_limit(64u << 20, [&] {
            close(pipe_fds[0]);
            const MSGS s = Load_File(c.file, TASK_SYMBOLS);
            (void)!write(pipe_fds[1], kbx_failure_detail(), std::strlen(kbx_failure_detail()));
            return static_cast<int>(s);
        });
        // With the write end closed here and in the ended child, the read below returns with the
        // text, or with nothing if none was written, and does not wait.
        close(pipe_fds[1]);
        char detail[512] = {};
        (void)!read(pipe_fds[0], detail, sizeof detail - 1);
        close(pipe_fds[0]);
        EXPECT_EQ(result, c.result) << c.file;
        EXPECT_STREQ(detail, c.detail) << c.file;
    }
}

}  // namespace
