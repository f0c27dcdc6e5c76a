// The COFF reader on small files built byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kbx/sim_board.h"
#include "loader_internal.h"
#include "support/full_disk.h"
#include "support/little_endian.h"
#include "support/scratch_dir.h"

namespace {

using Aux = std::array<uint8_t, 18>;

// One section as the builder writes it. Addresses and sizes count 32-bit words, so two data words
// give size 2. declared_size changes only the size field, and relocs only the count: no relocation
// records are written. A section with no_data keeps a file offset of 0 and its data is left out.
struct Sec {
    std::string name{};
    uint32_t address = 0;
    std::vector<uint32_t> data{};
    bool no_data = false;  // raw data offset 0
    std::optional<uint32_t> declared_size{};  // size field when it is not data.size()
    uint32_t flags = 0;
    uint32_t relocs = 0;
    std::vector<std::pair<uint32_t, uint16_t>> lines{};  // (address or symbol index, line)
};

// The defaults describe an external symbol in the first section, so a test names only what
// differs. An auxiliary record takes a slot of its own right after the symbol, which moves the
// index of the symbols behind it.
struct Sym {
    std::string name{};  // more than 8 characters: held in the string table
    uint32_t value = 0;
    int16_t section = 1;
    uint16_t type = 0;
    uint8_t sclass = 2;
    std::optional<Aux> aux{};
};

// A file description that is well formed by default. The builder writes the fields as given and
// checks none of them, so a test makes a bad file by changing one field.
struct Coff {
    uint16_t magic = 0x00C2;
    uint16_t target = 0x0093;
    uint16_t opt_size = 28;
    uint16_t opt_magic = 0x0108;
    uint32_t entry = 0x809800;
    uint16_t flags = 0;
    size_t section_header_size = 0;  // 0: what the magic implies
    std::optional<uint16_t> section_count;  // when it is not sections.size()
    std::vector<Sec> sections;
    std::vector<Sym> symbols;
    size_t truncate = SIZE_MAX;  // cut the file after this many bytes
};

using kbx::test::put16;
using kbx::test::put32;
// The new bytes are zero, so header and record fields that the builder does not fill read as 0.
void append(std::vector<uint8_t> &b, size_t n) { b.resize(b.size() + n, 0); }

// Magic 0x0093 has no target word after its 20 bytes; the other values carry one and come to 22.
size_t header_size(const Coff &c) { return c.magic == 0x0093 ? 20 : 22; }
// An explicit size wins. Otherwise the three older magics get 40 bytes and anything else 48,
// unknown magics included, so a refusal case keeps the layout of a version 2 file.
size_t section_header_size(const Coff &c)
{
    if (c.section_header_size) return c.section_header_size;
    return c.magic == 0x0093 || c.magic == 0x00C0 || c.magic == 0x00C1 ? 40 : 48;
}

// Index of a symbol record, auxiliary records counted.
uint32_t symbol_index(const Coff &c, const std::string &name)
{
    uint32_t index = 0;
    for (const Sym &s : c.symbols) {
        if (s.name == name) return index;
        // An auxiliary record is counted like a symbol: after a .file with one, at indices 0 and
        // 1, the next symbol has index 2.
        index += s.aux ? 2u : 1u;
    }
    // Marks the test as failed and goes on, since a function that returns a value cannot use the
    // fatal form; the 0 only lets the caller finish.
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

// Lays the file out as file header, optional header, section headers, raw data, line records,
// symbols, string table. Offsets are not computed ahead: each is written into its header when its
// target is about to be appended, as the current size of the buffer. Moving a block therefore
// moves its offset too, as long as the offset is taken just before the block.
std::vector<uint8_t> build(const Coff &c)
{
    const bool wide = section_header_size(c) == 48;
    std::vector<uint8_t> b(header_size(c) + c.opt_size, 0);
    put16(b, 0, c.magic);
    // Only the count field can be overridden. The headers that follow are still one for each entry
    // of sections, so the two may disagree on purpose.
    put16(b, 2, c.section_count.value_or(static_cast<uint16_t>(c.sections.size())));
    put16(b, 16, c.opt_size);
    put16(b, 18, c.flags);
    if (header_size(c) == 22) put16(b, 20, c.target);
    // A shorter optional header stays zero. With size 0 there is no room for these fields, and
    // writing them would run past the end of the buffer.
    if (c.opt_size >= 28) {
        const size_t o = header_size(c);
        put16(b, o, c.opt_magic);
        put32(b, o + 16, c.entry);
    }
    const size_t headers = b.size();
    // Room for all section headers comes first. The raw data starts behind the last of them, so
    // the first data offset would be wrong if headers were added one at a time.
    append(b, section_header_size(c) * c.sections.size());

    for (size_t i = 0; i < c.sections.size(); ++i) {
        const Sec &s = c.sections[i];
        const size_t h = headers + i * section_header_size(c);
        // Names are cut at eight bytes, and an eight-byte name has no terminating zero.
        for (size_t k = 0; k < 8 && k < s.name.size(); ++k) b[h + k] = static_cast<uint8_t>(s.name[k]);
        put32(b, h + 8, s.address);
        put32(b, h + 12, s.address);
        put32(b, h + 16, s.declared_size.value_or(static_cast<uint32_t>(s.data.size())));
        // The section's words are appended next, so the present end of the file is where they
        // start. An empty section without no_data gets an offset as well, with size 0.
        if (!s.no_data) put32(b, h + 20, static_cast<uint32_t>(b.size()));
        // The 48-byte header holds the counts and the flags as 32-bit fields at 32, 36 and 40; the
        // 40-byte one packs them into 16 bits at 32, 34 and 36. Only the low 16 bits of the flags
        // and the relocation count can be meant for the short form.
        if (wide) {
            put32(b, h + 32, s.relocs);
            put32(b, h + 36, static_cast<uint32_t>(s.lines.size()));
            put32(b, h + 40, s.flags);
        } else {
            put16(b, h + 32, s.relocs);
            put16(b, h + 34, static_cast<uint32_t>(s.lines.size()));
            put16(b, h + 36, s.flags);
        }
        if (s.no_data) continue;
        for (uint32_t w : s.data) {
            append(b, 4);
            put32(b, b.size() - 4, w);
        }
    }
    // A second pass, so that the line records lie behind the raw data of all sections. A section
    // without lines keeps a line offset of 0. Each record is six bytes: four for the address or
    // symbol index, two for the line.
    for (size_t i = 0; i < c.sections.size(); ++i) {
        const Sec &s = c.sections[i];
        if (s.lines.empty()) continue;
        put32(b, headers + i * section_header_size(c) + 28, static_cast<uint32_t>(b.size()));
        for (auto [first, line] : s.lines) {
            append(b, 6);
            put32(b, b.size() - 6, first);
            put16(b, b.size() - 2, line);
        }
    }

    // The symbol table starts here. Its record count can be written only after the loop, since
    // auxiliary records count too.
    put32(b, 8, static_cast<uint32_t>(b.size()));
    uint32_t records = 0;
    std::string strings;
    for (const Sym &s : c.symbols) {
        const size_t r = b.size();
        append(b, 18);
        // A name of exactly eight characters still fits in the record. A longer one leaves the
        // first four bytes zero and puts its string table offset in the next four. Offsets include
        // the table's own length field, so the first long name is at 4.
        if (s.name.size() > 8) {
            put32(b, r + 4, static_cast<uint32_t>(4 + strings.size()));
            // The added zero byte ends the name in the table; the next offset counts it.
            strings += s.name + '\0';
        } else {
            for (size_t k = 0; k < s.name.size(); ++k) b[r + k] = static_cast<uint8_t>(s.name[k]);
        }
        put32(b, r + 8, s.value);
        put16(b, r + 12, static_cast<uint16_t>(s.section));
        put16(b, r + 14, s.type);
        b[r + 16] = s.sclass;
        b[r + 17] = s.aux ? 1 : 0;
        ++records;
        if (s.aux) {
            b.insert(b.end(), s.aux->begin(), s.aux->end());
            ++records;
        }
    }
    put32(b, 12, records);
    append(b, 4);
    // The length includes its own four bytes, so a file without long names says 4 here, not 0.
    put32(b, b.size() - 4, static_cast<uint32_t>(4 + strings.size()));
    b.insert(b.end(), strings.begin(), strings.end());
    // Cutting comes last, so the headers still describe the whole file and point at data that is
    // no longer there. A cut beyond the end changes nothing.
    if (c.truncate < b.size()) b.resize(c.truncate);
    return b;
}

// Binary mode keeps a 0x0A byte from being expanded on platforms that translate line ends. The
// stream is closed on return, so the loader sees the complete file.
void write_file(const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file gives an empty list, not a failure, so callers check the size before they index
// into it.
std::vector<std::string> read_lines(const std::string &name)
{
    std::ifstream f(name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

// Reads the bytes unchanged, for tests that a file was left alone. The empty braces are the
// end-of-stream iterator; a missing file gives an empty string.
std::string slurp(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Lowest byte first, as in the rest of the file: 3 becomes 03 00 00 00, followed by 14 zero bytes.
Aux aux_word(uint32_t first_word)
{
    Aux a{};
    for (std::size_t i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>(first_word >> (8 * i));
    return a;
}

// Longer text is cut at 18 bytes and then has no terminating zero; shorter text is padded with
// zeros.
Aux aux_text(const std::string &text)
{
    Aux a{};
    std::memcpy(a.data(), text.data(), std::min(text.size(), a.size()));
    return a;
}

Aux aux_line(uint16_t line)
{
    Aux a{};
    a[4] = static_cast<uint8_t>(line);
    a[5] = static_cast<uint8_t>(line >> 8);
    return a;
}

// An auxiliary record laid out like a symbol record that the walk would take.
Aux aux_like_symbol(const std::string &name)
{
    // The name is copied without a limit and must stay within eight bytes, or the value written at
    // byte 8 would overwrite part of it.
    Aux a{};
    std::memcpy(a.data(), name.data(), name.size());
    a[8] = 0x44;  // value
    a[12] = 1;  // section
    a[16] = 2;  // class
    return a;
}

// Two sections with data around a .bss without any.
Coff two_sections(uint16_t magic)
{
    // The entry differs from the start of each section, so a test can tell whether a start address
    // came from the optional header or from the first section. The .bss in the middle claims 32
    // words but has no data, which shows whether the loader skips it without losing the section
    // behind it.
    Coff c;
    c.magic = magic;
    c.entry = 0x809900;
    c.sections = {
        {.name = ".text", .address = 0x809800, .data = {0x11111111, 0x22222222}},
        {.name = ".bss", .address = 0x809B00, .data = {}, .no_data = true, .declared_size = 32},
        {.name = ".data", .address = 0x809A00, .data = {0x33333333}},
    };
    c.symbols = {{.name = "start", .value = 0x809800, .sclass = 2}};
    return c;
}

const std::vector<std::string> kTwoSectionsHex = {
    "FILE2HEX",
    "0x00000008  Bus Width",
    "0x000010f8  Bus Control ws=7",
    "0x00000001  Dummy Section Size",
    "0x00809900  Dummy Start Address",
    "0x00000000  Dummy Data",
    "0x00000002  Section Size",
    "0x00809800  Start Address '   .text'",
    "0x11111111  ",
    "0x22222222  ",
    "0x00000001  Section Size",
    "0x00809a00  Start Address '   .data'",
    "0x33333333  ",
    "0x00000000  Terminate Load",
};

class CoffReader : public ::testing::Test {
protected:
    // The loader keeps its symbols, line table and settings in globals. They are cleared before
    // each test, and again afterwards so that nothing is left for the next suite.
    void SetUp() override
    {
        kbx_reset_state();
        reset_symbols(0);
        line_count = 0;
    }
    void TearDown() override
    {
        kbx_reset_state();
        reset_symbols(0);
    }

    // Writes the file as prog.out and turns it into prog.hex.
    std::vector<std::string> to_hex(const Coff &c, MSGS expect = NO_ERR)
    {
        // The status check does not stop the test, so after an unexpected failure the caller still
        // gets a list, empty if no prog.hex exists. An older prog.hex would be read back as if it
        // were new.
        write_file("prog.out", build(c));
        EXPECT_EQ(Load_Coff_File("prog.out", TASK_TO_HEX), expect);
        return read_lines("prog.hex");
    }

    // Reads only symbols and line numbers, so the file needs no usable section data. A second call
    // in one test loads again without a reset in between.
    MSGS symbols_of(const Coff &c)
    {
        write_file("prog.out", build(c));
        return Load_Coff_File("prog.out", TASK_SYMBOLS);
    }

    // Built with the fixture, so it exists before SetUp and outlives TearDown. The relative names
    // used throughout land in it, and each test starts with an empty directory.
    kbx::test::ScratchDir dir;
};

// ---- headers ------------------------------------------------------------

struct HeaderCase {
    const char *what;
    uint16_t magic;
    size_t section_header_size;
};

// Test messages print the case by its label instead of by its raw bytes.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.what; }

class CoffHeaderVersions : public CoffReader, public ::testing::WithParamInterface<HeaderCase> {};

// One expected stream serves all versions: header length and field widths may change how the file
// is read, but not what is sent.
TEST_P(CoffHeaderVersions, GivesTheSameBootStream)
{
    Coff c = two_sections(GetParam().magic);
    c.section_header_size = GetParam().section_header_size;
    EXPECT_EQ(to_hex(c), kTwoSectionsHex);
    EXPECT_EQ(ENTRY, 0x809900u);
}

INSTANTIATE_TEST_SUITE_P(Headers, CoffHeaderVersions,
                         ::testing::Values(HeaderCase{"plain_header_40_byte_sections", 0x0093, 40},
                                           HeaderCase{"version_0_40_byte_sections", 0x00C0, 40},
                                           HeaderCase{"version_1_40_byte_sections", 0x00C1, 40},
                                           HeaderCase{"version_2_48_byte_sections", 0x00C2, 48},
                                           HeaderCase{"version_5_48_byte_sections", 0x00C5, 48}),
                         [](const auto &row) { return std::string(row.param.what); });

TEST_F(CoffReader, VersionTwoReadsRelocationCountLineCountAndFlagsAs32Bits)
{
    // Read as 16-bit fields at 32, 34 and 36, these would give no relocations
    // (record mode), one line record too many and no copy flag.
    Coff c;
    c.sections = {
        {.name = ".cinit", .address = 0x809C00, .data = {7, 8}, .flags = 0x00010010, .relocs = 0x10000},
        {.name = ".bss", .address = 0x809B00, .no_data = true, .declared_size = 4},
    };
    // One line record, so the 16 bits at offset 36, where a short header keeps its flags, hold 1
    // and not the copy flag 0x10.
    c.sections[0].lines = {{0x809C00, 1}};
    const auto lines = to_hex(c);
    // Six opening lines, a size, an address, two words and the terminator. Taken as a record
    // instead, the leading 7 would be a length and the section would be too short for it.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[7], "0x00809b00  Start Address '.cinit->.bss -CR model");
    EXPECT_EQ(lines[8], "0x00000007  ");  // plain words: the section has relocations
    EXPECT_EQ(lines[9], "0x00000008  ");
    EXPECT_EQ(line_count, 1);
}

// Each case is one bad file with the status and the exact detail text it must leave. The
// fixed-point case expects an empty detail: its status says it all.
struct RefusalCase {
    const char *what;
    Coff file;
    MSGS status;
    const char *detail;  // the failure detail: where the file went wrong
};

// Takes its own copy, so the shared base file is not changed and each case starts from the same
// state. The auto parameter lets any lambda be passed.
Coff with(Coff c, auto change)
{
    change(c);
    return c;
}

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.what; }

class CoffRefusals : public CoffReader, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CoffRefusals, EndTheLoadWithTheirStatusAndSayWhere)
{
    EXPECT_EQ(symbols_of(GetParam().file), GetParam().status);
    EXPECT_STREQ(kbx_failure_detail(), GetParam().detail);
}

// Valid as it stands, so the one change in a case is what gets it refused. The byte counts in the
// details follow from its layout: headers end at 22, 50 and 194, twelve data bytes reach 206, and
// the single symbol ends at 224. Cut at 110, for example, the second section header, which should
// end at 146, is 36 bytes short.
const Coff kBase = two_sections(0x00C2);

INSTANTIATE_TEST_SUITE_P(
    Files, CoffRefusals,
    ::testing::Values(
        RefusalCase{"fixed_point_magic", with(kBase, [](Coff &c) { c.magic = 0x0092; }), COFF_FIXED_POINT, ""},
        RefusalCase{"unknown_magic", with(kBase, [](Coff &c) { c.magic = 0x0108; }), COFF_NO_MAGIC,
                    "the first two bytes are 0x0108, no COFF magic number of this target"},
        RefusalCase{"version_6_magic", with(kBase, [](Coff &c) { c.magic = 0x00C6; }), COFF_NO_MAGIC,
                    "the first two bytes are 0x00c6, no COFF magic number of this target"},
        RefusalCase{"empty_file", with(kBase, [](Coff &c) { c.truncate = 0; }), COFF_NO_MAGIC, "the file is empty"},
        RefusalCase{"bad_target_word", with(kBase, [](Coff &c) { c.target = 0x0092; }), COFF_FORMAT_ERR,
                    "the target word is 0x0092, not 0x0093"},
        RefusalCase{"header_cut_short", with(kBase, [](Coff &c) { c.truncate = 12; }), COFF_FORMAT_ERR,
                    "the file header ends at byte 12, 10 bytes short"},
        RefusalCase{"65_sections_before_any_header_is_read",
                    with(kBase,
                         [](Coff &c) {
                             // The file stops right after the optional header, at byte 50. Had the
                             // loader gone on to the section headers, it would have reported a
                             // short header instead of the count.
                             c.section_count = 65;
                             c.truncate = 50;
                         }),
                    COFF_TOO_MANY_SECTIONS, "65 sections, more than 64"},
        RefusalCase{"optional_header_size_20", with(kBase, [](Coff &c) { c.opt_size = 20; }), COFF_OPTHDR_CORRUPT,
                    "the optional header's size is 20, not 28 or 0"},
        RefusalCase{"optional_header_magic", with(kBase, [](Coff &c) { c.opt_magic = 0x0107; }), COFF_OPTHDR_CORRUPT,
                    "the optional header's magic number is 0x0107"},
        RefusalCase{"optional_header_cut_short", with(kBase, [](Coff &c) { c.truncate = 30; }), COFF_OPTHDR_CORRUPT,
                    "the optional header ends at byte 30, 20 bytes short"},
        RefusalCase{"section_headers_cut_short", with(kBase, [](Coff &c) { c.truncate = 22 + 28 + 60; }),
                    FILE_NOT_FOUND, "section header 2 ends at byte 110, 36 bytes short"},
        RefusalCase{"symbol_table_beyond_the_end", with(kBase, [](Coff &c) { c.truncate = 22 + 28 + 144 + 8; }),
                    FILE_NOT_FOUND, "the symbol table would start at byte 206, beyond the end of the file at byte 202"},
        RefusalCase{"symbol_table_ends_early", with(kBase, [](Coff &c) { c.truncate = 22 + 28 + 144 + 12 + 10; }),
                    FILE_NOT_FOUND, "the symbol table ends at byte 216, 8 bytes short"}),
    [](const auto &row) { return std::string(row.param.what); });

// The symbols alone never read section data, so a file cut inside it shows
// only where the data is read.
TEST_F(CoffReader, RawDataCutShortSaysWhichSectionAndHowMuch)
{
    Coff c = two_sections(0x00C2);
    // The data of .text starts at byte 194. Its two real words would end at 202, exactly where the
    // file is cut; the third claimed word needs bytes up to 206, hence four short. The symbol
    // table is cut away too, but the data is read first and gives the message.
    c.sections[0].declared_size = 3;
    c.truncate = 22 + 28 + 144 + 8;
    write_file("prog.out", build(c));
    EXPECT_EQ(Load_Coff_File("prog.out", TASK_TO_HEX), FILE_NOT_FOUND);
    EXPECT_STREQ(kbx_failure_detail(), "the raw data of section .text ends at byte 202, 4 bytes short");
    EXPECT_FALSE(std::filesystem::exists("prog.hex")) << "a failed conversion leaves no file";
}

TEST_F(CoffReader, Magic0x00C2IsVersion2AndTheTargetWordFollowsThe20Bytes)
{
    Coff c = two_sections(0x00C2);
    std::vector<uint8_t> bytes = build(c);
    // Both bytes are joined low first: 0x93 at byte 20 and 0 at byte 21.
    ASSERT_EQ(bytes[20] | bytes[21] << 8, 0x0093);
    write_file("prog.out", bytes);
    EXPECT_EQ(Load_Coff_File("prog.out", TASK_SYMBOLS), NO_ERR);
}

TEST_F(CoffReader, FileWithoutOptionalHeaderStartsAtItsFirstLoadedSection)
{
    Coff c = two_sections(0x00C2);
    // Without the header there is no entry, so the address must come from a section. The .stack
    // put in front has no data and must be passed over: 0x809800 is expected, not 0x809F00.
    c.opt_size = 0;
    c.sections.insert(c.sections.begin(),
                      {.name = ".stack", .address = 0x809F00, .no_data = true, .declared_size = 16});
    const auto lines = to_hex(c);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4], "0x00809800  Dummy Start Address");
}

TEST_F(CoffReader, MissingFileAndBareName)
{
    EXPECT_EQ(Load_Coff_File("absent.out", TASK_SYMBOLS), FILE_NOT_FOUND);
    write_file("prog.out", build(two_sections(0x00C2)));
    EXPECT_EQ(Load_Coff_File("prog", TASK_SYMBOLS), NO_ERR);  // ".OUT" appended, found case-insensitively
}

// ---- sections -----------------------------------------------------------

TEST_F(CoffReader, EmptySectionWithDataOffsetSendsNothing)
{
    Coff c = two_sections(0x00C2);
    // This section has a file offset but no words. It must not produce a size line: a zero in that
    // place is what ends the stream, and sections behind it would be lost.
    c.sections.push_back({.name = ".const", .address = 0x809D00, .data = {}});
    EXPECT_EQ(to_hex(c), kTwoSectionsHex);
}

// A boot stream says how many words follow and where they go: each record
// of the table is a block of its own, as a load writes it.
TEST_F(CoffReader, CopyCinitInRecordModeSendsEachRecordAsABlock)
{
    // The table holds two records and a closing 0: two words for 0x809B04, then one word for
    // 0x809B00. Flag 0x10 marks the section for copying, and with no relocations its contents are
    // read as records.
    Coff c;
    c.sections = {
        {.name = ".bss", .address = 0x809B00, .no_data = true, .declared_size = 8},
        {.name = ".cinit", .address = 0x809C00, .data = {2, 0x809B04, 5, 6, 1, 0x809B00, 7, 0}, .flags = 0x10},
    };
    const auto lines = to_hex(c);
    // Skips the six opening lines, which are the same for each conversion.
    const std::vector<std::string> tail(lines.begin() + 6, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "0x00000002  Section Size", "0x00809b04  Start Address '.cinit->.bss -CR model", "0x00000005  ",
                        "0x00000006  ", "0x00000001  Section Size", "0x00809b00  Start Address '.cinit->.bss -CR model",
                        "0x00000007  ", "0x00000000  Terminate Load"}));
}

// A table that claims more words than its section holds is refused whole,
// before a word is written anywhere.
TEST_F(CoffReader, RecordsThatRunPastTheSectionAreRefused)
{
    // In both cases the first record is sound and the second, at word 3 counted from 0, claims
    // four words. So the table must be checked to its end before the first record is used. What is
    // left is counted behind the length and the address: one word in the first case, none in the
    // second.
    const struct {
        const char *what;
        std::vector<uint32_t> data;
        const char *detail;
    } cases[] = {
        {"four words claimed, one there",
         {1, 0x809B00, 9, 4, 0x809B04, 7},
         "section .cinit: the record at word 3 gives 4 words, and 1 is left in the section"},
        {"a length and no address",
         {1, 0x809B00, 9, 4},
         "section .cinit: the record at word 3 gives 4 words, and 0 are left in the section"},
    };
    for (const auto &c : cases) {
        Coff coff;
        coff.sections = {
            {.name = ".bss", .address = 0x809B00, .no_data = true, .declared_size = 8},
            {.name = ".cinit", .address = 0x809C00, .data = c.data, .flags = 0x10},
            {.name = ".data", .address = 0x809A00, .data = {0xAA}},
        };
        // A failed conversion does not touch an existing file, so a leftover would make the check
        // below meaningless.
        std::filesystem::remove("prog.hex");
        to_hex(coff, COFF_FORMAT_ERR);
        EXPECT_STREQ(kbx_failure_detail(), c.detail) << c.what;
        EXPECT_FALSE(std::filesystem::exists("prog.hex")) << c.what;
    }
}

// A name holding a line feed would add lines that the hex reader takes as
// words: what a hex line cannot hold is written escaped.
TEST_F(CoffReader, ControlBytesInASectionNameAreEscapedInTheHex)
{
    Coff c = two_sections(0x00C2);
    c.sections[0].name = ".t\n0x5\x1B";
    const auto lines = to_hex(c);
    ASSERT_EQ(lines.size(), kTwoSectionsHex.size());
    // The name is padded by its raw length: seven bytes get one blank, and only then do the two
    // control bytes grow to four characters each.
    EXPECT_EQ(lines[7], "0x00809800  Start Address ' .t\\x0A0x5\\x1B'");
    std::vector<std::string> rest = lines;
    // With the one changed line put back, the rest must match the usual stream, so the line feed
    // added no line.
    rest[7] = kTwoSectionsHex[7];
    EXPECT_EQ(rest, kTwoSectionsHex);
}

TEST_F(CoffReader, CopyCinitWithoutBssLoadsWhereItLies)
{
    // The copy flag is set, but there is no .bss to copy to, so the table is sent as ordinary data
    // to its own address. The count is six opening lines, size, address, five words and the
    // terminator, 14 in all.
    Coff c;
    c.sections = {{.name = ".cinit", .address = 0x809C00, .data = {2, 0x809B04, 5, 6, 0}, .flags = 0x10}};
    const auto lines = to_hex(c);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[7], "0x00809c00  Start Address '  .cinit'");
    EXPECT_EQ(lines[8], "0x00000002  ");
}

