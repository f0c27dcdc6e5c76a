// The analysis of one 512-sample buffer, as the view would run it twenty
// times a second: measurements with the trigger (goal <= 10 us) and the
// spectrum (goal <= 30 us); the label carries the goal.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "kbx/analysis.h"

namespace {

constexpr double kRate = 1e9 / 22400;  // the default settings

// The board's default input: a 1 kHz sine at half scale with a little noise.
std::vector<int16_t> sine_buffer()
{
    std::vector<int16_t> b(512);
    uint32_t state = 0x1234567u;
    for (std::size_t i = 0; i < b.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double noise = 0.005 * (static_cast<double>(state) / 2147483648.0 - 1.0);
        const double t = static_cast<double>(i) / kRate + 0.37e-3;
        b[i] = static_cast<int16_t>(std::lround(32768 * (0.5 * std::sin(2 * std::numbers::pi * 1000 * t) + noise)));
    }
    return b;
}

void BM_MeasureAndTrigger(benchmark::State &state)
{
    const std::vector<int16_t> samples = sine_buffer();
    kbx::scope::Trigger trigger({kbx::scope::Slope::rising, 0, 1000, 100}, kbx::scope::TriggerMode::normal);
    for (auto _ : state) {
        const kbx::scope::Measurements m = kbx::scope::measure(samples, kRate);
        benchmark::DoNotOptimize(m);
        const auto shown = trigger.feed(samples);
        benchmark::DoNotOptimize(shown.samples.data());
    }
    state.SetLabel("goal <= 10 us");
}
BENCHMARK(BM_MeasureAndTrigger)->Unit(benchmark::kMicrosecond);

void BM_Spectrum(benchmark::State &state)
{
    const std::vector<int16_t> samples = sine_buffer();
    kbx::scope::SpectrumAnalyzer analyzer(samples.size());
    kbx::scope::Spectrum spectrum;
    for (auto _ : state) {
        analyzer.compute(samples, kRate, spectrum);
        benchmark::DoNotOptimize(spectrum.db.data());
    }
    state.SetLabel("goal <= 30 us");
}
BENCHMARK(BM_Spectrum)->Unit(benchmark::kMicrosecond);

// Not a goal: what a csv export of a buffer costs, into memory.
void BM_ExportCsv(benchmark::State &state)
{
    const std::vector<int16_t> samples = sine_buffer();
    kbx::scope::ExportInfo info;
    info.aic.SetDefaults();
    info.rate = kRate;
    info.full_scale = 2.5;
    static char sink[1 << 16];
    for (auto _ : state) {
        std::FILE *out = fmemopen(sink, sizeof sink, "wb");
        benchmark::DoNotOptimize(kbx::scope::write_buffer(out, kbx::scope::FileFormat::csv, samples, info));
        std::fclose(out);
    }
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMicrosecond);

}  // namespace
