// Averages over many buffers: the mean of aligned traces and its envelope,
// persistence, and the average and peak hold of spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "kbx/averaging.h"
#include "scope/core/tones.h"

namespace kbx::scope {
namespace {

using Buffer = std::vector<int16_t>;

// ---- the mean of traces ----

TEST(TraceAverage, MeanOfTheLastNTracesAsTheyCome)
{
    // Eight is the length of the traces fed here, and N is set apart from it by configure.
    TraceAverage average(8);
    average.configure(4, std::nullopt);
    for (int k = 1; k <= 10; ++k) {
        ASSERT_TRUE(average.feed(Buffer(8, static_cast<int16_t>(100 * k))));
        // The first trace still in the mean of four. At k = 2 it is trace 1 and the mean is 100 *
        // (1 + 2) / 2 = 150; at k = 10 it is trace 7 and the mean is 100 * (7 + 10) / 2 = 850.
        // Until four traces have come, the mean is over those there are, not over N.
        const int from = std::max(1, k - 3);
        const double expect = 100.0 * (from + k) / 2;  // the mean of 100 from .. 100 k
        ASSERT_EQ(average.mean().size(), 8u);
        EXPECT_DOUBLE_EQ(average.mean()[5], expect) << k;
        EXPECT_EQ(average.averaged(), static_cast<std::size_t>(k - from + 1));
    }
}

TEST(TraceAverage, StartsAgainWhenNOrTheTriggerChanges)
{
    // 64 is the largest N this average can be given, which the last step runs into. The first step
    // shows that N is 16, with no trigger, before configure is called.
    TraceAverage average(8, 64);
    const TriggerSpec rising{Slope::rising, 0, 10, 1};
    // The steps run on one average, so each row's outcome depends on the N and trigger the row
    // before it left behind. Moving a row changes what the next one tests.
    const struct {
        const char *shows;
        std::size_t count;
        std::optional<TriggerSpec> trigger;
        bool restarts;
        std::size_t held;  // N as held
    } steps[] = {
        {"the same N and trigger", 16, std::nullopt, false, 16},
        {"another N", 8, std::nullopt, true, 8},
        {"a trigger", 8, rising, true, 8},
        {"the same trigger", 8, rising, false, 8},
        {"another level", 8, TriggerSpec{Slope::rising, 5, 10, 1}, true, 8},
        {"N below 2 is 2", 1, std::nullopt, true, 2},
        {"N above what was made is that", 5000, std::nullopt, true, 64},
    };
    // Rises through both levels used below, 0 and 5, so feed also takes it while a trigger is set.
    Buffer wave{-100, -100, 100, 100, -100, -100, 100, 100};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.shows);
        ASSERT_TRUE(average.feed(wave));
        // Read after a feed, so it is at least 1 and a restart to 0 can be told from a configure
        // that changed nothing.
        const std::size_t before = average.averaged();
        average.configure(s.count, s.trigger);
        EXPECT_EQ(average.count(), s.held);
        // The mean and the envelope start again together: with only one of them cleared, they
        // would describe different sets of traces.
        EXPECT_EQ(average.averaged(), s.restarts ? 0 : before);
        EXPECT_EQ(average.enveloped(), s.restarts ? 0u : before);
    }
}

TEST(TraceAverage, AlignsEachTraceAtItsCrossingAndSkipsBuffersWithout)
{
    TraceAverage average(16);
    // The last field is the number of samples kept ahead of the crossing, here 2, so that an
    // aligned trace has its edge at index 2.
    const TriggerSpec spec{Slope::rising, 0, 50, 2};
    average.configure(4, spec);
    // the same edge, starting later in each buffer
    auto edge_at = [](std::size_t at) {
        Buffer b(16, -100);
        for (std::size_t i = at; i < b.size(); ++i) b[i] = 100;
        return b;
    };
    // The crossing at 4 makes this trace begin at sample 2, which leaves 14 samples. The next
    // crosses at 7 and begins at 5, which leaves 11, and the mean shrinks to the part both have.
    ASSERT_TRUE(average.feed(edge_at(4)));
    ASSERT_TRUE(average.feed(edge_at(7)));
    // A constant 100 lies above the level from its first sample on, so it does not rise through
    // it.
    EXPECT_FALSE(average.feed(Buffer(16, 100))) << "no crossing: nothing taken";
    ASSERT_EQ(average.averaged(), 2u);
    // cut to where the later edge ends its buffer: 16 - (7 - 2) samples
    ASSERT_EQ(average.mean().size(), 11u);
    // Both edges fall on index 2. Averaged without the alignment, samples 4 to 6 would come out as
    // (100 - 100) / 2 = 0.
    for (std::size_t i = 0; i < 11; ++i) EXPECT_DOUBLE_EQ(average.mean()[i], i < 2 ? -100 : 100) << i;
    EXPECT_EQ(average.lowest().size(), 11u);
}