TEST_F(CoffReader, HexOutputWouldReplaceTheInput)
{
    // The output name is made from the input name and would be the same file. The load must be
    // refused before the output is opened, also when only the case of the name differs and when
    // the call comes through Load_File; the contents are compared to prove it.
    const std::string stream = "FILE2HEX\n0x00000008  Bus Width\n";
    {
        // The inner block closes the stream, so its text is on disk before the first load looks at
        // it.
        std::ofstream f("prog.hex", std::ios::binary);
        f << stream;
    }
    EXPECT_EQ(Load_Coff_File("prog.hex", TASK_TO_HEX), COFF_TO_HEX_FAILED);
    EXPECT_EQ(Load_Coff_File("PROG.HEX", TASK_TO_HEX), COFF_TO_HEX_FAILED);
    EXPECT_EQ(slurp("prog.hex"), stream);
    EXPECT_EQ(Load_File("prog.hex", TASK_TO_HEX), COFF_TO_HEX_FAILED);
    EXPECT_EQ(slurp("prog.hex"), stream);
}

TEST_F(CoffReader, HexLinesThatCannotBeWrittenFailAndKeepTheOlderFile)
{
    write_file("prog.out", build(two_sections(0x00C2)));
    write_file("prog.hex", {'o', 'l', 'd'});
    {
        // The limit holds for this block only, so the checks behind it see a normal disk.
        const kbx::test::FullDisk full(40);  // the header lines fit, the stream does not
        EXPECT_EQ(Load_Coff_File("prog.out", TASK_TO_HEX), COFF_TO_HEX_FAILED);
    }
    EXPECT_EQ(slurp("prog.hex"), "old");
    EXPECT_STREQ(kbx_failure_detail(), "cannot write prog.hex: File too large");
    // The two entries are prog.out and the old prog.hex.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 2)
        << "no temporary is left";
}

