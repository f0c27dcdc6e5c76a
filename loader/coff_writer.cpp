// COFF files written from a text image or from a range of target memory, in
// the plain layout that the COFF reader takes back.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "kbx/output_file.h"
#include "kbx/status_layer.h"
#include "loader_internal.h"

using kbx::status::set_detail;

COFF_SECTION_ENTRY section_list[kSectionListEntries];
int32_t section_count = 0;

void reset_coff_writer()
{
    std::fill(std::begin(section_list), std::end(section_list), COFF_SECTION_ENTRY{});
    section_count = 0;
}

namespace {

constexpr size_t kFileHeaderSize = 20;
constexpr size_t kOptHeaderSize = 28;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 18;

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
template <size_t N> void put16(std::array<uint8_t, N> &b, size_t off, uint32_t v)
{
    if (off + 2 <= N) store16(b.data() + off, v);
}

template <size_t N> void put32(std::array<uint8_t, N> &b, size_t off, uint32_t v)
{
    if (off + 4 <= N) store32(b.data() + off, v);
}

template <size_t N> void write_bytes(FILE *out, const std::array<uint8_t, N> &b)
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
template <size_t N> void put_name(std::array<uint8_t, N> &b, size_t off, const char *name)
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

// A failed write or seek, said with the system's reason for the first write
// that failed (a full disk, say).
MSGS write_failed(const kbx::OutputFile &out)
{
    set_detail("%s", out.why_failed(errno).c_str());
    return FATAL_CANT_OPEN;
}

MSGS write_raw_data(const char *path, const kbx::loader::TextPlan *plan, uint32_t address, kbx::OutputFile &out,
                    Written (&written)[kSectionListEntries])
{
    for (int i = 0; i < section_count; ++i) {
        const long begin = std::ftell(out.get());
        if (begin < 0) return write_failed(out);
        if (plan) {
            // what a boot of the image would send of the section, and nothing of one it skips
            const kbx::loader::PlannedSection &section = plan->sections[static_cast<std::size_t>(i)];
            if (section.words != 0) {
                cur_section = section.header;
                const MSGS st = send_section(path, TASK_TO_COFF, out.get());
                if (st != NO_ERR) return st;
            }
        } else {
            const uint32_t words = static_cast<uint32_t>(section_list[i].size);
            for (uint32_t k = 0; k < words; ++k) {
                uint32_t word = 0;
                const MSGS st = getmem(address + k, 1, &word);
                if (st != NO_ERR) return st;
                write_word(out.get(), word);
            }
        }
        const long end = std::ftell(out.get());
        if (end < begin) return write_failed(out);
        written[i] = {static_cast<uint32_t>(begin), static_cast<uint32_t>((end - begin) / 4)};
    }
    return NO_ERR;
}

// Labels strictly between the bounds, compared as unsigned addresses. A name
// longer than the record's 8 bytes goes into the string table, which follows
// the records (and is written only when one does): four zero bytes, then its
// offset in the table.
uint32_t write_symbols(FILE *out, uint32_t address, uint32_t length)
{
    const int32_t first = length == 0 ? sym_mark : 0;
    const uint32_t low = address;
    const uint32_t high = length == 0 ? address + 0xFFFFFFFFu : address + length;
    uint32_t records = 0;
    std::string strings(4, '\0');  // the length word, filled in below
    for (int32_t i = first; i < sym_count; ++i) {
        const XREF_TABLE &s = SYM[i];
        const uint32_t value = static_cast<uint32_t>(s.value);
        if (s.sclass != 2 || value <= low || value >= high) continue;
        std::array<uint8_t, kSymbolSize> rec{};
        if (std::strlen(s.name) <= 8) {
            put_name(rec, 0, s.name);
        } else {
            put32(rec, 4, static_cast<uint32_t>(strings.size()));
            strings.append(s.name).push_back('\0');
        }
        put32(rec, 8, value);
        put16(rec, 12, 1);
        put16(rec, 14, 5);
        rec[16] = 6;
        write_bytes(out, rec);
        ++records;
    }
    if (strings.size() > 4) {
        store32(reinterpret_cast<uint8_t *>(strings.data()), static_cast<uint32_t>(strings.size()));
        std::fwrite(strings.data(), 1, strings.size(), out);  // a short write shows at the commit
    }
    return records;
}

// Once the data is out the headers say what was written.
MSGS patch_headers(kbx::OutputFile &out, const Written (&written)[kSectionListEntries], uint32_t symbol_offset,
                   uint32_t records)
{
    for (int i = 0; i < section_count; ++i) {
        std::array<uint8_t, 8> size_and_offset{};
        put32(size_and_offset, 0, written[i].words);
        put32(size_and_offset, 4, written[i].offset);
        if (std::fseek(out.get(), static_cast<long>(section_header_offset(i) + 16), SEEK_SET) != 0)
            return write_failed(out);
        write_bytes(out.get(), size_and_offset);
    }
    std::array<uint8_t, 8> symbols{};
    put32(symbols, 0, symbol_offset);
    put32(symbols, 4, records);
    if (std::fseek(out.get(), 8, SEEK_SET) != 0) return write_failed(out);
    write_bytes(out.get(), symbols);
    return NO_ERR;
}

}  // namespace

