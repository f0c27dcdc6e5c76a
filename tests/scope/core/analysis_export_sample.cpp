// Writes one buffer in every export format, for read_exports.py to read back
// with standard readers and read_sigrok.py with sigrok-cli. Per set NAME:
// NAME.txt, NAME.csv, NAME.wav, NAME.sr, and NAME.json with what was written
// (rate, settings, full scale, samples).
// Usage: analysis_export_sample DIR
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kbx/analysis.h"

namespace {

using kbx::scope::ExportInfo;
using kbx::scope::FileFormat;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The extremes of the codes first, then a sine with a little of everything.
std::vector<int16_t> buffer()
{
    std::vector<int16_t> b{-32768, 32767, 0, -1, 1};
    for (int i = 0; b.size() < 512; ++i)
        b.push_back(static_cast<int16_t>(std::lround(20000 * std::sin(0.1 * i) + 37 * (i % 7))));
    return b;
}

bool write_expectation(const std::string &path, const ExportInfo &info, const std::vector<int16_t> &samples)
{
    const File out(std::fopen(path.c_str(), "wb"));
    if (!out) return false;
    const AIC_SETTINGS &a = info.aic;
    std::fprintf(out.get(),
                 "{\"rate\": %.17g, \"aic\": {\"TA\": %d, \"TB\": %d, \"RA\": %d, \"RB\": %d, "
                 "\"control\": %d, \"period\": %d}, \"full_scale\": ",
                 info.rate, a.TA, a.TB, a.RA, a.RB, a.Control, a.TimerPeriod);
    if (info.full_scale)
        std::fprintf(out.get(), "%.17g", *info.full_scale);
    else
        std::fprintf(out.get(), "null");
    std::fprintf(out.get(), ", \"samples\": [");
    for (std::size_t i = 0; i < samples.size(); ++i) std::fprintf(out.get(), "%s%d", i ? ", " : "", samples[i]);
    std::fprintf(out.get(), "]}\n");
    return std::fflush(out.get()) == 0;
}

bool write_set(const std::string &dir, const char *name, const AIC_SETTINGS &aic, std::optional<double> full_scale)
{
    ExportInfo info;
    info.aic = aic;
    info.rate = kbx::scope::adc_rate(aic);
    info.full_scale = full_scale;
    const std::vector<int16_t> samples = buffer();
    const std::string stem = dir + "/" + name;
    for (const FileFormat f : {FileFormat::txt, FileFormat::csv, FileFormat::wav, FileFormat::sr}) {
        const std::string path = stem + "." + kbx::scope::format_name(f);
        const File out(std::fopen(path.c_str(), "wb"));
        if (!out || !kbx::scope::write_buffer(out.get(), f, samples, info)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return write_expectation(stem + ".json", info, samples);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: analysis_export_sample DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    AIC_SETTINGS defaults;
    defaults.SetDefaults();
    const AIC_SETTINGS synch{5, 20, 10, 14, 11 | aic::kSynch, 3};
    const AIC_SETTINGS fast{10, 14, 3, 2, 3, 7};  // 148809.52 Hz: the wav rounds up
    const bool ok = write_set(dir, "codes", defaults, std::nullopt) && write_set(dir, "volts", synch, 2.5) &&
                    write_set(dir, "fast", fast, 0.775);
    return ok ? 0 : 1;
}