TEST_F(CoffReader, SinkRefusalEndsTheLoad)
{
    write_file("prog.out", build(two_sections(0x00C2)));
    // A task value the loader does not know is refused, although the file itself is sound.
    EXPECT_EQ(Load_Coff_File("prog.out", static_cast<TASK>(7)), UNHANDLED_TASK);
    Coff no_data = two_sections(0x00C2);
    // With .bss alone there is no data to hand on. The load then ends without an error and still
    // enters the symbols.
    no_data.sections = {{.name = ".bss", .address = 0x809B00, .no_data = true, .declared_size = 8}};
    write_file("prog.out", build(no_data));
    EXPECT_EQ(Load_Coff_File("prog.out", TASK_MEM_TO_COFF), NO_ERR);
    EXPECT_GE(ref_offs("start"), 0);
}

// ---- symbols ------------------------------------------------------------

struct SymbolCase {
    const char *what;
    Sym symbol;
    bool added;
    uint8_t type;  // when added
};

void PrintTo(const SymbolCase &c, std::ostream *os) { *os << c.what; }

class CoffSymbols : public CoffReader, public ::testing::WithParamInterface<SymbolCase> {};

TEST_P(CoffSymbols, AreTakenByTheirClassTypeAndSection)
{
    const SymbolCase &p = GetParam();
    Coff c = two_sections(0x00C2);
    c.flags = 0x0004;
    // The second symbol is the check on the walk: if an auxiliary record is skipped wrongly, this
    // one is read from the wrong place and goes missing.
    c.symbols = {p.symbol, {.name = "after", .value = 0x809801, .sclass = 2}};
    ASSERT_EQ(symbols_of(c), NO_ERR);
    const int at = ref_offs(p.symbol.name.c_str());
    if (p.added) {
        ASSERT_GE(at, 0);
        EXPECT_EQ(static_cast<uint32_t>(SYM[at].value), p.symbol.value);
        EXPECT_EQ(SYM[at].type, p.type);
        // The stored class is 2 for each symbol taken, whatever class the file gave.
        EXPECT_EQ(SYM[at].sclass, 2);
    } else {
        EXPECT_EQ(at, -1);
    }
    EXPECT_GE(ref_offs("after"), 0) << "the walk lost its place";
    EXPECT_EQ(ref_offs("ghost"), -1) << "an auxiliary record was read as a symbol";
}

