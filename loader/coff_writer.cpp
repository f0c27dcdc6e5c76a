// COFF files written from a text image or from a range of target memory, in
// the plain layout that the COFF reader takes back.
#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loader_internal.h"

COFF_SECTION_ENTRY section_list[kSectionListEntries];
int32_t section_count = 0;

void reset_coff_writer()
{
    std::fill(std::begin(section_list), std::end(section_list), COFF_SECTION_ENTRY{});
    section_count = 0;
}

namespace {

using File = kbx::names::FilePtr;

constexpr size_t kFileHeaderSize = 20;
constexpr size_t kOptHeaderSize = 28;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 18;
constexpr size_t kLinePiece = 119;  // 118 characters and the terminating zero

void store16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void store32(uint8_t *p, uint32_t v)
{
    store16(p, v);
    store16(p + 2, v >> 16);
}

// Fields are placed only inside their buffer.
template <size_t N>
void put16(std::array<uint8_t, N> &b, size_t off, uint32_t v)
{
    if (off + 2 <= N) store16(b.data() + off, v);
}

template <size_t N>
void put32(std::array<uint8_t, N> &b, size_t off, uint32_t v)
{
    if (off + 4 <= N) store32(b.data() + off, v);
}

template <size_t N>
void write_bytes(FILE *out, const std::array<uint8_t, N> &b)
{
    std::fwrite(b.data(), 1, N, out);  // a short write shows in ferror() at the end
}

void write_word(FILE *out, uint32_t word)
{
    std::array<uint8_t, 4> b{};
    put32(b, 0, word);
    write_bytes(out, b);
}

// An 8-byte name field: zero-padded, no terminator when all 8 are used.
template <size_t N>
void put_name(std::array<uint8_t, N> &b, size_t off, const char *name)
{
    if (off + 8 > N) return;
    for (size_t i = 0; i < 8 && name[i] != '\0'; ++i) b[off + i] = static_cast<uint8_t>(name[i]);
}

uint64_t section_header_offset(int index)
{
    return kFileHeaderSize + kOptHeaderSize + kSectionHeaderSize * static_cast<uint64_t>(index);
}

void write_headers(FILE *out)
{
    std::array<uint8_t, kFileHeaderSize> fh{};
    put16(fh, 0, 0x0093);
    put16(fh, 2, static_cast<uint32_t>(section_count));
    put32(fh, 12, static_cast<uint32_t>(sym_count - sym_mark));
    put16(fh, 16, kOptHeaderSize);
    write_bytes(out, fh);

    std::array<uint8_t, kOptHeaderSize> oh{};
    put16(oh, 0, 0x0108);
    put16(oh, 2, 0x0100);
    put32(oh, 16, ENTRY);
    write_bytes(out, oh);

    uint32_t raw = static_cast<uint32_t>(section_header_offset(section_count));
    for (int i = 0; i < section_count; ++i) {
        const COFF_SECTION_ENTRY &e = section_list[i];
        std::array<uint8_t, kSectionHeaderSize> sh{};
        put_name(sh, 0, e.name);
        put32(sh, 8, static_cast<uint32_t>(e.start));
        put32(sh, 12, static_cast<uint32_t>(e.start));
        put32(sh, 16, static_cast<uint32_t>(e.size));
        put32(sh, 20, raw);
        write_bytes(out, sh);
        raw += 4u * static_cast<uint32_t>(e.size);
    }
}

// Where each section's data went and how many words it really holds.
struct Written {
    uint32_t offset;
    uint32_t words;
};

MSGS write_raw_data(const char *path, uint32_t address, TASK task, FILE *out,
                    Written (&written)[kSectionListEntries])
{
    for (int i = 0; i < section_count; ++i) {
        const long begin = std::ftell(out);
        if (begin < 0) return FATAL_CANT_OPEN;
        if (task == TASK_TO_COFF) {
            std::snprintf(cur_section.name, sizeof cur_section.name, "%s", section_list[i].name);
            const MSGS st = send_section(path, TASK_TO_COFF, out);
            if (st != NO_ERR) return st;
        } else {
            const uint32_t words = static_cast<uint32_t>(section_list[i].size);
            for (uint32_t k = 0; k < words; ++k) {
                uint32_t word = 0;
                const MSGS st = getmem(address + k, 1, &word);
                if (st != NO_ERR) return st;
                write_word(out, word);
            }
        }
        const long end = std::ftell(out);
        if (end < begin) return FATAL_CANT_OPEN;
        written[i] = {static_cast<uint32_t>(begin), static_cast<uint32_t>((end - begin) / 4)};
    }
    return NO_ERR;
}

// Labels strictly between the bounds, compared as unsigned addresses.
uint32_t write_symbols(FILE *out, uint32_t address, uint32_t length)
{
    const int32_t first = length == 0 ? sym_mark : 0;
    const uint32_t low = address;
    const uint32_t high = length == 0 ? address + 0xFFFFFFFFu : address + length;
    uint32_t records = 0;
    for (int32_t i = first; i < sym_count; ++i) {
        const XREF_TABLE &s = SYM[i];
        const uint32_t value = static_cast<uint32_t>(s.value);
        if (s.sclass != 2 || value <= low || value >= high) continue;
        std::array<uint8_t, kSymbolSize> rec{};
        put_name(rec, 0, s.name);
        put32(rec, 8, value);
        put16(rec, 12, 1);
        put16(rec, 14, 5);
        rec[16] = 6;
        write_bytes(out, rec);
        ++records;
    }
    return records;
}

// Once the data is out the headers say what was written, so a section whose
// data lines fall short of (or exceed) its declared size stays readable.
MSGS patch_headers(FILE *out, const Written (&written)[kSectionListEntries], uint32_t symbol_offset,
                   uint32_t records)
{
    for (int i = 0; i < section_count; ++i) {
        std::array<uint8_t, 8> size_and_offset{};
        put32(size_and_offset, 0, written[i].words);
        put32(size_and_offset, 4, written[i].offset);
        if (std::fseek(out, static_cast<long>(section_header_offset(i) + 16), SEEK_SET) != 0)
            return FATAL_CANT_OPEN;
        write_bytes(out, size_and_offset);
    }
    std::array<uint8_t, 8> symbols{};
    put32(symbols, 0, symbol_offset);
    put32(symbols, 4, records);
    if (std::fseek(out, 8, SEEK_SET) != 0) return FATAL_CANT_OPEN;
    write_bytes(out, symbols);
    return NO_ERR;
}

void skip_blanks(const char *&p)
{
    while (*p == ' ' || *p == '\t') ++p;
}

// A number with its base prefix, taken as a signed 32-bit value; no digits read as 0.
int32_t read_number(const char *&p)
{
    skip_blanks(p);
    char *end = nullptr;
    const long long v = std::strtoll(p, &end, 0);
    p = end;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

void read_section_line(const char *marker)
{
    if (section_count >= kSectionListEntries) return;
    COFF_SECTION_ENTRY &e = section_list[section_count];
    const char *p = marker + std::strlen(">>>> sect");
    skip_blanks(p);
    size_t n = 0;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
        if (n < sizeof e.name - 1) e.name[n++] = *p;
        ++p;
    }
    e.name[n] = '\0';
    e.start = read_number(p);
    e.end = read_number(p);
    e.size = read_number(p);
    ++section_count;
}

void read_entry_line(const char *marker)
{
    // the number starts one separator after the marker
    const char *p = marker + std::strlen(">>>> ENTRY");
    if (*p != '\0') ++p;
    ENTRY = static_cast<uint32_t>(read_number(p));
}

}  // namespace

