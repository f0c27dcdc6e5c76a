// The spectrum's windows and the figures of merit of a tone, on made-up
// buffers whose harmonics and noise are known.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kbx/analysis.h"
#include "scope/core/tones.h"

namespace kbx::scope {
namespace {

using test::make_tone;
using test::TestTone;

constexpr double kRate = 51200;  // 100 Hz bins for 512 samples
constexpr Window kWindows[] = {Window::rectangular, Window::hann, Window::blackman_harris, Window::flat_top};

TEST(SpectrumWindows, GainsAndScallopingOfEachWindow)
{
    const struct {
        Window window;
        double coherent_gain, noise_bandwidth;
        std::size_t main_lobe;
        double half_bin_db;  // the loss of a tone half way between bins
    } cases[] = {
        {Window::rectangular, 1, 1, 1, -3.92},
        {Window::hann, 0.5, 1.5, 2, -1.42},
        {Window::blackman_harris, 0.35875, 2.004, 4, -0.83},
        {Window::flat_top, 0.21558, 3.770, 5, -0.01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(window_name(c.window));
        const WindowGains g = window_gains(c.window, 512);
        EXPECT_NEAR(g.coherent_gain, c.coherent_gain, 1e-4);
        EXPECT_NEAR(g.noise_bandwidth, c.noise_bandwidth, 1e-3);
        EXPECT_NEAR(g.noise_gain, g.noise_bandwidth * g.coherent_gain * g.coherent_gain, 1e-12);
        EXPECT_EQ(g.main_lobe, c.main_lobe);
        EXPECT_DOUBLE_EQ(window_response(c.window, 512, 0), 1);
        EXPECT_NEAR(20 * std::log10(window_response(c.window, 512, 0.5)), c.half_bin_db, 0.005);
        // the response is zero at the main lobe's edge and beyond, on bins' centres
        EXPECT_NEAR(window_response(c.window, 512, static_cast<double>(c.main_lobe)), 0, 1e-12);
        EXPECT_NEAR(window_response(c.window, 512, -0.5), window_response(c.window, 512, 0.5), 1e-15);

        Window back{};
        ASSERT_TRUE(parse_window(window_name(c.window), back));
        EXPECT_EQ(back, c.window);
    }
    Window w = Window::flat_top;
    EXPECT_FALSE(parse_window("hanning", w));
    EXPECT_EQ(w, Window::flat_top) << "a refused name leaves the window alone";
}

// A half-scale tone swept across a bin: every window reads -6.02 dBFS at its
// interpolated peak, and each but the rectangular one in its summed power too.
TEST(SpectrumWindows, ToneLevelIsRightWhereverItFallsForEveryWindow)
{
    const double level = 20 * std::log10(0.5);
    for (const Window window : kWindows) {
        SpectrumAnalyzer analyzer(512, window);
        Spectrum s;
        for (int step = 0; step <= 10; ++step) {
            const double cycles = 40 + step / 10.0;
            SCOPED_TRACE(std::string(window_name(window)) + " at bin " + std::to_string(cycles));
            analyzer.compute(make_tone({.cycles = cycles}), kRate, s);
            EXPECT_EQ(s.window, window);
            EXPECT_NEAR(s.peak_db, level, 0.02);
            EXPECT_NEAR(s.peak_hz, cycles * 100, window == Window::flat_top ? 20 : 2);
            const auto f = figures_of_merit(s);
            ASSERT_TRUE(f.has_value());
            if (window != Window::rectangular || step == 0 || step == 10) {
                EXPECT_NEAR(f->fundamental_db, level, 0.02);
            }
        }
    }
}

TEST(SpectrumWindows, HannIsTheDefaultAndAChangeOfWindowComesBack)
{
    const std::vector<int16_t> b = make_tone({.cycles = 33.7, .noise = 0.01});
    SpectrumAnalyzer plain(512), hann(512, Window::hann);
    EXPECT_EQ(plain.window(), Window::hann);
    Spectrum a, h;
    plain.compute(b, kRate, a);
    hann.compute(b, kRate, h);
    EXPECT_EQ(a.db, h.db);
    hann.set_window(Window::blackman_harris);
    hann.compute(b, kRate, h);
    EXPECT_NE(a.db, h.db);
    EXPECT_NEAR(h.noise_bandwidth, 2.004, 1e-3);
    hann.set_window(Window::hann);
    hann.compute(b, kRate, h);
    EXPECT_EQ(a.db, h.db);
    EXPECT_EQ(a.power.size(), a.db.size());
    for (std::size_t k = 0; k < a.db.size(); ++k)
        EXPECT_NEAR(a.db[k], std::max(10 * std::log10(a.power[k]), -200.0), 1e-9);
}

// Tones whose distortion and noise are known, through Blackman-Harris.
TEST(FiguresOfMerit, DistortionAndNoiseOfKnownTones)
{
    const auto db_sum = [](std::initializer_list<double> dbc) {
        double p = 0;
        for (const double d : dbc) p += std::pow(10.0, d / 10);
        return 10 * std::log10(p);
    };
    const struct {
        const char *shows;
        TestTone tone;
        double thd_db;
        int harmonics;
        double snr_db;  // NAN: not looked at
        double sfdr_db;
    } cases[] = {
        {"2nd at -40 and 3rd at -50 dBc",
         {.harmonics_dbc = {-40, -50}, .noise = 0.001},
         db_sum({-40, -50}),
         5,
         test::uniform_noise_snr_db(0.5, 0.001),
         40},
        {"a low tone whose harmonics crowd its bins", {.cycles = 6.3, .harmonics_dbc = {-40}}, -40, 8, NAN, 40},
        // (their aliases are spurs: the 8th and 9th meet by bin 30, above -40 dBc)
        {"harmonics past Nyquist are not summed",
         {.cycles = 60.2, .harmonics_dbc = {-40, -40, -40, -40, -40, -40, -40, -40}},
         db_sum({-40, -40, -40}),
         3,
         NAN,
         NAN},
        {"noise alone",
         {.cycles = 71.45, .noise = 0.01, .seed = 7},
         NAN,
         2,
         test::uniform_noise_snr_db(0.5, 0.01),
         NAN},
    };
    SpectrumAnalyzer analyzer(512, Window::blackman_harris);
    Spectrum s;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shows);
        analyzer.compute(make_tone(c.tone), kRate, s);
        const auto f = figures_of_merit(s);
        ASSERT_TRUE(f.has_value());
        EXPECT_NEAR(f->fundamental_hz, c.tone.cycles * 100, 1);
        EXPECT_EQ(f->harmonics, c.harmonics);
        if (!std::isnan(c.thd_db)) {
            EXPECT_NEAR(f->thd_db, c.thd_db, 0.2);
        }
        if (!std::isnan(c.snr_db)) {
            EXPECT_NEAR(f->snr_db, c.snr_db, 1);
        }
        if (!std::isnan(c.sfdr_db)) {
            EXPECT_NEAR(f->sfdr_db, c.sfdr_db, 0.2);
        }
        // SINAD is the signal against all the rest; THD+N its inverse
        const double rest = std::pow(10.0, f->thd_db / 10) + std::pow(10.0, -f->snr_db / 10);
        EXPECT_NEAR(f->sinad_db, -10 * std::log10(rest), 1e-9);
        EXPECT_DOUBLE_EQ(f->thdn_db, -f->sinad_db);
        EXPECT_DOUBLE_EQ(f->enob, (f->sinad_db - 1.76) / 6.02);
    }
}

// The reason the figures' window is not Hann: its side lobes reach far past
// its main lobe, and a tone between bins leaks into every noise bin.
TEST(FiguresOfMerit, OnlyLowSideLobesGiveTheNoiseOfATone)
{
    const TestTone tone{.cycles = 71.45, .noise = 0.001};
    const double expected = test::uniform_noise_snr_db(0.5, 0.001);
    for (const Window window : kWindows) {
        SCOPED_TRACE(window_name(window));
        SpectrumAnalyzer analyzer(512, window);
        Spectrum s;
        analyzer.compute(make_tone(tone), kRate, s);
        const auto f = figures_of_merit(s);
        ASSERT_TRUE(f.has_value());
        if (window == Window::blackman_harris || window == Window::flat_top) {
            EXPECT_NEAR(f->snr_db, expected, 1);
        } else {
            EXPECT_LT(f->snr_db, expected - 20);
        }
    }
}

TEST(FiguresOfMerit, NoneWithoutATone)
{
    SpectrumAnalyzer analyzer(512, Window::blackman_harris);
    Spectrum s;
    analyzer.compute(std::vector<int16_t>(512, 0), kRate, s);
    EXPECT_FALSE(figures_of_merit(s).has_value()) << "silence";

    SpectrumAnalyzer tiny(8, Window::blackman_harris);
    tiny.compute(make_tone({.cycles = 1.3, .n = 8}), kRate, s);
    EXPECT_FALSE(figures_of_merit(s).has_value()) << "8 samples hold no bin beyond the window's reach of 0 Hz";

    Spectrum drawn;  // a spectrum with levels but no powers, as an old caller might make
    drawn.db.assign(257, -50);
    drawn.bin_hz = 100;
    EXPECT_FALSE(figures_of_merit(drawn).has_value());
}

}  // namespace
}  // namespace kbx::scope