// Without an auxiliary record the class decides: 2, 3, 6 and 101 are taken, 1 is not. With one, a
// plain int or float in a section is taken in any class tried, but a struct or pointer of class 8
// is not. Type 6 is stored as 2; a function returning float, 0x26, is stored as 1. The ghost case
// hides a plausible symbol inside an auxiliary record, which must not be read as one.
INSTANTIATE_TEST_SUITE_P(
    Records, CoffSymbols,
    ::testing::Values(
        SymbolCase{"external_in_a_section", {.name = "ext", .value = 5, .sclass = 2}, true, 1},
        SymbolCase{"static", {.name = "stat", .value = 6, .sclass = 3}, true, 1},
        SymbolCase{"label", {.name = "lab", .value = 7, .sclass = 6}, true, 1},
        SymbolCase{"block_class_101", {.name = "blk", .value = 8, .sclass = 101}, true, 1},
        SymbolCase{"undefined_external", {.name = "undef", .section = 0, .sclass = 2}, false, 0},
        SymbolCase{"automatic_variable", {.name = "autov", .value = 1, .sclass = 1}, false, 0},
        SymbolCase{
            "float_variable_with_aux", {.name = "gain", .value = 9, .type = 6, .sclass = 2, .aux = Aux{}}, true, 2},
        SymbolCase{"int_variable_with_aux_any_class",
                   {.name = "cnt", .value = 10, .type = 4, .sclass = 8, .aux = Aux{}},
                   true,
                   1},
        SymbolCase{"struct_with_aux", {.name = "rec", .value = 11, .type = 8, .sclass = 8, .aux = Aux{}}, false, 0},
        SymbolCase{"float_function", {.name = "ffun", .value = 12, .type = 0x26, .sclass = 8, .aux = Aux{}}, true, 1},
        SymbolCase{"pointer_with_aux", {.name = "ptr", .value = 13, .type = 0x14, .sclass = 8, .aux = Aux{}}, false, 0},
        SymbolCase{"pointer_external_with_aux_word",
                   {.name = "xptr", .value = 14, .type = 0x14, .sclass = 2, .aux = aux_word(3)},
                   true,
                   1},
        SymbolCase{"variable_in_no_section",
                   {.name = "absv", .value = 15, .section = -1, .type = 4, .sclass = 8, .aux = Aux{}},
                   false,
                   0},
        SymbolCase{"int_function_external_in_no_section",
                   {.name = "fext", .value = 16, .section = -1, .type = 0x24, .sclass = 2, .aux = Aux{}},
                   true,
                   1},
        SymbolCase{"long_name_from_the_string_table_then_aux",
                   {.name = "a_long_name", .value = 17, .sclass = 2, .aux = aux_like_symbol("ghost")},
                   true,
                   1},
        SymbolCase{"no_name_without_aux", {.name = "", .value = 18, .sclass = 2}, false, 0}),
    [](const auto &row) { return std::string(row.param.what); });

