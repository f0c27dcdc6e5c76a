// Conversions to a hex boot-stream file against their goals: a 120,000-line
// text image in 32 sections within 1.3x of the same image in one section, and
// a 120,000-word COFF file within 1.2x of a plain C routine that writes the
// same bytes. Everything goes through Load_File, so the numbers hold for any
// loader behind it; main prints both ratios after the runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "kbxhost.h"
#include "support/little_endian.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWords = 120000;
constexpr uint32_t kBase = 0x809800;
constexpr uint32_t kEntry = 0x809800;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The product wraps modulo 2^32, and since the factor is odd no two indices below 2^32 give the
// same word: 0 gives 0x00000000, 1 gives 0x9E3779B1. A word lost, repeated or out of place
// therefore shows in the comparison with the expected stream.
uint32_t word_at(uint32_t i) { return i * 2654435761u; }  // every digit position varies

// A file that cannot be opened gives an empty string, so in converted() a missing result counts as
// one that differs.
std::string slurp(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// ---- the stream a conversion must write -------------------------------------

struct HexStream {
    std::string text = "FILE2HEX\n";
    // Must give the same bytes as put_line: ten characters of lowercase hex with its prefix, two
    // spaces, the label, a newline. A data line has an empty label and still keeps the two spaces,
    // 13 bytes in all.
    void line(uint32_t word, const std::string &label)
    {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%08" PRIx32 "  ", word);
        text += buf;
        text += label;
        text += '\n';
    }
    // The label is a parameter because its spelling counts in a byte-for-byte comparison: the text
    // image's stream has "Dummy Section size", the COFF stream that the floor writes has "Dummy
    // Section Size".
    void boot_header(const char *size_label)
    {
        line(8, "Bus Width");
        line(0x10F8, "Bus Control ws=7");
        line(1, size_label);
        line(kEntry, "Dummy Start Address");
        line(0, "Dummy Data");
    }
};

// ---- text image -------------------------------------------------------------

struct TextSection {
    char name[16];
    uint32_t start;
    uint32_t count;
};

// Sections follow each other without gaps from kBase, and the first words % sections of them take
// one word more. Ten words in three sections give 4, 3 and 3, starting at kBase, kBase + 4 and
// kBase + 7; 120,000 in 32 give 3,750 each.
std::vector<TextSection> split(uint32_t words, uint32_t sections)
{
    std::vector<TextSection> out(sections);
    uint32_t start = kBase;
    for (uint32_t k = 0; k < sections; ++k) {
        TextSection &s = out[k];
        // Two digits keep that true for up to 100 sections; with one more, sec100 would begin with
        // sec10.
        std::snprintf(s.name, sizeof s.name, "sec%02" PRIu32, k);  // no name is the start of another
        s.start = start;
        s.count = words / sections + (k < words % sections ? 1 : 0);
        start += s.count;
    }
    return out;
}

// Headers and symbols first, as the kit's images have them, then one
// directive block of data lines per section. The section scan stops at the
// first line that holds the end marker anywhere, the data pass only at one that
// begins with '>': the comment after the headers keeps the scan out of the data
// (where it would give up after 16,384 lines), whatever the number of sections.
void write_text_image(const std::string &path, const std::vector<TextSection> &sections)
{
    std::ofstream f(path, std::ios::binary);
    char line[96];
    std::snprintf(line, sizeof line, ">>>> KBX3A V7x   loader benchmark, %" PRIu32 " words in %zu sections\n", kWords,
                  sections.size());
    f << line;
    std::snprintf(line, sizeof line, ">>>> ENTRY 0x%06" PRIX32 "\n", kEntry);
    f << line;
    for (const TextSection &s : sections) {
        // The second address is one past the section's last word: the first of 32 sections runs
        // from 0x809800 to 0x80A6A6, which is 3,750 words.
        std::snprintf(line, sizeof line, ">>>> sect %-9s 0x%06" PRIX32 " 0x%06" PRIX32 " %" PRIu32 "\n", s.name,
                      s.start, s.start + s.count, s.count);
        f << line;
    }
    f << ";\n";
    std::snprintf(line, sizeof line, ">>>> ref START     0x%06" PRIX32 " 1 1\n", kEntry);
    f << line;
    std::snprintf(line, sizeof line, ">>>> ref COUNT     %-8" PRIu32 " 1 0\n", kWords);
    f << line;
    std::snprintf(line, sizeof line, ">>>> ref LAST      0x%06" PRIX32 " 1 1\n", kBase + kWords - 1);
    f << line;
    f << "; no more headers: >>>> END KBX\n";
    f << "; address    word\n";
    // The index runs on across the sections, so an image holds the same words at the same
    // addresses however it is split. Only the number of sections differs between the two timings
    // that are compared.
    uint32_t i = 0;
    for (const TextSection &s : sections) {
        f << "      directive .sect " << s.name << "\n";
        for (uint32_t k = 0; k < s.count; ++k, ++i) {
            std::snprintf(line, sizeof line, "0x%06" PRIX32 "   0x%08" PRIX32 "\n", s.start + k, word_at(i));
            f << line;
        }
    }
    f << ">>>> END KBX\n";
}

// Walks the same layout with the same running index as write_text_image; a change to the order or
// the values in one must be made in the other, or the check before the timing fails.
std::string expected_text_hex(const std::vector<TextSection> &sections)
{
    HexStream hex;
    hex.boot_header("Dummy Section size");
    uint32_t i = 0;
    for (const TextSection &s : sections) {
        hex.line(s.count, "Section Size");
        hex.line(s.start, std::string("Start Address '") + s.name + "'");
        for (uint32_t k = 0; k < s.count; ++k) hex.line(word_at(i++), "");
    }
    hex.line(0, "Terminate Load");
    return hex.text;
}

// ---- COFF file ----------------------------------------------------------------

using kbx::test::put16;
using kbx::test::put32;

// The plain layout: 20-byte file header, 28-byte optional header, one 40-byte
// section header, the raw words, two labels.
void write_coff(const std::string &path)
{
    // With one section the raw words begin at byte 88 and the symbols at 480,088, and the file is
    // 480,124 bytes long. The buffer starts as zeros, so the fields not set below are 0 and short
    // names are padded.
    const size_t raw = 20 + 28 + 40;
    const size_t symbols = raw + 4 * size_t{kWords};
    std::vector<uint8_t> b(symbols + 2 * 18, 0);
    put16(b, 0, 0x0093);
    put16(b, 2, 1);
    put32(b, 8, static_cast<uint32_t>(symbols));
    put32(b, 12, 2);
    put16(b, 16, 28);
    put16(b, 20, 0x0108);
    put16(b, 22, 0x0100);
    put32(b, 20 + 16, kEntry);
    std::memcpy(&b[48], ".text", 5);
    put32(b, 48 + 8, kBase);
    put32(b, 48 + 12, kBase);
    put32(b, 48 + 16, kWords);
    put32(b, 48 + 20, static_cast<uint32_t>(raw));
    for (uint32_t i = 0; i < kWords; ++i) put32(b, raw + 4 * size_t{i}, word_at(i));
    const char *labels[] = {"start", "last"};
    // Each symbol record takes 18 bytes, with the name in the first eight and the value right
    // after it. "last" gets the address of the final word, not the one past it.
    for (size_t k = 0; k < 2; ++k) {
        const size_t r = symbols + 18 * k;
        std::memcpy(&b[r], labels[k], std::strlen(labels[k]));
        put32(b, r + 8, k == 0 ? kBase : kBase + kWords - 1);
        put16(b, r + 12, 1);
        b[r + 16] = 2;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// ---- the floor: plain C, what the conversion cannot do with less --------------

uint32_t le16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
// le16 returns an unsigned value, so the shift by 16 cannot overflow a signed int. The bytes 78 56
// 34 12 give 0x12345678.
uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

// Writes 13 bytes plus the label, with no terminating zero and no check of the space left: the
// caller must have sized the buffer. Returns the place for the next line.
char *put_line(char *p, uint32_t word, const char *label)
{
    static const char digits[] = "0123456789abcdef";
    *p++ = '0';
    *p++ = 'x';
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = digits[(word >> shift) & 0xF];
    *p++ = ' ';
    *p++ = ' ';
    const size_t length = std::strlen(label);
    std::memcpy(p, label, length);
    p += length;
    *p++ = '\n';
    return p;
}

// A plain COFF file (0x0093, 28-byte optional header, 40-byte section
// headers) to its hex boot stream; false where the file is not one.
bool coff_to_hex_floor(const char *source, const char *target)
{
    FilePtr in(std::fopen(source, "rb"));
    if (!in || std::fseek(in.get(), 0, SEEK_END) != 0) return false;
    const long end = std::ftell(in.get());
    // ftell gives -1 on failure, which this test catches too, before the value becomes an unsigned
    // size.
    if (end < 48 || std::fseek(in.get(), 0, SEEK_SET) != 0) return false;
    const size_t size = static_cast<size_t>(end);
    // Left uninitialized because fread fills it at once; clearing it first would add to the time
    // of the floor.
    const auto file = std::make_unique_for_overwrite<uint8_t[]>(size);
    if (std::fread(file.get(), 1, size, in.get()) != size) return false;
    in.reset();

    const uint8_t *b = file.get();
    const uint32_t sections = le16(b + 2);
    // The size test covers the whole table of section headers, so the loop below can read each
    // header without a check of its own.
    if (le16(b) != 0x0093 || le16(b + 16) != 28 || size < 48 + 40 * size_t{sections}) return false;
    constexpr size_t kLongest = 64;  // a line with the longest label
    const auto text =
        std::make_unique_for_overwrite<char[]>(9 + kLongest * (6 + 2 * size_t{sections}) + 13 * (size / 4));
    char *p = text.get();
    std::memcpy(p, "FILE2HEX\n", 9);
    p += 9;
    p = put_line(p, 8, "Bus Width");
    p = put_line(p, 0x10F8, "Bus Control ws=7");
    p = put_line(p, 1, "Dummy Section Size");
    p = put_line(p, le32(b + 20 + 16), "Dummy Start Address");
    p = put_line(p, 0, "Dummy Data");
    for (uint32_t k = 0; k < sections; ++k) {
        const uint8_t *h = b + 48 + 40 * size_t{k};
        const uint32_t count = le32(h + 16);
        const uint32_t raw = le32(h + 20);
        if (raw == 0 || count == 0) continue;
        // raw is compared first so that size - raw cannot wrap, and the count is held against a
        // quotient rather than multiplied. For the benchmark's file that is 120,000 against
        // (480,124 - 88) / 4 = 120,009.
        if (raw > size || count > (size - raw) / 4) return false;
        char label[32] = "Start Address '";
        size_t name = 0;
        while (name < 8 && h[name] != 0) ++name;
        // The name is set flush right in eight columns, so .text becomes "Start Address '
        // .text'". A name of eight characters has no zero after it, hence the limit in the scan
        // above.
        char *l = label + 15;
        for (size_t pad = name; pad < 8; ++pad) *l++ = ' ';
        std::memcpy(l, h, name);
        // Two bytes: the quote and the zero that put_line's strlen needs.
        std::memcpy(l + name, "'", 2);
        p = put_line(p, count, "Section Size");
        p = put_line(p, le32(h + 8), label);
        for (const uint8_t *w = b + raw, *last = w + 4 * size_t{count}; w < last; w += 4) p = put_line(p, le32(w), "");
    }
    p = put_line(p, 0, "Terminate Load");

    FilePtr out(std::fopen(target, "wb"));
    if (!out) return false;
    const size_t length = static_cast<size_t>(p - text.get());
    if (std::fwrite(text.get(), 1, length, out.get()) != length) return false;
    // Buffered bytes may reach the file only here, so the result of the close counts. The pointer
    // is released first because FileCloser would drop that result, and would otherwise close the
    // file a second time.
    return std::fclose(out.release()) == 0;
}

// ---- prepared once, checked once ------------------------------------------------

struct Prepared {
    std::string name;
    std::string error;  // not empty: the benchmark skips with it
    size_t hex_bytes = 0;
};

// Empty when Load_File converts `name` into exactly `expected`.
std::string converted(const std::string &name, const std::string &hex, const std::string &expected, const char *what)
{
    // The call takes no output name: `hex` has to be the name the loader itself chooses, the
    // source's stem with .hex in the current folder.
    const MSGS s = Load_File(name.c_str(), TASK_TO_HEX);
    if (s != NO_ERR) return "Load_File(" + name + ", TASK_TO_HEX) returned " + std::to_string(s);
    if (slurp(hex) != expected) return hex + " differs from " + what;
    return "";
}

// The library may call a benchmark several times while it looks for an iteration count, so each
// image is written and checked on the first call for its section count and then reused, a failure
// included. References into a std::map stay valid as others are added.
const Prepared &text_image(uint32_t sections)
{
    static std::map<uint32_t, Prepared> images;
    auto [it, fresh] = images.try_emplace(sections);
    Prepared &p = it->second;
    if (fresh) {
        const std::string stem = "sections" + std::to_string(sections);
        p.name = stem + ".kbx";
        const auto layout = split(kWords, sections);
        write_text_image(p.name, layout);
        const std::string expected = expected_text_hex(layout);
        p.hex_bytes = expected.size();
        kbx_reset_state();
        p.error = converted(p.name, stem + ".hex", expected, "the expected boot stream");
    }
    return p;
}

// The name is set before anything can fail, so a failed preparation is kept and not tried again.
// The floor runs first because its output is what Load_File's big.hex is compared with.
const Prepared &coff_file()
{
    static Prepared p;
    if (p.name.empty()) {
        p.name = "big.out";
        write_coff(p.name);
        if (!coff_to_hex_floor(p.name.c_str(), "floor.hex")) {
            p.error = "the floor could not convert " + p.name;
            return p;
        }
        const std::string floor = slurp("floor.hex");
        p.hex_bytes = floor.size();
        kbx_reset_state();
        p.error = converted(p.name, "big.hex", floor, "the floor's output");
    }
    return p;
}

// ---- the benchmarks ---------------------------------------------------------------

// Seconds per iteration of each benchmark's last run (with repetitions, the
// last repetition), for the ratios.
std::map<std::string, double> g_seconds;

// Keeps its own clock so that main can work out ratios after the runs. A later call with the same
// key overwrites the earlier figure, and a run that fails stores nothing. The throughput is
// counted in bytes of hex written, not of source read.
template <typename Body> void measure(benchmark::State &state, const Prepared &p, const std::string &key, Body body)
{
    if (!p.error.empty()) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    kbx_reset_state();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!body()) {
            state.SkipWithError("the conversion failed");
            return;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    g_seconds[key] = elapsed.count() / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.hex_bytes));
}

void BM_TextToHex(benchmark::State &state)
{
    const uint32_t sections = static_cast<uint32_t>(state.range(0));
    const Prepared &p = text_image(sections);
    // Gives the keys "text1" and "text32", which main looks up by these exact names; other section
    // counts would be timed but appear in no ratio.
    measure(state, p, "text" + std::to_string(sections),
            [&] { return Load_File(p.name.c_str(), TASK_TO_HEX) == NO_ERR; });
}

void BM_CoffToHex(benchmark::State &state)
{
    const Prepared &p = coff_file();
    measure(state, p, "coff", [&] { return Load_File(p.name.c_str(), TASK_TO_HEX) == NO_ERR; });
}

void BM_CoffToHexFloor(benchmark::State &state)
{
    const Prepared &p = coff_file();
    measure(state, p, "floor", [&] { return coff_to_hex_floor(p.name.c_str(), "floor.hex"); });
}

BENCHMARK(BM_TextToHex)->ArgName("sections")->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoffToHex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoffToHexFloor)->Unit(benchmark::kMillisecond);