TEST(TraceAverage, EnvelopeHoldsTheExtremesOfEveryTraceSinceTheStart)
{
    TraceAverage average(4);
    // N is 2 and three traces follow, so the first one drops out of the mean while the envelope
    // keeps it.
    average.configure(2, std::nullopt);
    for (const Buffer &b : {Buffer{5, -5, 0, 9}, Buffer{1, 2, 3, 4}, Buffer{0, 0, 0, 0}}) ASSERT_TRUE(average.feed(b));
    EXPECT_EQ(std::vector<int16_t>(average.lowest().begin(), average.lowest().end()), (Buffer{0, -5, 0, 0}));
    EXPECT_EQ(std::vector<int16_t>(average.highest().begin(), average.highest().end()), (Buffer{5, 2, 3, 9}))
        << "the first trace has left the mean of two, not the envelope";
    EXPECT_EQ(average.enveloped(), 3u);
    // (4 + 0) / 2 from the last two traces; with the first one's 9 still counted it would be 13 /
    // 3.
    EXPECT_DOUBLE_EQ(average.mean()[3], 2);
    average.restart();
    EXPECT_TRUE(average.mean().empty());
    EXPECT_TRUE(average.highest().empty());
}

// ---- persistence ----

TEST(Persistence, TracesLightTheirCellsAndOldOnesFade)
{
    // Four columns and 16 rows, row 0 at the top. A row spans 65536 / 16 = 4096 codes counted down
    // from 32767, so code 0 is 32767 / 4096 = 7.99 rows down and lands in row 7.
    Persistence p(4, 16);
    EXPECT_EQ(p.row_of(32767), 0u);
    EXPECT_EQ(p.row_of(0), 7u);
    EXPECT_EQ(p.row_of(-32768), 15u);

    p.add(Buffer(4, 0));
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(p.at(7, c), 1.0f) << c;
    EXPECT_EQ(p.at(6, 0), 0.0f);
    EXPECT_DOUBLE_EQ(p.full(), 1);

    // Takes effect at the next add, which fades what is there by the half and then lights its own
    // cells at 1.
    p.set_decay(0.5);
    p.add(Buffer(4, -32768));
    EXPECT_FLOAT_EQ(p.at(7, 2), 0.5f);
    EXPECT_FLOAT_EQ(p.at(15, 2), 1.0f);
    // full() is what a cell crossed by both traces would hold: 1 * 0.5 + 1. Levels are to be read
    // against it, not against 1.
    EXPECT_DOUBLE_EQ(p.full(), 1.5);
    EXPECT_EQ(p.traces(), 2u);
    // the raw cells in their unit give the same
    EXPECT_FLOAT_EQ(static_cast<float>(p.cells()[7 * 4 + 2] * p.scale()), 0.5f);

    p.clear();
    for (const float c : p.cells()) EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(p.full(), 0);
}

TEST(Persistence, ASteepEdgeIsDrawnWholeHalfInEachColumn)
{
    Persistence p(2, 16);
    // The line between the two samples passes mid-scale halfway, in row 7. Column 0 draws the
    // upper half and column 1 the lower, and both light row 7, so the edge has no gap.
    p.add(Buffer{32767, -32768});
    for (std::size_t r = 0; r < 16; ++r) {
        EXPECT_EQ(p.at(r, 0), r <= 7 ? 1.0f : 0.0f) << r;
        EXPECT_EQ(p.at(r, 1), r >= 7 ? 1.0f : 0.0f) << r;
    }
}

// A fast fade folds its growing unit back into the cells every few traces,
// a slow one seldom: either way a cell that every trace crossed holds full().
TEST(Persistence, FadingHoldsItsLevelsOverLongRuns)
{
    for (const double decay : {0.01, 0.5, 0.999, Persistence::kInfinite}) {
        SCOPED_TRACE(decay);
        Persistence p(3, 8);
        p.set_decay(decay);
        p.add(Buffer(3, -32768));  // once, at the bottom, then never again
        for (int k = 0; k < 100000; ++k) p.add(Buffer(3, 32767));
        // A ratio, because full() depends on the decay: about 1.01 at 0.01, 2 at 0.5 and 1000 at
        // 0.999. The top row misses just the first trace, so with no fading at all the ratio is
        // 100000 / 100001, barely inside the tolerance.
        EXPECT_NEAR(p.at(0, 1) / p.full(), 1, 1e-5);
        EXPECT_NEAR(p.at(7, 1), std::pow(decay, 100000), 1e-6);
        // At a decay of 0.01 the unit grows a hundredfold with each trace and would pass the
        // largest double after about 155 traces if it were not folded back.
        EXPECT_TRUE(std::isfinite(p.scale()));
    }
    Persistence p(1, 1);
    // NaN is in the list because it compares false with any bound, so a check written as "too low
    // or too high" would let it through.
    for (const double refused : {0.0, -1.0, 2.0, std::nan("")}) {
        p.set_decay(refused);
        EXPECT_EQ(p.decay(), Persistence::kInfinite) << refused;
    }
}

// ---- spectra ----

