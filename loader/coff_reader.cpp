// COFF object files of the target: headers checked, section data read in
// blocks and handed word by word to the load word sink, line numbers and
// symbols read into their tables. Every read is checked against the file's
// size, so a file that ends early says where.
#include <algorithm>
#include <array>
#include <vector>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "kbx/output_file.h"
#include "kbx/status_layer.h"
#include "loader_internal.h"

COFF_LINE line_table[kCoffLineEntries];
int32_t line_count = 0;

using kbx::status::set_detail;

namespace {

constexpr int kMaxSections = 64;
constexpr size_t kSymbolSize = 18;
constexpr size_t kLineRecordSize = 6;
constexpr size_t kOptHeaderSize = 28;
// A name in the string table longer than this is no name a tool wrote.
constexpr size_t kMaxLongName = 256;

constexpr uint16_t kMagicPlain = 0x0093;
constexpr uint16_t kMagicFixedPoint = 0x0092;
constexpr uint16_t kMagicVersionFirst = 0x00C0;
constexpr uint16_t kMagicVersionLast = 0x00C5;
constexpr uint16_t kTargetWord = 0x0093;
constexpr uint16_t kFileNoLines = 0x0004;
constexpr uint32_t kSectionCopy = 0x0010;

constexpr uint8_t kClassExternal = 2;
constexpr uint8_t kClassStatic = 3;
constexpr uint8_t kClassLabel = 6;
constexpr uint8_t kClassFunctionBlock = 101;
constexpr uint8_t kClassSourceFile = 103;

// Every field is fetched through these: an offset past the buffer reads as
// zero instead of running off the end.
template <size_t N> uint16_t le16(const std::array<uint8_t, N> &b, size_t off)
{
    if (off + 2 > N) return 0;
    return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

template <size_t N> uint32_t le32(const std::array<uint8_t, N> &b, size_t off)
{
    if (off + 4 > N) return 0;
    return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
           static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

// Fields of a symbol record, handed over as its 18 bytes.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

using SymbolRecord = std::array<uint8_t, kSymbolSize>;

struct SectionHeader {
    char name[9];
    uint32_t address;
    uint32_t size;
    uint32_t raw_offset;
    uint32_t line_offset;
    uint32_t reloc_count;
    uint32_t line_entries;
    uint32_t flags;
};

struct FileHeader {
    uint16_t sections;
    uint32_t symbol_offset;
    uint32_t symbol_count;
    uint16_t flags;
    size_t section_header_size;
    bool has_entry;
    uint32_t entry;
};

// State of the one load in progress.
FileHeader g_header;
SectionHeader g_sections[kMaxSections];
bool g_has_bss = false;
uint32_t g_bss_address = 0;
char file_prefix[19] = "";
// The string table, read where a name is wanted: its place in the file and
// its size, its length word included; a size of 0 when the file has none.
uint64_t g_strings_at = 0;
uint32_t g_strings_size = 0;

// A run of words of the image and where it goes: a section's raw data, or
// one record of a .cinit table that a load copies to .bss.
struct Block {
    uint32_t address;
    uint32_t words;
    uint64_t offset;  // of its first word in the file
    int section;
    bool copy;  // a .cinit copied to .bss
};

}  // namespace

void reset_coff_reader()
{
    std::fill(std::begin(line_table), std::end(line_table), COFF_LINE{});
    line_count = 0;
    g_header = FileHeader{};
    std::fill(std::begin(g_sections), std::end(g_sections), SectionHeader{});
    g_has_bss = false;
    g_bss_address = 0;
    file_prefix[0] = '\0';
    g_strings_at = 0;
    g_strings_size = 0;
}

bool CoffInput::open(const std::string &path, std::string &why)
{
    file_ = kbx::names::open_input(path, why);
    if (!file_) return false;
    // sections are read through in runs of words: a read call each 64 KiB, not
    // each 4 (before the first seek: a stream takes a buffer only before any I/O)
    constexpr std::size_t kBuffer = 64 * 1024;
    if (!buffer_) buffer_ = std::make_unique<char[]>(kBuffer);
    (void)std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kBuffer);  // status ignored: the default buffer works too
    const long end = std::fseek(file_.get(), 0, SEEK_END) == 0 ? std::ftell(file_.get()) : -1;
    if (end < 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        file_.reset();
        return false;
    }
    size_ = static_cast<uint64_t>(end);
    at_ = 0;
    return true;
}

bool CoffInput::read(void *dst, size_t n, const char *what)
{
    if (at_ + n > size_ || std::fread(dst, 1, n, file_.get()) != n) {
        set_detail("%s ends at byte %" PRIu64 ", %" PRIu64 " bytes short", what, size_,
                   at_ + n > size_ ? at_ + n - size_ : uint64_t{n});
        return false;
    }
    at_ += n;
    return true;
}

bool CoffInput::seek(uint64_t offset, const char *what)
{
    if (offset > size_ || std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        set_detail("%s would start at byte %" PRIu64 ", beyond the end of the file at byte %" PRIu64, what, offset,
                   size_);
        return false;
    }
    at_ = offset;
    return true;
}

namespace {

template <size_t N> bool read_exact(CoffInput &in, std::array<uint8_t, N> &b, const char *what, size_t count = N)
{
    return count <= N && in.read(b.data(), count, what);
}

// An 8-byte name field: zero-padded, not terminated when all 8 are used.
void copy_name(char (&dst)[9], const uint8_t *field)
{
    size_t n = 0;
    while (n < 8 && field[n] != 0) {
        dst[n] = static_cast<char>(field[n]);
        ++n;
    }
    dst[n] = '\0';
}

MSGS read_file_header(CoffInput &in)
{
    std::array<uint8_t, 22> fh{};
    if (!read_exact(in, fh, "the file header", 2)) {
        set_detail("%s", in.size() == 0 ? "the file is empty" : "the file is shorter than a COFF magic number");
        return COFF_NO_MAGIC;
    }
    const uint16_t magic = le16(fh, 0);
    if (magic == kMagicFixedPoint) return COFF_FIXED_POINT;
    const bool versioned = magic >= kMagicVersionFirst && magic <= kMagicVersionLast;
    if (magic != kMagicPlain && !versioned) {
        set_detail("the first two bytes are 0x%04x, no COFF magic number of this target", magic);
        return COFF_NO_MAGIC;
    }
    // the versioned form carries the target word after the 20 bytes of the plain one
    const size_t size = versioned ? 22 : 20;
    if (!in.read(fh.data() + 2, size - 2, "the file header")) return COFF_FORMAT_ERR;
    if (versioned && le16(fh, 20) != kTargetWord) {
        set_detail("the target word is 0x%04x, not 0x%04x", le16(fh, 20), kTargetWord);
        return COFF_FORMAT_ERR;
    }

    g_header.sections = le16(fh, 2);
    if (g_header.sections > kMaxSections) {
        set_detail("%u sections, more than %d", g_header.sections, kMaxSections);
        return COFF_TOO_MANY_SECTIONS;
    }
    g_header.symbol_offset = le32(fh, 8);
    g_header.symbol_count = le32(fh, 12);
    g_header.flags = le16(fh, 18);
    // toolchains write 40-byte section headers up to version 1, 48-byte ones from version 2
    const int version = versioned ? magic - kMagicVersionFirst : 0;
    g_header.section_header_size = version >= 2 ? 48 : 40;

    const uint16_t opt_size = le16(fh, 16);
    g_header.has_entry = false;
    if (opt_size == 0) return NO_ERR;
    if (opt_size != kOptHeaderSize) {
        set_detail("the optional header's size is %u, not %zu or 0", opt_size, kOptHeaderSize);
        return COFF_OPTHDR_CORRUPT;
    }
    std::array<uint8_t, kOptHeaderSize> oh{};
    if (!read_exact(in, oh, "the optional header")) return COFF_OPTHDR_CORRUPT;
    const uint16_t opt_magic = le16(oh, 0);
    if (opt_magic != 0x0108 && opt_magic != 0x0801) {
        set_detail("the optional header's magic number is 0x%04x", opt_magic);
        return COFF_OPTHDR_CORRUPT;
    }
    g_header.has_entry = true;
    g_header.entry = le32(oh, 16);
    return NO_ERR;
}

MSGS read_section_headers(CoffInput &in)
{
    g_has_bss = false;
    g_bss_address = 0;
    const bool wide = g_header.section_header_size == 48;
    std::array<uint8_t, 48> sh{};
    for (int i = 0; i < g_header.sections; ++i) {
        char what[40];
        std::snprintf(what, sizeof what, "section header %d", i + 1);
        if (!read_exact(in, sh, what, g_header.section_header_size)) return FILE_NOT_FOUND;
        SectionHeader &s = g_sections[i];
        copy_name(s.name, sh.data());
        s.address = le32(sh, 8);
        s.size = le32(sh, 16);
        s.raw_offset = le32(sh, 20);
        s.line_offset = le32(sh, 28);
        s.reloc_count = wide ? le32(sh, 32) : le16(sh, 32);
        s.line_entries = wide ? le32(sh, 36) : le16(sh, 34);
        s.flags = wide ? le32(sh, 40) : le16(sh, 36);
        if (std::strcmp(s.name, ".bss") == 0) {
            g_has_bss = true;
            g_bss_address = s.address;
        }
    }
    return NO_ERR;
}

// The string table follows the symbol records: a 32-bit length (itself
// included), then the long names, each ended by a zero byte. A file without
// one, or with a length that does not fit the file, simply has no long names.
// Only its place is kept: a name is read when a symbol needs it.
void find_string_table(CoffInput &in)
{
    g_strings_at = 0;
    g_strings_size = 0;
    const uint64_t at = g_header.symbol_offset + uint64_t{g_header.symbol_count} * kSymbolSize;
    if (g_header.symbol_offset == 0 || at + 4 > in.size()) return;
    std::array<uint8_t, 4> length{};
    const bool read = in.seek(at, "the string table") && read_exact(in, length, "the string table");
    kbx::status::clear_detail();  // nothing here fails the load
    const uint32_t size = le32(length.data());
    if (!read || size <= 4 || at + size > in.size()) return;
    g_strings_at = at;
    g_strings_size = size;
}

// The name of a symbol record: its own 8 bytes, or, when the first four are
// zero, the string-table entry the next four point to. Empty: no name. The
// file is left where it was.
std::string symbol_name(CoffInput &in, const uint8_t *record)
{
    if (record[0] != 0) {
        char name[9];
        copy_name(name, record);
        return name;
    }
    if (le32(record) != 0) return {};
    const uint32_t offset = le32(record + 4);
    if (offset < 4 || offset >= g_strings_size) return {};
    // in the file, checked when the table was found: these cannot run past its end
    const uint64_t resume = in.at();
    std::string name(std::min<size_t>(kMaxLongName + 1, g_strings_size - offset), '\0');
    const bool read =
        in.seek(g_strings_at + offset, "a symbol's name") && in.read(name.data(), name.size(), "a symbol's name");
    if (!in.seek(resume, "the symbol table") || !read) return {};
    const size_t end = name.find('\0');
    if (end == std::string::npos) return {};
    name.resize(end);
    return name;
}

// A file without an optional header names no entry point: it starts where its
// first loaded section starts.
uint32_t entry_point()
{
    if (g_header.has_entry) return g_header.entry;
    for (int i = 0; i < g_header.sections; ++i)
        if (g_sections[i].raw_offset != 0 && g_sections[i].size != 0) return g_sections[i].address;
    return 0;
}

// Without a .bss section there is nowhere to copy to: the section then loads
// where it lies, like any other.
bool is_copy_cinit(const SectionHeader &s)
{
    return g_has_bss && std::strcmp(s.name, ".cinit") == 0 && (s.flags & kSectionCopy) != 0;
}

// Word `index` of the section's raw data.
bool section_word(CoffInput &in, const SectionHeader &s, uint64_t index, uint32_t &word, const char *what)
{
    std::array<uint8_t, 4> b{};
    if (!in.seek(s.raw_offset + 4 * index, what) || !read_exact(in, b, what)) return false;
    word = le32(b.data());
    return true;
}

// The image's words as blocks, each checked to lie whole in the file, handed
// to `each(block)` in stream order: a .cinit copied to .bss without
// relocations holds records of a length, an address and that many words, each
// of them a block, and a length of 0 ends the table. Walked once to check the
// file before a word is sent and once more to send it, so that nothing of a
// table of any size is held.
template <typename Each> MSGS for_each_block(CoffInput &in, Each each)
{
    for (int i = 0; i < g_header.sections; ++i) {
        const SectionHeader &s = g_sections[i];
        // a size word of 0 would end a boot stream: an empty section sends nothing
        if (s.raw_offset == 0 || s.size == 0) continue;
        char what[40];
        std::snprintf(what, sizeof what, "the raw data of section %.8s", s.name);
        if (s.raw_offset > in.size()) {
            set_detail("%s would start at byte %" PRIu32 ", beyond the end of the file at byte %" PRIu64, what,
                       s.raw_offset, in.size());
            return FILE_NOT_FOUND;
        }
        const uint64_t end = s.raw_offset + 4 * uint64_t{s.size};
        if (end > in.size()) {
            set_detail("%s ends at byte %" PRIu64 ", %" PRIu64 " bytes short", what, in.size(), end - in.size());
            return FILE_NOT_FOUND;
        }
        const bool copy = is_copy_cinit(s);
        if (!copy || s.reloc_count != 0) {
            const MSGS st = each(Block{copy ? g_bss_address : s.address, s.size, s.raw_offset, i, copy});
            if (st != NO_ERR) return st;
            continue;
        }
        for (uint64_t at = 0; at < s.size;) {
            const uint64_t record = at;
            uint32_t length = 0;
            if (!section_word(in, s, at++, length, what)) return FILE_NOT_FOUND;
            if (length == 0) break;
            const uint64_t left = s.size - at;  // the address and the words
            if (left == 0 || length > left - 1) {
                const uint64_t words = left == 0 ? 0 : left - 1;
                set_detail("section %.8s: the record at word %" PRIu64 " gives %" PRIu32 " words, and %" PRIu64
                           " %s left in the section",
                           s.name, record, length, words, words == 1 ? "is" : "are");
                return COFF_FORMAT_ERR;
            }
            uint32_t target = 0;
            if (!section_word(in, s, at++, target, what)) return FILE_NOT_FOUND;
            const MSGS st = each(Block{target, length, s.raw_offset + 4 * at, i, true});
            if (st != NO_ERR) return st;
            at += length;
        }
    }
    return NO_ERR;
}

// The file checked whole before a word goes out; for a boot also what the
// boot loader takes.
MSGS check_blocks(CoffInput &in, TASK task, const std::string &file)
{
    uint64_t stream = 1 + 3 + 1;  // bus control, the dummy section, the terminator
    const MSGS st = for_each_block(in, [&](const Block &b) {
        if (task != TASK_BOOT) return NO_ERR;
        char where[32];
        std::snprintf(where, sizeof where, "section %.8s", g_sections[b.section].name);
        if (!kbx::loader::boot_may_write(b.address, b.words, file, where)) return CANNOT_BOOT_ADDR;
        stream += 2 + uint64_t{b.words};
        return NO_ERR;
    });
    if (st != NO_ERR || task != TASK_BOOT) return st;
    return kbx::loader::boot_length_fits(file, stream) ? NO_ERR : COFF_FORMAT_ERR;
}

MSGS send_blocks(CoffInput &in, TASK task, FILE *out)
{
    return for_each_block(in, [&](const Block &b) {
        const SectionHeader &s = g_sections[b.section];
        if (task != TASK_LOAD) {
            MSGS st = load_word(b.words, 0, task, "Section Size", out);
            if (st != NO_ERR) return st;
            char label[40];
            if (b.copy)
                std::snprintf(label, sizeof label, "Start Address '.cinit->.bss -CR model");
            else
                std::snprintf(label, sizeof label, "Start Address '%8.8s'", s.name);
            st = load_word(b.address, 0, task, label, out);
            if (st != NO_ERR) return st;
        }
        char what[40];
        std::snprintf(what, sizeof what, "the raw data of section %.8s", s.name);
        if (!in.seek(b.offset, what)) return FILE_NOT_FOUND;
        return coff_section_data(b.address, b.words, in, task, out, what);
    });
}

MSGS append_line(uint32_t address, uint32_t line)
{
    if (++line_count >= kCoffLineEntries) {
        set_detail("more than %d line numbers", kCoffLineEntries - 1);
        return FILE_NOT_FOUND;
    }
    line_table[line_count] = {address, line};
    return NO_ERR;
}

// A function's line records count from its first line, which its .bf entry
// holds; the function's own symbol goes into the table on the way.
MSGS enter_function(CoffInput &in, uint32_t symbol_index, uint32_t &base_line)
{
    const uint64_t resume = in.at();
    SymbolRecord rec{};
    char what[48];
    std::snprintf(what, sizeof what, "symbol %" PRIu32 " (a function's)", symbol_index);
    if (!in.seek(g_header.symbol_offset + uint64_t{symbol_index} * kSymbolSize, what)) return FILE_NOT_FOUND;
    if (!read_exact(in, rec, what)) return FILE_NOT_FOUND;
    uint32_t index = symbol_index;
    MSGS st = coff_symbol(in, rec.data(), &index);
    if (st != NO_ERR) return st;
    if (!read_exact(in, rec, "the symbol after a function")) return FILE_NOT_FOUND;
    if (std::memcmp(rec.data(), ".bf\0", 4) == 0) {
        SymbolRecord aux{};
        if (!read_exact(in, aux, "the .bf symbol's auxiliary record")) return FILE_NOT_FOUND;
        base_line = le16(aux, 4);
    }
    if (!in.seek(resume, "the line numbers")) return FILE_NOT_FOUND;

    // the entries name the symbol table's newest symbol; with none there is
    // nothing to name
    uint32_t last_index = UINT32_MAX;
    uint32_t last_value = 0;
    if (sym_count > 0) {
        last_index = static_cast<uint32_t>(sym_count - 1);
        last_value = static_cast<uint32_t>(SYM[sym_count - 1].value);
    }
    st = append_line(last_index, 0);
    if (st != NO_ERR) return st;
    return append_line(last_value, base_line);
}

MSGS walk_lines(CoffInput &in)
{
    line_count = 0;
    file_prefix[0] = '\0';
    for (int i = 0; i < g_header.sections; ++i) {
        const SectionHeader &s = g_sections[i];
        char what[48];
        std::snprintf(what, sizeof what, "the line numbers of section %.8s", s.name);
        if (!in.seek(s.line_offset, what)) return FILE_NOT_FOUND;
        uint32_t base_line = 0;
        std::array<uint8_t, kLineRecordSize> rec{};
        for (uint32_t k = 0; k < s.line_entries; ++k) {
            if (!read_exact(in, rec, what)) return FILE_NOT_FOUND;
            const uint32_t first = le32(rec, 0);
            const uint16_t line = le16(rec, 4);
            const MSGS st = line != 0 ? append_line(first, line + base_line) : enter_function(in, first, base_line);
            if (st != NO_ERR) return st;
        }
    }
    return NO_ERR;
}

MSGS walk_symbols(CoffInput &in)
{
    file_prefix[0] = '\0';
    if (!in.seek(g_header.symbol_offset, "the symbol table")) return FILE_NOT_FOUND;
    SymbolRecord rec{};
    for (uint32_t i = 0; i < g_header.symbol_count; ++i) {
        if (!read_exact(in, rec, "the symbol table")) return FILE_NOT_FOUND;
        const MSGS st = coff_symbol(in, rec.data(), &i);
        if (st != NO_ERR) return st;
    }
    return NO_ERR;
}

// Everything that can refuse the file comes before the first word goes out:
// the headers, the blocks, a boot's limits, the line numbers and the symbols.
MSGS read_coff(CoffInput &in, const std::string &file, TASK task, kbx::OutputFile &out, uint32_t &entry)
{
    const std::string hex = kbx::names::replace_extension(kbx::names::resolve(file), "hex");
    if (task == TASK_TO_HEX && kbx::loader::replaces_input(hex, file, "the COFF file")) return COFF_TO_HEX_FAILED;
    MSGS st = read_file_header(in);
    if (st != NO_ERR) return st;
    st = read_section_headers(in);
    if (st != NO_ERR) return st;
    entry = entry_point();
    ENTRY = entry;
    find_string_table(in);

    // the symbols alone need no section data
    if (task != TASK_SYMBOLS) {
        st = check_blocks(in, task, file);
        if (st != NO_ERR) return st;
    }

    if ((g_header.flags & kFileNoLines) == 0) {
        st = walk_lines(in);
        if (st != NO_ERR) return st;
    } else {
        line_count = 0;  // the table holds this file's lines, and it has none
    }
    add_label(">> End HLL functions <<", 0, 1,
              1);  // status ignored: present after an earlier load; a full table shows at the first symbol
    st = walk_symbols(in);
    if (st != NO_ERR || task == TASK_SYMBOLS) return st;

    if (task == TASK_TO_HEX) {
        if (!kbx::loader::open_output(out, hex)) return COFF_TO_HEX_FAILED;
        std::fputs("FILE2HEX\n", out.get());
        kbx::loader::clear_hex_words();
    }
    if (task == TASK_BOOT || task == TASK_TO_HEX) {
        st = boot_header(task, entry, out.get(), "Dummy Section Size");
        if (st != NO_ERR) return st;
    }
    st = send_blocks(in, task, out.get());
    if (st != NO_ERR) return st;
    if (task != TASK_LOAD)
        load_word(0, 0, task, "Terminate Load", out.get());  // status ignored: the stream is complete
    return NO_ERR;
}

}  // namespace

namespace {

MSGS read_coff_words(const char *path, uint32_t address, uint32_t count, uint32_t *words)
{
    std::string name = path;
    if (!kbx::names::has_dot(name)) name += ".OUT";
    if (!kbx::names::exists(name)) {
        set_detail("%s %s", name.c_str(), kbx::names::why_not_a_file(name).c_str());
        return FILE_NOT_FOUND;
    }
    CoffInput in;
    std::string why;
    if (!in.open(name, why)) {
        set_detail("%s", why.c_str());
        return CANT_OPEN_FILE;
    }
    MSGS st = read_file_header(in);
    if (st == NO_ERR) st = read_section_headers(in);
    if (st != NO_ERR) return st;
    const uint64_t first = address, end = first + count;
    std::vector<bool> got(count, false);
    st = for_each_block(in, [&](const Block &b) -> MSGS {
        if (b.copy) return NO_ERR;  // records for .bss, not memory at the section's address
        const uint64_t lo = std::max<uint64_t>(first, b.address);
        const uint64_t hi = std::min<uint64_t>(end, uint64_t{b.address} + b.words);
        if (lo >= hi) return NO_ERR;
        char what[40];
        std::snprintf(what, sizeof what, "the raw data of section %.8s", g_sections[b.section].name);
        if (!in.seek(b.offset + 4 * (lo - b.address), what)) return FILE_NOT_FOUND;
        std::array<uint8_t, 4096> block{};
        for (uint64_t at = lo; at < hi;) {
            const auto n = static_cast<std::size_t>(std::min<uint64_t>(hi - at, block.size() / 4));
            if (!in.read(block.data(), 4 * n, what)) return FILE_NOT_FOUND;
            for (std::size_t i = 0; i < n; ++i) {
                words[at - first + i] = le32(block.data() + 4 * i);
                got[at - first + i] = true;
            }
            at += n;
        }
        return NO_ERR;
    });
    if (st != NO_ERR) return st;
    for (uint32_t i = 0; i < count; ++i)
        if (!got[i]) {
            set_detail("%s holds no word for 0x%06" PRIX32 ": none of its sections covers it", name.c_str(),
                       address + i);
            return COFF_DATA_ERR;
        }
    return NO_ERR;
}

}  // namespace

MSGS Read_Coff_Words(const char *path, uint32_t address, uint32_t count, uint32_t *words)
{
    kbx::status::clear_detail();
    if (!path) return FILE_NOT_FOUND;
    if (count == 0) return NO_ERR;
    if (!words) return UNHANDLED_TASK;
    return kbx::loader::guarded(path, CANT_OPEN_FILE, [&] { return read_coff_words(path, address, count, words); });
}

MSGS Load_Coff_File(const char *path, TASK task)
{
    if (!path) return FILE_NOT_FOUND;
    std::string name = path;
    if (!kbx::names::has_dot(name)) name += ".OUT";
    if (!kbx::names::exists(name)) {
        set_detail("%s %s", name.c_str(), kbx::names::why_not_a_file(name).c_str());
        return FILE_NOT_FOUND;
    }

    uint32_t entry = 0;
    {
        CoffInput in;
        std::string why;
        if (!in.open(name, why)) {
            set_detail("%s", why.c_str());
            return CANT_OPEN_FILE;
        }
        kbx::OutputFile out;
        const MSGS st = read_coff(in, name, task, out, entry);
        if (st != NO_ERR) return st;  // a failed conversion leaves no file, and an older one as it was
        if (task == TASK_TO_HEX && !kbx::loader::commit_output(out, kbx::loader::hex_words()))
            return COFF_TO_HEX_FAILED;
    }
    if (task != TASK_LOAD) return NO_ERR;
    return set_entry_point(entry);
}

MSGS coff_section_data(uint32_t address, uint32_t count, CoffInput &in, TASK task, FILE *out, const char *what)
{
    // whole blocks to the sink: a hex file takes them formatted in one go
    std::array<uint8_t, 4096> block{};
    std::array<uint32_t, block.size() / 4> words{};
    for (uint32_t left = count; left > 0;) {
        const size_t n = std::min<size_t>(left, words.size());
        if (!in.read(block.data(), 4 * n, what)) return FILE_NOT_FOUND;
        for (size_t i = 0; i < n; ++i) words[i] = le32(block.data() + 4 * i);
        const MSGS st = load_words(words.data(), n, address, task, out);
        if (st != NO_ERR) return st;
        address += static_cast<uint32_t>(n);
        left -= static_cast<uint32_t>(n);
    }
    return NO_ERR;
}

MSGS coff_symbol(CoffInput &in, const uint8_t record[18], uint32_t *index)
{
    const uint8_t aux_count = record[17];
    SymbolRecord aux{};
    if (aux_count != 0) {
        // one auxiliary record follows, whatever the count says; it is skipped
        // even when the symbol itself is not taken
        if (!read_exact(in, aux, "an auxiliary symbol record")) return FILE_NOT_FOUND;
        ++*index;
    }
    const std::string short_or_long = symbol_name(in, record);
    // no name: the record names nothing the table could hold
    if (short_or_long.empty()) return NO_ERR;

    const int16_t section = static_cast<int16_t>(le16(record + 12));
    const uint16_t type_field = le16(record + 14);
    const uint8_t storage = record[16];
    const unsigned basic = type_field & 0x0F;
    const unsigned derived = (type_field >> 4) & 0x03;

    bool add = false;
    char type = 1;
    if (aux_count == 0) {
        add = section > 0 && (storage == kClassExternal || storage == kClassStatic || storage == kClassLabel ||
                              storage == kClassFunctionBlock);
    } else {
        if (basic == 6 || basic == 7 || basic == 11) type = 2;
        if (derived == 0) {
            add = basic >= 2 && basic <= 7;
        } else if (derived == 2) {
            add = true;
            type = 1;
        }
        if (section < 1) add = false;
        if ((storage == kClassExternal || storage == kClassStatic) && (le32(aux, 0) != 0 || type_field == 0x24))
            add = true;
        if (storage == kClassSourceFile) {
            size_t n = 0;
            while (n < sizeof file_prefix - 1 && aux[n] != 0) {
                file_prefix[n] = static_cast<char>(aux[n]);
                ++n;
            }
            file_prefix[n] = '\0';
        }
    }
    if (!add) return NO_ERR;

    std::string name = short_or_long;
    if (file_prefix[0] != '\0') name += std::string(":") + file_prefix;
    const int32_t value = static_cast<int32_t>(le32(record + 8));
    const MSGS st = add_label(name.c_str(), value, type, 2);
    if (st == NO_ERR || st == SYM_MULTIPLY_DEFINED) return NO_ERR;  // the first definition stays
    set_detail("no room for the symbol %s", name.c_str());
    return st;
}
