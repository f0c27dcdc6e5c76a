/*
 * Runs the scope library end to end on a simulated board and judges the samples that come back. A
 * test calls start() to bring the scope up, push() to send settings and drop one buffer, then
 * capture() to fill the shared buffer. The expected sawtooth step, frequency or peak level follows
 * from the settings and the input signal. The last two tests skip start(), because they need
 * Start_Scope to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "scope/core/scope_session.h"

namespace kbx::test {
namespace {

// Start-up and polls on a simulated board whose clock the test drives.
class ScopeOnBoard : public ScopeSession {
protected:
    void start(const std::string &settings)
    {
        use_images();
        make_board("clock=manual" + (settings.empty() ? "" : "," + settings));
        board().set_log(false);
        ASSERT_TRUE(Start_Scope());
        ASSERT_TRUE(reports.empty());
    }

    // Polls as the view's timer would, 5 ms of board time between polls.
    bool capture()
    {
        // No other line here moves the manual clock, so a busy target gets its board time from the
        // advance below. The bound is 400 x 5 ms = 2 s; a default buffer, 512 samples at about
        // 44.6 kHz, takes some 11.5 ms, so a few polls.
        for (int i = 0; i < 400; ++i) {
            const int r = Poll_Capture(buffer, 512);
            if (r == 0) return true;
            if (r < 0) return false;
            board().advance(5000);
        }
        return false;
    }

    // Pushes the settings, then drops the buffer the push may have split.
    void push(const AIC_SETTINGS &s)
    {
        // Send_Settings works on the global and may clamp it; s keeps the caller's values, so
        // rates computed from s hold only for counters within range.
        AIC_CFG = s;
        Send_Settings();
        ASSERT_TRUE(reports.empty());
        ASSERT_TRUE(capture());
    }

    int16_t buffer[512] = {};
};

double receive_rate(const AIC_SETTINGS &s)
{
    if (s.Control & 0x20) return s.SampleRate();
    // Defaults RA 10, RB 14, period 1: 280 x 80 ns = 22.4 us a sample, about 44643 Hz.
    return 1.0 / ((2.0 * s.RA * s.RB) * (s.TimerPeriod * 8e-8));
}

// The frequency of the strongest bin of the buffer's spectrum.
double dominant_frequency(const int16_t *x, double rate)
{
    int best = 1;
    // Below any power, so even an all-zero buffer settles on bin 1.
    double best_power = -1;
    for (int k = 1; k < 256; ++k) {
        std::complex<double> sum;
        for (int n = 0; n < 512; ++n) sum += double(x[n]) * std::polar(1.0, -2 * std::numbers::pi * k * n / 512);
        if (std::norm(sum) > best_power) {
            best_power = std::norm(sum);
            best = k;
        }
    }
    // Bins are rate / 512 apart. At 44643 Hz that is 87.2 Hz, so 1000 Hz falls at 11.47 and bin 11
    // reads 959 Hz, which is why the caller allows an error of one bin.
    return best * rate / 512;
}

TEST_F(ScopeOnBoard, StartUpRunsTheProgramAndLoopbackShowsTheSawtooth)
{
    start("");
    EXPECT_EQ(AIC_CFG.Control, 11);
    struct {
        const char *shows;
        int32_t ta;
        // step x ramp is 65536, one full turn of a 16-bit sample.
        int step, ramp;
    } cases[] = {
        {"defaults: one step of the ramp per sample", 10, 1024, 64},
        {"TA 5: transmit twice as fast, two steps per sample", 5, 2048, 32},
    };
    for (const auto &c : cases) {
        AIC_SETTINGS s;
        s.SetDefaults();
        s.TA = c.ta;
        push(s);
        ASSERT_TRUE(capture()) << c.shows;
        int wraps = 0;
        for (int n = 1; n < 512; ++n) {
            const int d = buffer[n] - buffer[n - 1];
            if (d < 0) {
                ++wraps;
                // The difference is taken in int, so a wrap shows as 1024 - 65536 = -64512 rather
                // than as another step.
                EXPECT_EQ(d, c.step - 65536) << c.shows << " at " << n;
            } else {
                EXPECT_EQ(d, c.step) << c.shows << " at " << n;
            }
        }
        // 512 samples have 511 gaps, so a 64-sample ramp wraps 7 or 8 times, depending on where
        // the buffer starts.
        EXPECT_GE(wraps, 512 / c.ramp - 1) << c.shows;
        EXPECT_LE(wraps, 512 / c.ramp) << c.shows;
    }
}

struct RateCase {
    const char *shows;
    const char *signal;
    double frequency;
    int32_t ta, tb, ra, rb, period, control;
};

TEST_F(ScopeOnBoard, InputFrequencyFollowsTheReceiveRate)
{
    // The inputs differ in frequency, so the measured value also tells which one was sampled.
    start("signal=sine:1000Hz:0.5:0.01,aux=triangle:250Hz:0.5");
    const RateCase cases[] = {
        {"defaults, loopback off", "main", 1000, 10, 14, 10, 14, 1, 3},
        {"RA 5 doubles the rate", "main", 1000, 10, 14, 5, 14, 1, 3},
        {"timer period 2 halves it", "main", 1000, 10, 14, 10, 14, 2, 3},
        {"RB 40 slows it", "main", 1000, 10, 14, 10, 40, 1, 3},
        {"transmit counters play no part", "main", 1000, 5, 7, 10, 14, 1, 3},
        {"synchronous: the transmit rate", "main", 1000, 10, 40, 3, 2, 1, 3 | 0x20},
        {"AUX IN: the aux triangle", "aux", 250, 10, 14, 10, 14, 4, 3 | 0x10},
    };
    for (const auto &c : cases) {
        // Control comes before the period here, the reverse of the table's order.
        AIC_SETTINGS s{c.ta, c.tb, c.ra, c.rb, c.control, c.period};
        push(s);
        ASSERT_TRUE(capture()) << c.shows;
        const double rate = receive_rate(s);
        EXPECT_NEAR(dominant_frequency(buffer, rate), c.frequency, rate / 512) << c.shows << " at " << rate << " Hz";
    }
}

struct LevelCase {
    const char *shows;
    int gain;
    bool filter;
    double low, high;  // the buffer's peak, as a fraction of full scale
};

TEST_F(ScopeOnBoard, GainAndFilterShapeTheLevel)
{
    struct {
        const char *signal;
        LevelCase c;
    } cases[] = {
        {"sine:500Hz:0.9", {"1X: the input as it is", 1, false, 0.89, 0.91}},
        {"sine:500Hz:0.9", {"2X saturates", 2, false, 1.0, 1.0}},
        {"sine:500Hz:0.2", {"4X below full scale", 4, false, 0.79, 0.81}},
        {"sine:500Hz:0.9", {"4X saturates", 4, false, 1.0, 1.0}},
        {"sine:1000Hz:0.5", {"filter passes the band", 1, true, 0.45, 0.55}},
        {"sine:8000Hz:0.5", {"filter stops above it", 1, true, 0.0, 0.12}},
        {"sine:8000Hz:0.5", {"without filter 8 kHz passes", 1, false, 0.49, 0.51}},
        {"sine:60Hz:0.5", {"filter stops below it", 1, true, 0.0, 0.1}},
    };
    for (const auto &[signal, c] : cases) {
        SCOPED_TRACE(c.shows);
        // The signal is chosen when the board is made, so each case starts afresh; old reports
        // must go because start() asserts there are none.
        reset_scope_state();
        reports.clear();
        start(std::string("signal=") + signal);
        AIC_SETTINGS s;
        s.SetDefaults();
        s.Control = 3 | (c.filter ? 4 : 0);
        s.SetGain(c.gain);
        push(s);
        ASSERT_TRUE(capture());
        int peak = 0;
        // In int, -32768 has the magnitude 32768, so a clipped buffer peaks at exactly 1.0.
        for (int16_t v : buffer) peak = std::max(peak, std::abs(int{v}));
        EXPECT_GE(peak / 32768.0, c.low - 1e-4);
        EXPECT_LE(peak / 32768.0, c.high + 1e-4);
        // The peak shows one side only; saturation must reach both limits.
        if (c.high == 1.0) {
            EXPECT_EQ(*std::max_element(std::begin(buffer), std::end(buffer)), 32767);
            EXPECT_EQ(*std::min_element(std::begin(buffer), std::end(buffer)), -32768);
        }
    }
}

TEST_F(ScopeOnBoard, MissingScopeImageIsReportedOnce)
{
    use_images();
    std::filesystem::remove("KBXTRM.KBX");
    make_board("clock=manual");
    EXPECT_FALSE(Start_Scope());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, FILE_NOT_FOUND);
    EXPECT_EQ(reports[0].text, Error_Strg(FILE_NOT_FOUND));
}

TEST_F(ScopeOnBoard, NoBoardIsReportedOnce)
{
    use_images();
    MAX_WAIT = 1000;
    kbx_set_port_io(nullptr);
    // A value other than the default, to show that a failed start still resets the settings.
    AIC_CFG.TA = 3;
    EXPECT_FALSE(Start_Scope());
    EXPECT_EQ(AIC_CFG.TA, 10) << "settings back to their defaults";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, EXTMSG_FAIL);
    EXPECT_NE(reports[0].text.find("HPACK"), std::string::npos) << reports[0].text;
}

}  // namespace
}  // namespace kbx::test