Spectrum spectrum_of(std::vector<double> power, Window window = Window::blackman_harris)
{
    Spectrum s;
    // The logarithm of 0 is minus infinity, so an empty bin gets a floor of -200 dB instead.
    for (const double p : power) s.db.push_back(p > 0 ? 10 * std::log10(p) : -200);
    s.power = std::move(power);
    s.bin_hz = 100;
    s.window = window;
    // A transform of n points gives n / 2 + 1 bins, so 5 bins stand for 8 points. The size is
    // taken from s.power because the parameter has been moved from by now.
    s.noise_bandwidth = window_gains(window, 2 * (s.power.size() - 1)).noise_bandwidth;
    return s;
}

TEST(SpectrumAverage, PowerMeanOfTheLastNAndThePeakHeld)
{
    SpectrumAverage average(5);
    average.set_count(3);
    const std::vector<std::vector<double>> spectra = {
        {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {0, 0, 9, 0, 0}, {1, 1, 1, 1, 1}};
    for (const auto &p : spectra) ASSERT_TRUE(average.add(spectrum_of(p)));
    EXPECT_EQ(average.averaged(), 3u);
    // The first spectrum has left the mean of three. Bin 0 is (5 + 0 + 1) / 3 = 2 and bin 2 is (3
    // + 9 + 1) / 3.
    const std::vector<double> mean = {2, 5.0 / 3, 13.0 / 3, 1, 2.0 / 3};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(average.average().power[k], mean[k]) << k;
        // The level comes from the mean power, not from a mean of levels. In bin 0 the latter
        // would be about (7 - 200 + 0) / 3 = -64 dB, where the mean power of 2 gives 3 dB.
        EXPECT_NEAR(average.average().db[k], 10 * std::log10(mean[k]), 1e-12) << k;
    }
    // The hold covers the four spectra added, whatever N is: the 5 in the last bin is from the
    // first one, which the mean has dropped.
    EXPECT_EQ(average.peak_hold().power, (std::vector<double>{5, 4, 9, 4, 5}));
    EXPECT_EQ(average.average().window, Window::blackman_harris);
}

TEST(SpectrumAverage, StartsAgainForAnotherNOrWindowAndRefusesAnotherSize)
{
    SpectrumAverage average(5);
    average.set_count(8);
    ASSERT_TRUE(average.add(spectrum_of({9, 9, 9, 9, 9})));
    // Another window restarts the average inside add, and the spectrum that caused it is kept as
    // the first of the new run. That makes the count 1, where set_count leaves 0.
    ASSERT_TRUE(average.add(spectrum_of({1, 1, 1, 1, 1}, Window::hann)));
    EXPECT_EQ(average.averaged(), 1u);
    EXPECT_DOUBLE_EQ(average.peak_hold().power[0], 1) << "the hold starts again too";
    average.set_count(4);
    EXPECT_EQ(average.averaged(), 0u);
    EXPECT_FALSE(average.add(spectrum_of({1, 2, 3})));
    EXPECT_EQ(average.averaged(), 0u);
    average.set_count(0);
    EXPECT_EQ(average.count(), 1u);
}

TEST(SpectrumAverage, ALoudSpectrumLeavesNoRoundingBehind)
{
    SpectrumAverage average(3);
    average.set_count(4);
    ASSERT_TRUE(average.add(spectrum_of({1, 1, 1})));
    // The loud spectrum leaves the mean of four with the fourth quiet one. In a running sum 1 +
    // 1e-18 is still 1 in a double, so subtracting the 1 later would leave 0 or a residue instead
    // of the quiet levels.
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(average.add(spectrum_of({1e-18, 3e-19, 1e-20})));
    EXPECT_DOUBLE_EQ(average.average().power[0], 1e-18);
    EXPECT_DOUBLE_EQ(average.average().power[1], 3e-19);
    EXPECT_DOUBLE_EQ(average.average().power[2], 1e-20);
}

// Averaging spectra of noise steadies each bin: the spread of the bins'
// levels falls as the square root of N.
TEST(SpectrumAverage, AveragingSteadiesTheNoise)
{
    SpectrumAnalyzer analyzer(512, Window::blackman_harris);
    SpectrumAverage average(257);
    average.set_count(64);
    Spectrum s;
    const auto spread = [](const Spectrum &sp) {
        // Bins 8 to 247 of 257, which leaves out both ends of the spectrum.
        const std::span<const double> p = std::span<const double>(sp.power).subspan(8, 240);
        const double mean = std::accumulate(p.begin(), p.end(), 0.0) / static_cast<double>(p.size());
        double v = 0;
        for (const double x : p) v += (x - mean) * (x - mean);
        // Relative to the mean, so that the figure compares between spectra whatever the noise
        // level.
        return std::sqrt(v / static_cast<double>(p.size())) / mean;
    };
    double single = 0;
    for (uint32_t k = 0; k < 64; ++k) {
        // Each buffer needs its own seed: 64 copies of the same noise would average to themselves
        // and the spread would not fall.
        analyzer.compute(test::make_tone({.amplitude = 0, .noise = 0.1, .seed = 1000 + k}), 51200, s);
        if (k == 0) single = spread(s);
        ASSERT_TRUE(average.add(s));
    }
    EXPECT_NEAR(spread(average.average()) / single, 1.0 / 8, 0.04);
}

}  // namespace
}  // namespace kbx::scope