TEST_F(CoffReader, SourceFileQualifiesTheNamesAfterIt)
{
    // Names before the .file record stay plain; those after it get its text appended, which keeps
    // the second first from counting as a duplicate.
    Coff c = two_sections(0x00C2);
    c.flags = 0x0004;  // no line numbers: the marker comes all the same
    c.symbols = {
        {.name = "first", .value = 0x809800, .sclass = 2},
        {.name = ".file", .section = -2, .sclass = 103, .aux = aux_text("main.c")},
        {.name = "loop", .value = 0x809801, .type = 0x24, .sclass = 2, .aux = aux_word(0)},
        {.name = "first", .value = 0x809900, .sclass = 2},
    };
    ASSERT_EQ(symbols_of(c), NO_ERR);
    const int marker = ref_offs(">> End HLL functions <<");
    ASSERT_GE(marker, 0);
    EXPECT_EQ(SYM[marker].sclass, 1);
    // The marker stands before first, although first comes before .file in the file: it is entered
    // ahead of the symbol walk, not when a source file turns up.
    EXPECT_EQ(ref_offs("first"), marker + 1);
    EXPECT_GE(ref_offs("loop:main.c"), 0);
    EXPECT_EQ(ref_offs("loop"), -1);
    EXPECT_EQ(ref_offs(".file"), -1);
    const int again = ref_offs("first:main.c");
    ASSERT_GE(again, 0);
    EXPECT_EQ(SYM[again].value, 0x809900);
}

