// The analysis on buffers the simulated board captures, with the scope
// program running on a clock the test drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "kbx/analysis.h"
#include "scope/core/scope_session.h"

namespace kbx::test {
namespace {

using scope::Measurements;

constexpr double kFullScale = 32768;  // codes of a full-scale peak

class AnalysisOnBoard : public ScopeSession {
protected:
    // The scope on the board's main input, loopback off, the other
    // settings at their defaults.
    void start(const std::string &signal)
    {
        use_images();
        make_board("clock=manual,signal=" + signal);
        board().set_log(false);
        ASSERT_TRUE(Start_Scope());
        AIC_CFG.SetLoopback(0);
        Send_Settings();
        ASSERT_TRUE(reports.empty());
        ASSERT_TRUE(capture()) << "the buffer the push may have split";
        rate = scope::adc_rate(AIC_CFG);
    }

    // Polls as the view's timer would, 5 ms of board time between polls.
    bool capture(uint64_t wait_us = 5000)
    {
        for (int i = 0; i < 400; ++i) {
            const int r = Poll_Capture(buffer.data(), static_cast<int>(buffer.size()));
            if (r == 0) return true;
            if (r < 0) return false;
            board().advance(wait_us);
        }
        return false;
    }

    std::vector<int16_t> buffer = std::vector<int16_t>(512);
    double rate = 0;
};

TEST_F(AnalysisOnBoard, DefaultSineMeasuresItsFrequencyAndLevel)
{
    start("sine:1kHz:0.5:0.005");
    EXPECT_NEAR(rate, 1e9 / 22400, 1e-6);
    scope::SpectrumAnalyzer analyzer(buffer.size());
    scope::Spectrum spectrum;
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(capture());
        const Measurements m = scope::measure(buffer, rate);
        ASSERT_TRUE(m.frequency.has_value()) << n;
        EXPECT_NEAR(*m.frequency, 1000, 2) << n;
        // peak-to-peak against the full range of 65536 codes
        EXPECT_NEAR(m.peak_to_peak / (2 * kFullScale), 0.5, 0.01) << n;
        EXPECT_NEAR(m.ac_rms / kFullScale, 0.5 / std::sqrt(2.0), 0.005) << n;
        EXPECT_NEAR(*m.duty_cycle, 0.5, 0.02) << n;

        analyzer.compute(buffer, rate, spectrum);
        EXPECT_NEAR(spectrum.peak_hz, 1000, spectrum.bin_hz) << n;
        EXPECT_NEAR(spectrum.peak_db, -6.02, 0.1) << n;
    }
}

TEST_F(AnalysisOnBoard, SquareHasHalfDutyCycle)
{
    start("square:440Hz:0.8:0.005");
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(capture());
        const Measurements m = scope::measure(buffer, rate);
        ASSERT_TRUE(m.duty_cycle.has_value()) << n;
        EXPECT_NEAR(*m.duty_cycle, 0.5, 0.005) << n;
        ASSERT_TRUE(m.frequency.has_value()) << n;
        EXPECT_NEAR(*m.frequency, 440, 0.9) << n;
    }
}

// A triggered trace at whole samples of time from its crossing, from the
// first sample after the crossing: its samples moved left by the lag.
std::vector<double> on_crossing_time(std::span<const int16_t> shown, std::size_t pre, double lag)
{
    std::vector<double> out;
    for (std::size_t i = pre; i < shown.size(); ++i) out.push_back(shown[i] - lag * (shown[i] - shown[i - 1]));
    return out;
}

// RMS of the difference over the samples both traces have, in full scale.
template <typename A, typename B> double rms_difference(const A &a, const B &b)
{
    const std::size_t n = std::min(std::size(a), std::size(b));
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(n)) / kFullScale;
}

TEST_F(AnalysisOnBoard, TriggeredBuffersAgreeAndFreeRunningOnesDoNot)
{
    start("sine:1kHz:0.5:0.005");
    const scope::TriggerSpec spec{scope::Slope::rising, 0, 1000, 100};
    scope::Trigger trigger(spec, scope::TriggerMode::normal);
    std::vector<std::vector<int16_t>> raw;
    std::vector<std::vector<double>> triggered;
    for (int n = 0; n < 20; ++n) {
        // a host's timer is no whole number of the signal's periods
        ASSERT_TRUE(capture(4321));
        const auto shown = trigger.feed(buffer);
        ASSERT_TRUE(shown.triggered) << n;
        ASSERT_GE(shown.samples.size(), buffer.size() - 45) << "the crossing lies within a period of pre";
        raw.push_back(buffer);
        const double lag = scope::trigger_lag(shown.samples, spec.pre, spec);
        triggered.push_back(on_crossing_time(shown.samples, spec.pre, lag));
    }
    // every pair: the noise alone differs by 0.4 % of full scale
    double worst = 0;
    int pairs = 0, raw_agree = 0;
    for (std::size_t i = 0; i < raw.size(); ++i)
        for (std::size_t j = i + 1; j < raw.size(); ++j) {
            ++pairs;
            worst = std::max(worst, rms_difference(triggered[i], triggered[j]));
            raw_agree += rms_difference(raw[i], raw[j]) < 0.02;
        }
    EXPECT_LT(worst, 0.02);
    EXPECT_LT(raw_agree, pairs / 10) << "of " << pairs << " pairs of free-running buffers agree";
}

}  // namespace
}  // namespace kbx::test
