/*
 * Writes a small sample buffer in each export format to a real file, reads it back and compares
 * the result with hand-worked contents. The tests build an ExportInfo, usually from defaults(),
 * and pass it with kFew through written(). Text formats are compared as whole strings, the wav
 * field by field through le(), and the sr entry by entry through unzipped(). The output files have
 * relative names, and each test that writes one first creates a ScratchDir and keeps it to its
 * end.
 */
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zip.h>

#include "kbx/analysis.h"
#include "support/full_disk.h"
#include "support/scratch_dir.h"

namespace kbx::scope {
namespace {

using Buffer = std::vector<int16_t>;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// What write_buffer puts into a file, read back whole.
std::string written(FileFormat format, const Buffer &samples, const ExportInfo &info)
{
    {
        // The inner block closes the file before it is opened again below. Bytes still held in the
        // stdio buffer would otherwise be missing from what is read back.
        const File out(std::fopen("out.bin", "wb"));
        if (!out) return "(cannot open)";
        if (!write_buffer(out.get(), format, samples, info)) return "(failed)";
    }
    const File in(std::fopen("out.bin", "rb"));
    std::string bytes;
    char chunk[4096];
    // Appending by count rather than as a C string keeps the zero bytes that wav and sr files
    // contain.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) bytes.append(chunk, n);
    return bytes;
}

// The rate is worked out from the settings once, here. A test that then changes the counters or
// the timer period must compute it again, as the synchronous csv case does; changing only the gain
// leaves it valid.
ExportInfo defaults(std::optional<double> full_scale = std::nullopt)
{
    ExportInfo info;
    info.aic.SetDefaults();
    info.rate = adc_rate(info.aic);
    info.full_scale = full_scale;
    return info;
}

// Holds both extremes of the codes, and values whose two bytes differ, so that swapped bytes show:
// 1234 is 0x04D2, stored as D2 04.
const Buffer kFew{0, -32768, 32767, -1, 1234};

TEST(Export, TextIsTheSavedDocument)
{
    const test::ScratchDir dir;
    EXPECT_EQ(written(FileFormat::txt, kFew, defaults()), "0\n-32768\n32767\n-1\n1234\n");
    EXPECT_EQ(written(FileFormat::txt, {}, defaults()), "");
}

// In the synchronous case one sample takes 80 ns x 2 x 5 x 20 x 3 = 48000 ns, hence the time step
// of 0.000048. Volts are code x full scale / 32768, halved again at gain 2: -32768 gives -2.5,
// then -1.25. Without a rate the time field is empty but its comma stays, so the columns keep
// their places.
TEST(Export, CsvCarriesTheRateAndSettings)
{
    const test::ScratchDir dir;
    ExportInfo synch = defaults(2.5);
    synch.aic = {5, 20, 10, 14, 11 | aic::kSynch, 3};
    synch.rate = adc_rate(synch.aic);
    ExportInfo gain2 = defaults(2.5);
    gain2.aic.SetGain(2);
    struct {
        const char *shows;
        ExportInfo info;
        std::string csv;
    } cases[] = {
        {"codes only", defaults(),
         "# rate_hz=44642.857142857145\n"
         "# aic TA=10 TB=14 RA=10 RB=14 control=11 period=1\n"
         "index,time_s,code\n"
         "0,0.000000000,0\n1,0.000022400,-32768\n2,0.000044800,32767\n3,0.000067200,-1\n4,0.000089600,1234\n"},
        {"volts with the full scale", synch,
         "# rate_hz=20833.333333333332\n"
         "# aic TA=5 TB=20 RA=10 RB=14 control=43 period=3\n"
         "# full_scale_v=2.5\n"
         "index,time_s,code,volts\n"
         "0,0.000000000,0,0\n1,0.000048000,-32768,-2.5\n2,0.000096000,32767,2.4999237060546875\n"
         "3,0.000144000,-1,-7.62939453125e-05\n4,0.000192000,1234,0.094146728515625\n"},
        {"volts of the input at 2X: half the converter's", gain2,
         "# rate_hz=44642.857142857145\n"
         "# aic TA=10 TB=14 RA=10 RB=14 control=75 period=1\n"
         "# full_scale_v=2.5\n"
         "index,time_s,code,volts\n"
         "0,0.000000000,0,0\n1,0.000022400,-32768,-1.25\n2,0.000044800,32767,1.2499618530273438\n"
         "3,0.000067200,-1,-3.814697265625e-05\n4,0.000089600,1234,0.0470733642578125\n"},
        {"no rate: no times", ExportInfo{},
         "# rate_hz=0\n"
         "# aic TA=0 TB=0 RA=0 RB=0 control=0 period=0\n"
         "index,time_s,code\n"
         "0,,0\n1,,-32768\n2,,32767\n3,,-1\n4,,1234\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(written(FileFormat::csv, kFew, c.info), c.csv) << c.shows;
}

// The window program may run under any locale; a csv reads the same.
bool select_comma_locale(const test::ScratchDir &dir)
{
    auto comma = [] { return *std::localeconv()->decimal_point == ','; };
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_ALL, name) && comma()) return true;
    // No installed locale served, so one is compiled into the scratch directory. The directory
    // carries the locale's name because glibc looks for that name under LOCPATH, which must be set
    // before setlocale is called.
    const std::string out = (dir.path() / "de_DE.UTF-8").string();
    if (std::system(("localedef -i de_DE -f UTF-8 '" + out + "' >/dev/null 2>&1").c_str()) != 0) return false;
    setenv("LOCPATH", dir.path().c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") && comma();
}

TEST(Export, CsvIsTheSameUnderADecimalCommaLocale)
{
    const test::ScratchDir dir;
    const std::string in_c = written(FileFormat::csv, kFew, defaults(2.5));
    // The name is copied into a string because later setlocale calls may overwrite the storage
    // behind the returned pointer. It is restored on the skip path too, since the search may have
    // switched locale before giving up.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!select_comma_locale(dir)) {
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma could be found or built";
    }
    const std::string in_comma = written(FileFormat::csv, kFew, defaults(2.5));
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(in_comma, in_c);
}

// Reads a little-endian number from its highest byte down: D2 04 gives 0x04, then 0x04D2 = 1234.
// The cast to uint8_t stops bytes from 0x80 up being sign-extended over the others. At most four
// bytes fit the result.
uint32_t le(const std::string &s, std::size_t at, int bytes)
{
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<std::size_t>(k)]);
    return v;
}