// A repeated name is no error: the load succeeds, and the later value is dropped.
TEST_F(CoffReader, SymbolDefinedTwiceKeepsItsFirstValue)
{
    Coff c = two_sections(0x00C2);
    c.symbols = {{.name = "twice", .value = 1, .sclass = 2}, {.name = "twice", .value = 2, .sclass = 2}};
    ASSERT_EQ(symbols_of(c), NO_ERR);
    ASSERT_GE(ref_offs("twice"), 0);
    EXPECT_EQ(SYM[ref_offs("twice")].value, 1);
}

TEST_F(CoffReader, FullSymbolTableEndsTheLoad)
{
    char name[16];
    // Runs on the table's own count, so entries already there are included. Each label gets a name
    // of its own, since a repeated one would not add an entry and the loop would not end.
    for (int i = 0; sym_count < 799; ++i) {
        std::snprintf(name, sizeof name, "s%d", i);
        ASSERT_EQ(add_label(name, i, 1, 1), NO_ERR);
    }
    // At 799 entries there is no room for what even this small file adds, its one symbol and the
    // marker.
    EXPECT_EQ(symbols_of(two_sections(0x00C2)), SYM_TOO_MANY);
}

// ---- line numbers ---------------------------------------------------------

TEST_F(CoffReader, LineNumbersCountFromTheFunctionsFirstLine)
{
    Coff c = two_sections(0x00C2);
    c.symbols = {
        {.name = ".file", .section = -2, .sclass = 103, .aux = aux_text("main.c")},
        {.name = "loop", .value = 0x809800, .type = 0x24, .sclass = 2, .aux = aux_word(0)},
        {.name = ".bf", .value = 0x809800, .sclass = 101, .aux = aux_line(10)},
    };
    c.sections[0].lines = {{symbol_index(c, "loop"), 0}, {0x809801, 2}, {0x809802, 3}};
    c.sections[2].lines = {{0x809A00, 7}};  // another section starts at base line 0
    ASSERT_EQ(symbols_of(c), NO_ERR);

    const int loop = ref_offs("loop");  // entered by the line walk, before any source file
    ASSERT_GE(loop, 0);
    ASSERT_EQ(line_count, 5);
    EXPECT_EQ(line_table[1].address, static_cast<uint32_t>(loop));
    EXPECT_EQ(line_table[1].line, 0u);
    EXPECT_EQ(line_table[2].address, 0x809800u);
    EXPECT_EQ(line_table[2].line, 10u);
    EXPECT_EQ(line_table[3].address, 0x809801u);
    EXPECT_EQ(line_table[3].line, 12u);
    EXPECT_EQ(line_table[4].line, 13u);
    // The base line does not carry over from .text: 7 stays 7 and does not become 17.
    EXPECT_EQ(line_table[5].address, 0x809A00u);
    EXPECT_EQ(line_table[5].line, 7u);
    EXPECT_GE(ref_offs("loop:main.c"), 0);
}

