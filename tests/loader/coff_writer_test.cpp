// The COFF writer, checked byte by byte and by reading its output back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kbx/sim_board.h"
#include "loader_internal.h"
#include "support/full_disk.h"
#include "support/scratch_dir.h"

namespace {

// Carries the declared size apart from the data words, so a test can write a header that announces
// 16 words over only 3 data lines. When the two are meant to agree, the caller has to keep them
// equal by hand.
struct TextSection {
    std::string name;
    uint32_t start;
    int32_t declared;  // size on the section line
    std::vector<uint32_t> words;  // its data lines
};

// A text image with one section line and one directive block per section.
void write_image(const std::string &path, uint32_t entry, const std::vector<TextSection> &sections,
                 const std::string &refs = "")
{
    // The stream closes when the function returns, so the image is complete on disk before a test
    // hands its name to the writer.
    std::ofstream f(path);
    char line[128];
    f << ">>>> KBX3A V7x   test image\n";
    std::snprintf(line, sizeof line, ">>>> ENTRY 0x%06X\n", entry);
    f << line;
    for (const TextSection &s : sections) {
        // The second address is the one after the last declared word: 0x809800 with 16 words gives
        // 0x809810. It follows the declared size, not the number of data lines.
        std::snprintf(line, sizeof line, ">>>> sect %s 0x%06X 0x%06X %d\n", s.name.c_str(), s.start,
                      s.start + static_cast<uint32_t>(s.declared), s.declared);
        f << line;
    }
    // The ref lines go in as the caller wrote them, newlines included, between the section headers
    // and the first directive.
    f << refs;
    for (const TextSection &s : sections) {
        f << "      directive " << s.name << "\n";
        for (size_t i = 0; i < s.words.size(); ++i) {
            std::snprintf(line, sizeof line, "0x%06X   0x%08X\n", s.start + static_cast<uint32_t>(i), s.words[i]);
            f << line;
        }
    }
    f << ">>>> END KBX\n";
}

// Consecutive values make a word tell its own position: with first 0x100, the word at offset 14 is
// 0x10E, so a shifted or swapped word shows at once in a failed check.
std::vector<uint32_t> counting(uint32_t first, size_t n)
{
    std::vector<uint32_t> words(n);
    for (size_t i = 0; i < n; ++i) words[i] = first + static_cast<uint32_t>(i);
    return words;
}

// Reads in binary mode, so byte offsets stay true. A file that can't be opened gives an empty
// string, the same result as a file of length zero; where the difference matters, test for
// existence as well.
std::string slurp(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::string> read_lines(const std::string &name)
{
    std::ifstream f(name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

// Reads two bytes, low byte first. Past the end it records a failure and returns 0 instead of
// reading out of bounds, so a file that came out too short fails the test without crashing it.
uint32_t u16(const std::string &b, size_t off)
{
    if (off + 2 > b.size()) {
        ADD_FAILURE() << "offset " << off << " beyond the file";
        return 0;
    }
    // The casts to uint8_t come first because char may be signed: a byte such as 0x93 would
    // otherwise widen with its upper bits set and spoil the result.
    return static_cast<uint8_t>(b[off]) | static_cast<uint32_t>(static_cast<uint8_t>(b[off + 1])) << 8;
}
// The shift binds tighter than the |, so the half at off + 2 becomes the upper 16 bits. Bounds are
// checked in u16, once per half.
uint32_t u32(const std::string &b, size_t off) { return u16(b, off) | u16(b, off + 2) << 16; }

// The size counts 32-bit words, while raw is a byte offset into the file. The name keeps its zero
// padding to 8 characters, so compare it with field(".text") and not with ".text".
struct SectionView {
    std::string name;
    uint32_t address;
    uint32_t size;
    uint32_t raw;
};

SectionView section(const std::string &b, int i)
{
    // Section headers start after the 20-byte file header and the 28-byte optional header, and
    // take 40 bytes apiece: section 1 has its header at 88.
    const size_t h = 48 + 40 * static_cast<size_t>(i);
    return {b.substr(h, 8), u32(b, h + 8), u32(b, h + 16), u32(b, h + 20)};
}

// Names of the symbol records, each its full 8-byte field.
// The names of the symbol records: the 8-byte field, or the string-table
// entry that a field of four zero bytes and an offset points to.
std::vector<std::string> symbol_names(const std::string &b)
{
    std::vector<std::string> names;
    const uint32_t offset = u32(b, 8);
    // The string table follows the last symbol record directly, at 18 bytes per record. Offsets
    // stored in a record count from the start of the table, its 4-byte length word included.
    const uint32_t strings = offset + 18 * u32(b, 12);
    for (uint32_t i = 0; i < u32(b, 12); ++i) {
        const uint32_t r = offset + 18 * i;
        // Four zero bytes can't begin an inline name, so they mark a name held in the string
        // table, with its offset in the next four bytes. An inline name ends at its first zero or
        // after 8 characters; if no zero follows at all, npos minus r is still a huge unsigned
        // number and the limit of 8 applies.
        if (u32(b, r) == 0)
            names.push_back(b.c_str() + strings + u32(b, r + 4));
        else
            names.push_back(b.substr(r, b.find('\0', r) - r < 8 ? b.find('\0', r) - r : 8));
    }
    return names;
}

// Pads a name to the 8 bytes it fills in a header or symbol record: "main" gains four zeros. The
// name may have at most 8 characters, since the subtraction is unsigned and a longer one would
// wrap.
std::string field(const char *name) { return std::string(name).append(8 - std::string(name).size(), '\0'); }

// The loader keeps its symbols and state in globals, so the fixture resets them on both sides of a
// test; otherwise labels from one test could end up in the output of the next.
class CoffWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        kbx_reset_state();
        reset_symbols(0);
    }
    // Runs before the fixture's members are destroyed, so in the derived fixture the reset happens
    // while the simulated board still exists.
    void TearDown() override
    {
        kbx_reset_state();
        reset_symbols(0);
    }

    // Labels of the kernel below the mark, the image's above it.
    static void kernel_then_image_labels()
    {
        // A failed ASSERT leaves only this helper; the calling test carries on with whatever
        // labels were added so far.
        ASSERT_EQ(add_label("KERNEL", 0x809F40, 1, 2), NO_ERR);
        // The order matters: what was added before this call counts as the kernel's and is left
        // out of a converted image, what comes after belongs to the image.
        mark_symbols();
        ASSERT_EQ(add_label("main", 0x809800, 1, 2), NO_ERR);
        ASSERT_EQ(add_label("buffer", 0x809810, 1, 2), NO_ERR);
    }

    // Tests use plain relative file names, and the full-disk test counts what lies in the current
    // directory, so that directory has to start out empty for each of them.
    kbx::test::ScratchDir dir;
};

TEST_F(CoffWriter, TwoSectionImageGivesThePlainLayout)
{
    write_image("prog.kbx", 0x809800,
                {{".text", 0x809800, 16, counting(0x100, 16)}, {".data", 0x809810, 4, counting(0x200, 4)}});
    kernel_then_image_labels();
    ASSERT_EQ(Write_Coff_File("prog.kbx", 0, 0, TASK_TO_COFF), NO_ERR);

    const std::string b = slurp("prog.out");
    // The headers take 48 + 2 * 40 = 128 bytes, the data 16 * 4 and 4 * 4 more, which puts the
    // symbols at 208. Two 18-byte records end the file: both names fit their field, so no string
    // table follows.
    ASSERT_EQ(b.size(), 208u + 2 * 18);
    EXPECT_EQ(u16(b, 0), 0x0093u);
    EXPECT_EQ(u16(b, 2), 2u);
    EXPECT_EQ(u32(b, 4), 0u);
    EXPECT_EQ(u32(b, 8), 208u);
    EXPECT_EQ(u32(b, 12), 2u);
    EXPECT_EQ(u16(b, 16), 28u);
    EXPECT_EQ(u16(b, 18), 0u);
    EXPECT_EQ(u16(b, 20), 0x0108u);
    EXPECT_EQ(u16(b, 22), 0x0100u);
    EXPECT_EQ(u32(b, 36), 0x809800u);  // entry point
    EXPECT_EQ(b.substr(24, 12), std::string(12, '\0'));
    EXPECT_EQ(b.substr(40, 8), std::string(8, '\0'));

    const SectionView text = section(b, 0);
    EXPECT_EQ(text.name, field(".text"));
    EXPECT_EQ(text.address, 0x809800u);
    // The header holds the address twice, at offsets 8 and 12, and both must carry the section's
    // start.
    EXPECT_EQ(u32(b, 48 + 12), 0x809800u);
    EXPECT_EQ(text.size, 16u);
    EXPECT_EQ(text.raw, 128u);
    EXPECT_EQ(b.substr(48 + 24, 16), std::string(16, '\0'));
    // Raw data is packed without gaps: 128 + 16 * 4 = 192.
    EXPECT_EQ(section(b, 1).raw, 192u);
    EXPECT_EQ(section(b, 1).size, 4u);
    EXPECT_EQ(u32(b, 128), 0x100u);
    EXPECT_EQ(u32(b, 192 + 12), 0x203u);

    // The first symbol record, taken apart field by field: name at 208, value at 216, section
    // number at 220, type at 222, storage class at 224 and count of auxiliary records at 225.
    EXPECT_EQ(b.substr(208, 8), field("main"));
    EXPECT_EQ(u32(b, 216), 0x809800u);
    EXPECT_EQ(u16(b, 220), 1u);
    EXPECT_EQ(u16(b, 222), 5u);
    EXPECT_EQ(static_cast<uint8_t>(b[224]), 6u);
    EXPECT_EQ(static_cast<uint8_t>(b[225]), 0u);

    // and the reader takes it back
    reset_symbols(1);
    ASSERT_EQ(Load_Coff_File("prog.out", TASK_TO_HEX), NO_ERR);
    const auto lines = read_lines("prog.hex");
    // A section takes two heading lines plus one line per word, so 18 for .text and 6 for .data,
    // with six lines ahead of them and one after. Hence .text has its words on lines[8] to
    // lines[23], and .data on lines[26] to lines[29].
    ASSERT_EQ(lines.size(), 1u + 5 + 18 + 6 + 1);
    EXPECT_EQ(lines[6], "0x00000010  Section Size");
    EXPECT_EQ(lines[7], "0x00809800  Start Address '   .text'");
    EXPECT_EQ(lines[8], "0x00000100  ");
    EXPECT_EQ(lines[25], "0x00809810  Start Address '   .data'");
    EXPECT_EQ(lines[29], "0x00000203  ");
    ASSERT_GE(ref_offs("buffer"), 0);
    EXPECT_EQ(SYM[ref_offs("buffer")].value, 0x809810);
}

TEST_F(CoffWriter, WritesOnlyLabelsAboveTheMarkStrictlyInsideTheBounds)
{
    write_image("prog.kbx", 0x809800, {{".text", 0x809800, 2, {1, 2}}});
    // One row per reason to write or leave out a label. The bounds for a converted image are 0 and
    // 0xFFFFFFFF, both excluded, and of the classes 1, 2 and 3 only 2 is written.
    struct Label {
        const char *what;
        const char *name;
        uint32_t value;
        char sclass;
        bool above_mark;
        const char *written_as;  // nullptr: not written
    };
    const Label labels[] = {
        {"kernel_label_below_the_mark", "KERNEL", 0x809F40, 2, false, nullptr},
        {"label_above_the_mark", "main", 0x809800, 2, true, "main"},
        {"label_with_value_0", "zero", 0, 2, true, nullptr},
        {"plain_symbol", "konst", 5, 1, true, nullptr},
        {"third_class", "third", 6, 3, true, nullptr},
        {"label_at_the_upper_bound", "top", 0xFFFFFFFF, 2, true, nullptr},
        {"eleven_characters_in_the_string_table", "elevenchars", 0x809801, 2, true, "elevenchars"},
        {"exactly_8_characters_no_zero", "eightchr", 0x809802, 2, true, "eightchr"},
    };
    // Two passes over the same table: the first adds the rows below the mark, then the mark is
    // set, then the rest go in. A new row may therefore stand anywhere in the table.
    for (bool mark_pass : {false, true}) {
        if (mark_pass) mark_symbols();
        for (const Label &l : labels) {
            if (l.above_mark != mark_pass) continue;
            ASSERT_EQ(add_label(l.name, static_cast<int32_t>(l.value), 1, l.sclass), NO_ERR) << l.what;
        }
    }
    ASSERT_EQ(Write_Coff_File("prog.kbx", 0, 0, TASK_TO_COFF), NO_ERR);

    const std::string b = slurp("prog.out");
    std::vector<std::string> expected;
    for (const Label &l : labels)
        if (l.written_as) expected.push_back(l.written_as);
    // Compares order as well as content: records come out in the order the labels were added.
    EXPECT_EQ(symbol_names(b), expected);
    // the string table: its length word, then "elevenchars" and its zero
    EXPECT_EQ(b.size(), u32(b, 8) + 18 * expected.size() + 4 + 12);

    // Emptying the table first means that a label found below can only have come from prog.out.
    reset_symbols(0);
    ASSERT_EQ(Load_Coff_File("prog.out", TASK_SYMBOLS), NO_ERR);
    for (const Label &l : labels) {
        if (!l.written_as) continue;
        const int at = ref_offs(l.written_as);
        ASSERT_GE(at, 0) << l.what;
        EXPECT_EQ(static_cast<uint32_t>(SYM[at].value), l.value) << l.what;
    }
}

TEST_F(CoffWriter, ImageWithoutSymbolsAboveTheMarkGetsNone)
{
    write_image("prog.kbx", 0x809800, {{".text", 0x809800, 2, {1, 2}}});
    ASSERT_EQ(add_label("KERNEL", 0x809F40, 1, 2), NO_ERR);
    mark_symbols();
    ASSERT_EQ(Write_Coff_File("prog.kbx", 0, 0, TASK_TO_COFF), NO_ERR);
    const std::string b = slurp("prog.out");
    EXPECT_EQ(u32(b, 12), 0u);
    // The symbol offset is still filled in when there are no symbols: 48 + 40 bytes of headers and
    // two words of data give 96, which is also the end of the file.
    EXPECT_EQ(u32(b, 8), 88u + 8);
    EXPECT_EQ(b.size(), 96u);
}

// What a COFF file holds of memory reads back by address, across its
// sections; a word none of them holds is refused, named.
TEST_F(CoffWriter, ReadCoffWordsGivesTheSectionsWordsByAddress)
{
    write_image("prog.kbx", 0x809800,
                {{".text", 0x809800, 16, counting(0x100, 16)}, {".data", 0x809810, 4, counting(0x200, 4)}});
    ASSERT_EQ(Write_Coff_File("prog.kbx", 0, 0, TASK_TO_COFF), NO_ERR);
    std::vector<uint32_t> words(6);
    // Starts two words before the end of .text and runs four words into .data, so one request has
    // to be put together from both sections.
    ASSERT_EQ(Read_Coff_Words("prog.out", 0x80980E, 6, words.data()), NO_ERR) << kbx_failure_detail();
    EXPECT_EQ(words, (std::vector<uint32_t>{0x10E, 0x10F, 0x200, 0x201, 0x202, 0x203})) << "across the two sections";
    EXPECT_EQ(Read_Coff_Words("prog", 0x809800, 1, words.data()), NO_ERR) << "prog.out by its bare name";
    EXPECT_EQ(words[0], 0x100u);
    // .data covers 0x809810 to 0x809813. The first two words exist and the third doesn't, and the
    // message must name that one, not the start of the request.
    EXPECT_EQ(Read_Coff_Words("prog.out", 0x809812, 3, words.data()), COFF_DATA_ERR);
    EXPECT_STREQ(kbx_failure_detail(), "prog.out holds no word for 0x809814: none of its sections covers it");
    EXPECT_EQ(Read_Coff_Words("prog.kbx", 0x809800, 1, words.data()), COFF_NO_MAGIC) << "a text image is no COFF";
    EXPECT_EQ(Read_Coff_Words("absent.out", 0x809800, 1, words.data()), FILE_NOT_FOUND);
}

// A section's header and its data lines must agree, or the file it gives
// would load something else than the image: refused, and no file written.
TEST_F(CoffWriter, SectionWhoseDataLinesDisagreeWithItsHeaderIsRefused)
{
    // declared 16 with 3 data lines, 4 with 4, 1 with 2
    write_image("prog.kbx", 0x809800,
                {{".text", 0x809800, 16, {0xA1, 0xA2, 0xA3}},
                 {".data", 0x809900, 4, {0xB1, 0xB2, 0xB3, 0xB4}},
                 {".sect", 0x809A00, 1, {0xC1, 0xC2}}});
    // The sections are checked in image order, so the message is about .text even though .sect
    // disagrees too.
    EXPECT_EQ(Write_Coff_File("prog.kbx", 0, 0, TASK_TO_COFF), KBX3A_FORMAT_ERR);
    EXPECT_STREQ(kbx_failure_detail(),
                 "prog.kbx, section .text (line 3): its header gives 16 words, 3 data lines follow");
    EXPECT_FALSE(std::filesystem::exists("prog.out"));
}

TEST_F(CoffWriter, OutputThatWouldReplaceTheSourceIsRefused)
{
    const std::string original = "not a text image";
    // The output name for these would be the input itself, whatever the case of the extension. The
    // file is written anew on each pass, so damage done under one spelling can't be blamed on the
    // next.
    for (const char *name : {"prog.out", "PROG.OUT", "Prog.Out"}) {
        {
            std::ofstream f("prog.out", std::ios::binary);
            f << original;
        }
        EXPECT_EQ(Write_Coff_File(name, 0, 0, TASK_TO_COFF), FATAL_CANT_OPEN) << name;
        EXPECT_EQ(slurp("prog.out"), original) << name;
    }
}

TEST_F(CoffWriter, MissingImageLeavesAnEmptyOutput)
{
    EXPECT_EQ(Write_Coff_File("absent.kbx", 0, 0, TASK_TO_COFF), FATAL_CANT_OPEN);
    EXPECT_EQ(slurp("absent.out"), "");
}

TEST_F(CoffWriter, TaskOtherThanConversionWritesNothing)
{
    // The image itself is valid, so the refusal can only come from the task.
    write_image("prog.kbx", 0x809800, {{".text", 0x809800, 2, {1, 2}}});
    EXPECT_EQ(Write_Coff_File("prog.kbx", 0, 0, TASK_LOAD), UNHANDLED_TASK);
    EXPECT_FALSE(std::ifstream("prog.out").good());
}

TEST_F(CoffWriter, MemoryReadFailureReturnsItsStatus)
{
    uint32_t word = 0;
    // Asks getmem directly for the status to expect, so the test doesn't depend on which error a
    // missing board gives. The ASSERT_NE below keeps it from passing on a read that succeeded.
    const MSGS expected = getmem(0x809C00, 1, &word);  // no board on the port
    ASSERT_NE(expected, NO_ERR);
    EXPECT_EQ(Write_Coff_File("dump", 0x809C00, 4, TASK_MEM_TO_COFF), expected);
}

// ---- against the simulated board -------------------------------------------

class CoffWriterOnBoard : public CoffWriter {
protected:
    void SetUp() override
    {
        // The base reset has to come first, since it would otherwise act on a port and context
        // that were already set up. If an ASSERT here fails, the test body is not run.
        CoffWriter::SetUp();
        std::string error;
        board = kbx::sim::make_board("state=kernel", error);
        ASSERT_TRUE(board) << error;
        const kbx_port_io io = board->io();
        kbx_set_port_io(&io);
        ASSERT_EQ(get_buswidth(), NO_ERR);
        ASSERT_EQ(GET_DEBUG_CTXT(), NO_ERR);
    }

    std::unique_ptr<kbx::sim::Board> board;
};

TEST_F(CoffWriterOnBoard, MemoryRangeBecomesOneSectionWithTheLabelsInside)
{
    for (uint32_t i = 0; i < 8; ++i) board->poke(0x809C00 + i, 0xD0 + i);
    // A memory dump picks labels by address alone, whichever side of the mark they are on. Both
    // bounds are excluded: for 0x809C00 and 8 words, 0x809C03 and 0x809C07 are written, while
    // 0x809C00 and 0x809C08 are not.
    ASSERT_EQ(add_label("before", 0x809C03, 1, 2), NO_ERR);  // below the mark: a memory dump takes it
    mark_symbols();
    ASSERT_EQ(add_label("edge", 0x809C00, 1, 2), NO_ERR);
    ASSERT_EQ(add_label("inside", 0x809C07, 1, 2), NO_ERR);
    ASSERT_EQ(add_label("past", 0x809C08, 1, 2), NO_ERR);
    ASSERT_EQ(Write_Coff_File("dump", 0x809C00, 8, TASK_MEM_TO_COFF), NO_ERR);

    const std::string b = slurp("dump.out");
    EXPECT_EQ(u16(b, 2), 1u);
    const SectionView s = section(b, 0);
    // This name fills all 8 bytes, so it has no padding and needs no field().
    EXPECT_EQ(s.name, "MEM2COFF");
    EXPECT_EQ(s.address, 0x809C00u);
    EXPECT_EQ(s.size, 8u);
    EXPECT_EQ(s.raw, 88u);
    EXPECT_EQ(u32(b, 88 + 4 * 7), 0xD7u);
    EXPECT_EQ(symbol_names(b), (std::vector<std::string>{"before", "inside"}));

    ASSERT_EQ(Load_Coff_File("dump.out", TASK_TO_HEX), NO_ERR);
    const auto lines = read_lines("dump.hex");
    ASSERT_EQ(lines.size(), 6u + 2 + 8 + 1);
    EXPECT_EQ(lines[7], "0x00809c00  Start Address 'MEM2COFF'");
    EXPECT_EQ(lines[8], "0x000000d0  ");
    EXPECT_EQ(lines[15], "0x000000d7  ");
}

TEST_F(CoffWriterOnBoard, ConvertedImageLoadsTheSameWordsAndSymbols)
{
    const std::vector<TextSection> sections = {{".text", 0x809800, 6, counting(0x60000000, 6)},
                                               {".data", 0x809A40, 3, {0xCAFE, 0xF00D, 0xBEEF}}};
    write_image("prog.kbx", 0x809802, sections,
                ">>>> ref main 0x809802 1 1\n>>>> ref table 0x809A40 1 1\n>>>> ref COUNT 3 1 0\n");
    // The converter takes its labels from the symbol table, so the ref lines are loaded there
    // before the conversion.
    ASSERT_EQ(Load_File("prog.kbx", TASK_SYMBOLS), NO_ERR);
    ASSERT_EQ(Load_File("prog.kbx", TASK_TO_COFF), NO_ERR);
    // Clears the entry point and the symbols, so that what the checks below find was brought back
    // by prog.out and not left over from the text image.
    ENTRY = 0;
    reset_symbols(0);

    ASSERT_EQ(Load_File("prog.out", TASK_LOAD), NO_ERR);
    for (const TextSection &s : sections)
        for (size_t i = 0; i < s.words.size(); ++i)
            EXPECT_EQ(board->peek(s.start + static_cast<uint32_t>(i)), s.words[i]) << s.name << " word " << i;
    // The entry point must arrive in two places: the saved context in the board's memory and the
    // host's own PC_Appli.
    EXPECT_EQ(board->peek(DEBUG_CTXT + 36), 0x809802u);
    EXPECT_EQ(PC_Appli, 0x809802u);
    ASSERT_GE(ref_offs("main"), 0);
    EXPECT_EQ(SYM[ref_offs("main")].value, 0x809802);
    ASSERT_GE(ref_offs("table"), 0);
    EXPECT_EQ(ref_offs("COUNT"), -1);  // not a label: the converter leaves it out
}

}  // namespace

namespace {

// A directive for .text2 selects .text2 alone: each section keeps its own
// words, and a reload puts them where they belong.
TEST_F(CoffWriterOnBoard, SectionsAreSelectedByTheirWholeName)
{
    // One name is the beginning of the other. A comparison over only the length of ".text" would
    // accept the directive for .text2 as well and give .text words that aren't its own.
    const std::vector<TextSection> sections = {{".text", 0x809800, 2, {0x11, 0x12}},
                                               {".text2", 0x809A00, 2, {0x21, 0x22}}};
    write_image("prog.kbx", 0x809800, sections);
    ASSERT_EQ(Load_File("prog.kbx", TASK_TO_COFF), NO_ERR);
    const std::string b = slurp("prog.out");
    ASSERT_EQ(section(b, 0).size, 2u);
    EXPECT_EQ(b.size(), 48u + 2 * 40 + 4 * 4) << "four words, none written twice";

    ASSERT_EQ(Load_File("prog.out", TASK_LOAD), NO_ERR);
    for (const TextSection &s : sections)
        for (size_t i = 0; i < s.words.size(); ++i)
            EXPECT_EQ(board->peek(s.start + static_cast<uint32_t>(i)), s.words[i]) << s.name << " word " << i;
}

// A range the address guard would stop part of the way is refused before a
// single word is read, and no file is written.
TEST_F(CoffWriterOnBoard, MemoryRangeIsCheckedWholeBeforeAnyRead)
{
    // The end address itself must stay below 0xF00000: 0xEFFFF0 + 0x10 is refused although its
    // last word would be 0xEFFFFF, and 0x0F is the longest length accepted from there. In the
    // first row the sum wraps in 32 bits to 0x8097FF, below the start, so a plain comparison of
    // the wrapped end would let it through.
    const struct {
        const char *what;
        uint32_t address, length;
        MSGS result;
    } cases[] = {
        {"to the top of the address space", 0x809800, 0xFFFFFFFF, HPI_ADDR_INVALID},
        {"into 0xF00000", 0xEFFFF0, 0x20, HPI_ADDR_INVALID},
        {"ending where 0xF00000 begins", 0xEFFFF0, 0x10, HPI_ADDR_INVALID},
        {"ending one word below it", 0xEFFFF0, 0x0F, NO_ERR},
        {"starting inside it", 0xF00000, 1, HPI_ADDR_INVALID},
    };
    for (const auto &c : cases) {
        // The accepted case leaves a dump.out behind, which would make the next row's check for no
        // file fail.
        std::filesystem::remove("dump.out");
        board->set_log(true);
        // Cleared just before the call, so an empty log afterwards shows that the refusal came
        // without any access to the board.
        board->clear_log();
        EXPECT_EQ(Write_Coff_File("dump", c.address, c.length, TASK_MEM_TO_COFF), c.result) << c.what;
        if (c.result == NO_ERR) continue;
        EXPECT_TRUE(board->log().empty()) << c.what;
        EXPECT_FALSE(std::filesystem::exists("dump.out")) << c.what;
        EXPECT_NE(std::string(kbx_failure_detail()).find("where no memory may be read"), std::string::npos) << c.what;
    }
}

TEST_F(CoffWriter, CutImageIsRefusedAndWritesNothing)
{
    // The section is consistent, one word declared and one given, so the missing end line is the
    // only reason to refuse. The temporary stream closes at the end of the statement, before the
    // image is loaded.
    std::ofstream("cut.kbx")
        << ">>>> KBX3A V7x\n>>>> sect .text 0x10 0x11 1\n      directive .text\n0x000010   0x00000007\n";
    std::ofstream("cut.out") << "older";
    EXPECT_EQ(Load_File("cut.kbx", TASK_TO_COFF), KBX3A_FORMAT_ERR);
    EXPECT_EQ(slurp("cut.out"), "older");
    EXPECT_STREQ(kbx_failure_detail(), "cut.kbx: no '>>>> END KBX' line; the image ends at line 4");
}

// A disk that fills up says why, from either source, and leaves the older
// file as it was and no temporary.
TEST_F(CoffWriterOnBoard, AFullDiskSaysTheSystemsReason)
{
    write_image("prog.kbx", 0x809800, {{".text", 0x809800, 64, counting(1, 64)}});
    for (const char *source : {"prog.kbx", "dump"}) {
        const std::string out = std::string(source) == "dump" ? "dump.out" : "prog.out";
        {
            std::ofstream(out) << "older";
        }
        {
            // The headers need 48 + 40 = 88 bytes and the 64 words another 256, so the limit of
            // 100 is hit within the data. The object lives in its own block, so it is gone before
            // the checks read the files.
            const kbx::test::FullDisk full(100);  // the headers fit, the data does not
            const MSGS s = out == "dump.out" ? Write_Coff_File("dump", 0x809C00, 64, TASK_MEM_TO_COFF)
                                             : Write_Coff_File(source, 0, 0, TASK_TO_COFF);
            EXPECT_EQ(s, FATAL_CANT_OPEN) << source;
        }
        EXPECT_EQ(std::string(kbx_failure_detail()), "cannot write " + out + ": File too large") << source;
        EXPECT_EQ(slurp(out), "older") << source;
    }
    // Counted after both passes, so a temporary left by either source would show up here.
    int files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(".")) ++files;
    EXPECT_EQ(files, 3) << "prog.kbx, prog.out and dump.out, no temporary";
}

}  // namespace