TEST(Export, WavIsSixteenBitMonoAtTheRoundedRate)
{
    const test::ScratchDir dir;
    struct {
        const char *shows;
        double rate;
        uint32_t hz;
    } cases[] = {
        {"44642.857 rounds up", 1e9 / 22400, 44643},
        {"20833.333 rounds down", 1e9 / 48000, 20833},
        {"below 1 Hz: 1 Hz", 0.2, 1},
        {"no rate: 1 Hz", 0, 1},
    };
    for (const auto &c : cases) {
        ExportInfo info = defaults();
        info.rate = c.rate;
        const std::string w = written(FileFormat::wav, kFew, info);
        // A 44-byte header and two bytes for each sample: 54 bytes for kFew. This is an ASSERT
        // because the reads below index into the string at fixed offsets. The RIFF size checked
        // next leaves out its own first eight bytes, so it is 46.
        ASSERT_EQ(w.size(), 44u + 2 * kFew.size()) << c.shows;
        EXPECT_EQ(w.substr(0, 4), "RIFF");
        EXPECT_EQ(le(w, 4, 4), w.size() - 8);
        EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le(w, 16, 4), 16u) << "a PCM format chunk";
        EXPECT_EQ(le(w, 20, 2), 1u) << "PCM";
        EXPECT_EQ(le(w, 22, 2), 1u) << "mono";
        EXPECT_EQ(le(w, 24, 4), c.hz) << c.shows;
        EXPECT_EQ(le(w, 28, 4), 2 * c.hz) << c.shows;
        EXPECT_EQ(le(w, 32, 2), 2u);
        EXPECT_EQ(le(w, 34, 2), 16u);
        EXPECT_EQ(w.substr(36, 4), "data");
        EXPECT_EQ(le(w, 40, 4), 2 * kFew.size());
        for (std::size_t i = 0; i < kFew.size(); ++i)
            EXPECT_EQ(static_cast<int16_t>(le(w, 44 + 2 * i, 2)), kFew[i]) << c.shows << " sample " << i;
    }
}