TEST_F(CoffReader, LineTableHolds511Entries)
{
    Coff c = two_sections(0x00C2);
    for (uint32_t i = 0; i < 511; ++i) c.sections[0].lines.push_back({0x809800 + i, 1});
    ASSERT_EQ(symbols_of(c), NO_ERR);
    EXPECT_EQ(line_count, 511);
    c.sections[0].lines.push_back({0x809800, 1});
    EXPECT_EQ(symbols_of(c), FILE_NOT_FOUND);
}

TEST_F(CoffReader, FileFlagSkipsTheLineNumbers)
{
    Coff c = two_sections(0x00C2);
    c.sections[0].lines = {{0x809800, 1}};
    ASSERT_EQ(symbols_of(c), NO_ERR);
    ASSERT_EQ(line_count, 1);
    c.flags = 0x0004;
    ASSERT_EQ(symbols_of(c), NO_ERR);
    EXPECT_EQ(line_count, 0) << "the lines of the file before are not this file's";
}

// ---- against the simulated board -------------------------------------------

class CoffOnBoard : public CoffReader {
protected:
    // Returns nothing because the fatal check needs a void function; on bad settings it fails the
    // test with the board's own message.
    void start(const char *settings)
    {
        std::string error;
        board = kbx::sim::make_board(settings, error);
        ASSERT_TRUE(board) << error;
        const kbx_port_io io = board->io();
        kbx_set_port_io(&io);
    }
    // For tests that talk to a running kernel. Booting, or reading symbols alone, needs only
    // start.
    void attach()
    {
        start("state=kernel");
        ASSERT_EQ(get_buswidth(), NO_ERR);
        ASSERT_EQ(GET_DEBUG_CTXT(), NO_ERR);
    }