void print_ratio(const char *what, const char *over, const char *under, double goal)
{
    const auto a = g_seconds.find(over);
    const auto b = g_seconds.find(under);
    // A benchmark that was filtered out or skipped has left no time, so there is no ratio to give;
    // the last test keeps the division from a zero.
    if (a == g_seconds.end() || b == g_seconds.end() || b->second <= 0) {
        std::printf("%s = n/a (goal <= %.2f)\n", what, goal);
        return;
    }
    const double ratio = a->second / b->second;
    // The unrounded ratio is judged: with a goal of 1.30, a ratio of 1.304 prints as 1.30 and is
    // still marked MISSED.
    std::printf("%s = %.2f (goal <= %.2f)%s\n", what, ratio, goal, ratio <= goal ? "" : "  MISSED");
}

// Memory-backed when the machine has it, so that the disk does not set the pace.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::error_code ec;
        const fs::path shm = "/dev/shm";
        const fs::path root = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path(ec);
        path_ = root / ("loader_bench_" + std::to_string(::getpid()));
        // Must be read before the folder changes, since the destructor goes back to it.
        old_ = fs::current_path(ec);
        fs::create_directories(path_, ec);
        // Entered only if the folder could be made. create_directories clears ec when it succeeds,
        // and a folder that already exists is no error, so entered_ reflects these last two steps
        // alone.
        if (!ec) fs::current_path(path_, ec);
        entered_ = !ec;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        // Leaves the folder before deleting it. Both calls take an error code, so a failure here
        // does not throw out of the destructor.
        fs::current_path(old_, ec);
        fs::remove_all(path_, ec);
    }
    // A copy would delete the folder while the first object still works in it.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    bool entered() const { return entered_; }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
    fs::path old_;
    bool entered_ = false;
};

}  // namespace

int main(int argc, char **argv)
{
    // Takes the library's own flags out of argv, so whatever remains is unknown and ends the
    // program before any file is written.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        // The benchmarks use bare file names, so they have to run while this object lives; the end
        // of the block removes their files. The ratios need only g_seconds and are printed
        // afterwards.
        const ScratchFolder scratch;
        if (!scratch.entered()) {
            std::fprintf(stderr, "loader_bench: cannot work in %s\n", scratch.path().c_str());
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::printf("\n");
    // A missed goal is only printed; the exit status stays 0.
    print_ratio("32 sections / 1 section", "text32", "text1", 1.30);
    print_ratio("COFF to hex / floor", "coff", "floor", 1.20);
    return 0;
}