// The entries of a zip, by name, read with libzip, as sigrok reads them.
std::map<std::string, std::string> unzipped(const std::string &bytes)
{
    std::map<std::string, std::string> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the data, so the source only borrows the string, which must
    // outlive the archive. With ZIP_CHECKCONS an inconsistent archive fails to open and yields an
    // empty map.
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t *zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        // A successful open hands the source over to the archive; after a failed one it still
        // belongs to the caller.
        if (source) zip_source_free(source);
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_file_t *f = zip_stat_index(zip, index, 0, &st) == 0 ? zip_fopen_index(zip, index, 0) : nullptr;
        if (!f) continue;
        std::string data(st.size, '\0');
        // Only an entry read to its full length is stored, so a damaged one shows up as missing.
        if (zip_fread(f, data.data(), st.size) == static_cast<zip_int64_t>(st.size)) entries[st.name] = data;
        zip_fclose(f);
    }
    zip_discard(zip);
    return entries;
}

TEST(Export, SrIsASigrokSessionOfOneAnalogChannel)
{
    const test::ScratchDir dir;
    ExportInfo gain2 = defaults(2.5);
    gain2.aic.SetGain(2);
    // 0.4 Hz rounds to 0 whole hertz, and then the samplerate key must be left out rather than
    // written as 0.
    ExportInfo slow = defaults();
    slow.rate = 0.4;
    struct {
        const char *shows;
        ExportInfo info;
        const char *rate_line;  // nullptr: no samplerate key
        double volts_per_code;  // 0: the values are the codes
    } cases[] = {
        {"codes, the rate rounded to whole hertz", defaults(), "samplerate=44643 Hz\n", 0},
        {"volts of the input at 2X", gain2, "samplerate=44643 Hz\n", 2.5 / 32768 / 2},
        {"below half a hertz the rate is unknown", slow, nullptr, 0},
    };
    for (const auto &c : cases) {
        const std::map<std::string, std::string> zip = unzipped(written(FileFormat::sr, kFew, c.info));
        ASSERT_EQ(zip.size(), 3u) << c.shows;
        EXPECT_EQ(zip.at("version"), "2");
        const std::string &meta = zip.at("metadata");
        EXPECT_EQ(meta.substr(0, 11), "[device 1]\n") << meta;
        EXPECT_NE(meta.find("\ntotal analog=1\nanalog1=ADC\n"), std::string::npos) << meta;
        EXPECT_EQ(meta.find("samplerate=") != std::string::npos, c.rate_line != nullptr) << c.shows << ": " << meta;
        if (c.rate_line) {
            EXPECT_NE(meta.find(c.rate_line), std::string::npos) << meta;
        }
        const std::string &data = zip.at("analog-1-1-1");
        ASSERT_EQ(data.size(), 4 * kFew.size()) << c.shows;
        for (std::size_t i = 0; i < kFew.size(); ++i) {
            // The product is formed in double and rounded to float once, and a 16-bit code fits a
            // float exactly, so the values can be compared for equality.
            const float want = c.volts_per_code ? static_cast<float>(kFew[i] * c.volts_per_code) : kFew[i];
            EXPECT_EQ(std::bit_cast<float>(le(data, 4 * i, 4)), want) << c.shows << " sample " << i;
        }
    }
}

TEST(Export, FailedWriteIsReported)
{
    const test::ScratchDir dir;
    const Buffer samples(512, 1000);
    for (const FileFormat format : {FileFormat::txt, FileFormat::csv, FileFormat::wav, FileFormat::sr}) {
        const File out(std::fopen("full.bin", "wb"));
        ASSERT_TRUE(out);
        // Created after the file is open, and destroyed before the file closes, because locals go
        // in reverse order. Each format gets a fresh one.
        const test::FullDisk disk(100);
        EXPECT_FALSE(write_buffer(out.get(), format, samples, defaults())) << format_name(format);
    }
}

TEST(Export, FormatNames)
{
    for (const FileFormat f : {FileFormat::txt, FileFormat::csv, FileFormat::wav, FileFormat::sr}) {
        // Starts as a format other than f, so a parse that reports success without storing its
        // result is caught.
        FileFormat back = f == FileFormat::txt ? FileFormat::wav : FileFormat::txt;
        EXPECT_TRUE(parse_format(format_name(f), back)) << format_name(f);
        EXPECT_EQ(back, f);
    }
    for (const char *bad : {"", "CSV", "csv ", ".wav", "text", "wave", "SR", "srzip"}) {
        FileFormat f = FileFormat::wav;
        EXPECT_FALSE(parse_format(bad, f)) << "'" << bad << "'";
        EXPECT_EQ(f, FileFormat::wav) << "untouched after '" << bad << "'";
    }
}

}  // namespace
}  // namespace kbx::scope