    std::unique_ptr<kbx::sim::Board> board;
};

TEST_F(CoffOnBoard, LoadWritesSectionWordsAndSetsThePc)
{
    attach();
    Coff c = two_sections(0x00C2);
    // This .bss lies at 0x809B10 while the record names 0x809B04, so the two possible targets of
    // the copy can be told apart.
    c.sections.push_back({.name = ".bss", .address = 0x809B10, .no_data = true, .declared_size = 8});
    c.sections.push_back({.name = ".cinit", .address = 0x809C00, .data = {2, 0x809B04, 5, 6, 0}, .flags = 0x10});
    write_file("prog.out", build(c));
    ASSERT_EQ(Load_Coff_File("prog.out", TASK_LOAD), NO_ERR);

    EXPECT_EQ(board->peek(0x809800), 0x11111111u);
    EXPECT_EQ(board->peek(0x809801), 0x22222222u);
    EXPECT_EQ(board->peek(0x809A00), 0x33333333u);
    EXPECT_EQ(board->peek(0x809B04), 5u);
    EXPECT_EQ(board->peek(0x809B05), 6u);
    // The closing 0 of the table ends the copy. The peeks below also show that the table itself
    // was not loaded to its own address.
    EXPECT_EQ(board->peek(0x809B06), 0u);
    EXPECT_EQ(board->peek(0x809B10), 0u);  // the copy goes by its records, not to .bss
    EXPECT_EQ(board->peek(0x809C00), 0u);
    EXPECT_EQ(board->peek(0), 0u);  // no size, address or terminator word lands anywhere
    // The entry goes to two places that must agree: the saved context on the board, at offset 36,
    // and the host's own copy.
    EXPECT_EQ(board->peek(DEBUG_CTXT + 36), 0x809900u);
    EXPECT_EQ(PC_Appli, 0x809900u);
    EXPECT_GE(ref_offs("start"), 0);
}

TEST_F(CoffOnBoard, SymbolsTaskSendsNothing)
{
    start("state=kernel");
    // Logging is on before the load, so the empty log covers all of it; reading symbols must work
    // without a board that answers.
    board->set_log(true);
    write_file("prog.out", build(two_sections(0x00C2)));
    ASSERT_EQ(Load_Coff_File("prog.out", TASK_SYMBOLS), NO_ERR);
    EXPECT_TRUE(board->log().empty());
    EXPECT_EQ(board->peek(0x809800), 0u);
    EXPECT_GE(ref_offs("start"), 0);
    EXPECT_GE(ref_offs(">> End HLL functions <<"), 0);
}

TEST_F(CoffOnBoard, BootPutsTheSectionsIntoMemory)
{
    start("");
    Coff c = two_sections(0x00C2);
    c.sections[0].address = 0x809810;  // clear of the two words a boot may not carry
    c.sections.push_back({.name = ".cinit", .address = 0x809C00, .data = {2, 0x809B04, 5, 6, 0}, .flags = 0x10});
    write_file("prog.out", build(c));
    ASSERT_EQ(Load_Coff_File("prog.out", TASK_BOOT), NO_ERR);
    EXPECT_EQ(board->peek(0x809810), 0x11111111u);
    EXPECT_EQ(board->peek(0x809811), 0x22222222u);
    EXPECT_EQ(board->peek(0x809A00), 0x33333333u);
    // the records' words where the records put them, as a load does
    EXPECT_EQ(board->peek(0x809B04), 5u);
    EXPECT_EQ(board->peek(0x809B05), 6u);
    // The .bss from two_sections starts here. It stays zero, as the only record points four words
    // further on.
    EXPECT_EQ(board->peek(0x809B00), 0u);
    EXPECT_EQ(board->state(), kbx::sim::BoardState::NotAnswering) << "the stream ended and the program started";
    EXPECT_GE(ref_offs("start"), 0);
}

TEST_F(CoffOnBoard, BootRefusesDataForTheTwoReservedWords)
{
    start("");
    Coff c = two_sections(0x00C2);
    // Only the end of the section is in the way: its first word, at 0x8097FF, would be allowed.
    // The check must therefore cover each word's address and not just the start.
    c.sections[0].address = 0x8097FF;  // its second word lands on 0x809800
    write_file("prog.out", build(c));
    // Switched on after the start, so the log holds only what the boot itself would send.
    board->set_log(true);
    EXPECT_EQ(Load_Coff_File("prog.out", TASK_BOOT), CANNOT_BOOT_ADDR);
    EXPECT_TRUE(board->log().empty()) << "refused before the reset";
    EXPECT_STREQ(kbx_failure_detail(),
                 "prog.out, section .text: its 2 words from 0x8097FF would write 0x809800, where no boot may write");
}

}  // namespace