namespace {

// Refuses a memory range that the address guard would stop part of the way
// through: one whose words, or the end after them, reach an address with bits
// 20-23 all ones, or that runs past the top of the address space.
bool range_readable(uint32_t address, uint32_t length)
{
    if (length == 0) return true;  // no word is read
    const uint64_t first = address;
    const uint64_t end = first + length;
    const uint64_t block = 0x1000000;
    uint64_t barred = (first & ~(block - 1)) + 0xF00000;  // the first barred word at or after `first`
    if ((first & 0xF00000) == 0xF00000)
        barred = first;
    else if (barred < first)
        barred += block;
    if (end > 0xFFFFFFFFu || barred <= end) {
        set_detail("words 0x%06" PRIX32 " to 0x%06" PRIX64 " reach 0x%06" PRIX64 ", where no memory may be read",
                   address, end == 0 ? 0 : end - 1, std::min<uint64_t>(barred, end));
        return false;
    }
    return true;
}

MSGS write_coff_file(const char *path, uint32_t address, uint32_t length, TASK task)
{
    const std::string source = task == TASK_TO_COFF ? kbx::names::resolve(path) : std::string(path);
    const std::string name = kbx::names::replace_extension(source, "out");
    if (kbx::loader::replaces_input(name, path, "the text image")) return FATAL_CANT_OPEN;
    if (task == TASK_MEM_TO_COFF && !range_readable(address, length)) return HPI_ADDR_INVALID;

    // held for the whole conversion: one read of the image for all its passes
    std::unique_ptr<kbx::loader::HeldImage> held;
    kbx::loader::TextPlan plan;
    if (task == TASK_TO_COFF) {
        held = std::make_unique<kbx::loader::HeldImage>(path, true);
        if (!held->ok()) return held->status() == CANT_OPEN_FILE ? FATAL_CANT_OPEN : held->status();
        const MSGS st = kbx::loader::plan_text_image(held->image(), TASK_TO_COFF, plan);
        if (st != NO_ERR) return st;
        section_count = static_cast<int32_t>(plan.sections.size());
        for (int32_t i = 0; i < section_count; ++i) {
            const kbx::loader::PlannedSection &s = plan.sections[static_cast<std::size_t>(i)];
            COFF_SECTION_ENTRY &e = section_list[i];
            e = {s.header.start, s.header.end, static_cast<int32_t>(s.words), ""};
            std::snprintf(e.name, sizeof e.name, "%.16s", s.header.name);  // the file itself keeps 8
        }
    } else {
        section_count = 1;
        section_list[0] = {static_cast<int32_t>(address), static_cast<int32_t>(address + length),
                           static_cast<int32_t>(length), "MEM2COFF"};
    }

    kbx::OutputFile out;
    if (!kbx::loader::open_output(out, name)) return FATAL_CANT_OPEN;
    write_headers(out.get());

    Written written[kSectionListEntries] = {};
    MSGS st = write_raw_data(path, task == TASK_TO_COFF ? &plan : nullptr, address, out, written);
    if (st != NO_ERR) return st;
    const long symbol_offset = std::ftell(out.get());
    if (symbol_offset < 0) return write_failed(out);
    const uint32_t records = write_symbols(out.get(), address, length);
    st = patch_headers(out, written, static_cast<uint32_t>(symbol_offset), records);
    if (st != NO_ERR) return st;

    uint64_t words = 0;
    for (int32_t i = 0; i < section_count; ++i) words += written[i].words;
    // a full disk must not pass for a finished file
    return kbx::loader::commit_output(out, words) ? NO_ERR : FATAL_CANT_OPEN;
}

}  // namespace

MSGS Write_Coff_File(const char *path, uint32_t address, uint32_t length, TASK task)
{
    kbx::status::clear_detail();
    kbx::loader::clear_last_output();
    if (task != TASK_TO_COFF && task != TASK_MEM_TO_COFF) return UNHANDLED_TASK;
    if (!path) return FATAL_CANT_OPEN;
    return kbx::loader::guarded(path, FATAL_CANT_OPEN, [&] { return write_coff_file(path, address, length, task); });
}