MSGS scan_text_sections(const char *path)
{
    if (!path) return FATAL_CANT_OPEN;
    File in = kbx::names::open(path, "r");
    if (!in) return FATAL_CANT_OPEN;
    section_count = 0;
    char line[kLinePiece];
    while (std::fgets(line, sizeof line, in.get())) {
        if (std::strstr(line, "END KBX")) break;
        if (const char *m = std::strstr(line, ">>>> ENTRY")) read_entry_line(m);
        if (const char *m = std::strstr(line, ">>>> sect")) read_section_line(m);
    }
    return NO_ERR;
}

MSGS Write_Coff_File(const char *path, uint32_t address, uint32_t length, TASK task)
{
    if (task != TASK_TO_COFF && task != TASK_MEM_TO_COFF) return UNHANDLED_TASK;
    if (!path) return FATAL_CANT_OPEN;
    const std::string source = path;
    const std::string name = kbx::names::replace_after_first_dot(source, "out");
    if (kbx::names::same_file_ignoring_case(name, source)) return FATAL_CANT_OPEN;
    File out = kbx::names::create(name, "wb");
    if (!out) return FATAL_CANT_OPEN;

    if (task == TASK_TO_COFF) {
        const MSGS st = scan_text_sections(path);
        if (st != NO_ERR) return st;
    } else {
        section_count = 1;
        section_list[0] = {static_cast<int32_t>(address), static_cast<int32_t>(address + length),
                           static_cast<int32_t>(length), "MEM2COFF"};
    }
    write_headers(out.get());

    Written written[kSectionListEntries] = {};
    MSGS st = write_raw_data(path, address, task, out.get(), written);
    if (st != NO_ERR) return st;
    const long symbol_offset = std::ftell(out.get());
    if (symbol_offset < 0) return FATAL_CANT_OPEN;
    const uint32_t records = write_symbols(out.get(), address, length);
    st = patch_headers(out.get(), written, static_cast<uint32_t>(symbol_offset), records);
    if (st != NO_ERR) return st;

    // a full disk must not pass for a finished file
    const bool failed = std::ferror(out.get()) != 0;
    if (std::fclose(out.release()) != 0 || failed) return FATAL_CANT_OPEN;
    return NO_ERR;
}
