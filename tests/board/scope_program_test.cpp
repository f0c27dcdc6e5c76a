/*
 * Runs the scope program directly on a Memory, with no board or host library, and checks the text
 * parsers and arithmetic of its analog inputs. Host and program meet only in memory words: a test
 * writes a mailbox or status word, and the program acts on it when advance() is called with an
 * absolute time in microseconds. A status of 1 marks a full buffer, which stays put until the host
 * writes 2. The parser tests feed tables of accepted and refused texts, the last of them under a
 * locale with a decimal comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "scope_program.h"
#include "support/scratch_dir.h"

namespace kbx::sim {
namespace {

// Nanoseconds between samples at the starting settings: timer period 1, with 10 and 14 as the two
// AIC counters. The settings table below scales the same product, so a timer period of 2 gives
// 44800 ns.
constexpr uint64_t kDefaultPeriodNs = 80 * 2 * 10 * 14;  // 22.4 us

// Two samples share a word, the even one in the lower half and the odd one in the upper: sample 5
// is the upper half of word 2. The cast to int16_t brings back the sign, so 0xFFFF reads as -1.
int16_t sample(const Memory &mem, int n)
{
    const uint32_t w = mem.read(ScopeProgram::kBuffer + static_cast<uint32_t>(n / 2));
    return static_cast<int16_t>(n % 2 ? w >> 16 : w & 0xFFFF);
}

// The program starts in loopback: every receive instant sees the next step
// of the board's sawtooth, so a buffer's samples show where time stood.
TEST(ScopeProgram, BufferWaitsForTheHostAndTimeRunsOnMeanwhile)
{
    Memory mem;
    ScopeProgram p{SignalSpec{}, SignalSpec{}};
    p.start(mem, 0);
    EXPECT_EQ(mem.read(ScopeProgram::kStatus), 2u) << "nothing waits for the host at start";

    // Sample 0 falls at time 0, so the 512th falls 511 periods later, at 11446.4 us. The division
    // drops the fraction and the 1 rounds up to 11447, which makes 11446 the last whole
    // microsecond with a sample missing.
    const uint64_t full_us = (511 * kDefaultPeriodNs) / 1000 + 1;
    p.advance(mem, full_us - 1);
    EXPECT_EQ(mem.read(ScopeProgram::kStatus), 2u) << "one sample short";
    p.advance(mem, full_us);
    ASSERT_EQ(mem.read(ScopeProgram::kStatus), 1u);
    for (int n = 0; n < 512; ++n) ASSERT_EQ(sample(mem, n), sawtooth(static_cast<uint64_t>(n))) << n;

    // The pause is longer than four buffers' worth of samples, yet the full buffer must neither be
    // refilled nor counted again while the status is 1.
    p.advance(mem, 50000);
    EXPECT_EQ(p.buffers_completed(), 1u) << "no refill before the host's 2";
    EXPECT_EQ(sample(mem, 0), sawtooth(0));

    mem.write(ScopeProgram::kStatus, 2);
    // Sampling resumes on the old grid of instants, up to one period (22.4 us) after the 2 is
    // seen; the extra 100 us covers that wait and is far too short for a second buffer.
    p.advance(mem, 50000 + full_us + 100);
    ASSERT_EQ(mem.read(ScopeProgram::kStatus), 1u);
    // 50000000 / 22400 is 2232 and a fraction, so the next instant is number 2233. The sawtooth
    // has gone on stepping during the wait, and the buffer must start at that step, not at step 1
    // or 512.
    const uint64_t first = (50000 * 1000) / kDefaultPeriodNs + 1;  // the first instant after the wait
    for (int n = 0; n < 512; ++n) ASSERT_EQ(sample(mem, n), sawtooth(first + static_cast<uint64_t>(n))) << n;
}

// The first row of numbers is what the host writes, the rest what the program must make of it:
// four counters and the two sample periods in nanoseconds.
struct SettingsCase {
    const char *shows;
    uint32_t word1, word2, control, timer0, timer1;
    uint32_t ta, tb, ra, rb;
    uint64_t tx_ns, rx_ns;
};

TEST(ScopeProgram, TakesTheMailboxWordsInEitherOrder)
{
    // A counter word holds one value times 512 and one times 4, and its low two bits tell which
    // pair it carries: 5 * 512 + 7 * 4 sets ta = 5 and ra = 7, while the words ending in 2 set tb
    // and rb. That is why the order does not matter. In the synchronous row ra and rb would give
    // 22400 ns, but receive follows transmit at 80 * 2 * 5 * 14 = 11200 ns.
    const SettingsCase cases[] = {
        {"TA/RA word first", 5 * 512 + 7 * 4, 20 * 512 + 30 * 4 + 2, 3, 1, 1, 5, 20, 7, 30, 80 * 2 * 5 * 20,
         80 * 2 * 7 * 30},
        {"TB/RB word first", 20 * 512 + 30 * 4 + 2, 5 * 512 + 7 * 4, 3, 1, 1, 5, 20, 7, 30, 80 * 2 * 5 * 20,
         80 * 2 * 7 * 30},
        {"timer 0 clocks transmit, timer 1 receive", 10 * 512 + 10 * 4, 14 * 512 + 14 * 4 + 2, 11, 2, 3, 10, 14, 10, 14,
         2 * kDefaultPeriodNs, 3 * kDefaultPeriodNs},
        {"synchronous: receive at the transmit rate", 5 * 512 + 10 * 4, 14 * 512 + 14 * 4 + 2, 0x23, 1, 1, 5, 14, 10,
         14, 80 * 2 * 5 * 14, 80 * 2 * 5 * 14},
        {"a word that is no control word is ignored", 10 * 512 + 10 * 4, 14 * 512 + 14 * 4 + 2, 0x20, 1, 1, 10, 14, 10,
         14, kDefaultPeriodNs, kDefaultPeriodNs},
    };
    for (const auto &c : cases) {
        Memory mem;
        ScopeProgram p{SignalSpec{}, SignalSpec{}};
        p.start(mem, 0);
        mem.write(ScopeProgram::kAicWord1, c.word1);
        mem.write(ScopeProgram::kAicWord2, c.word2);
        mem.write(ScopeProgram::kAicControl, c.control);
        mem.write(ScopeProgram::kTimer0Period, c.timer0);
        mem.write(ScopeProgram::kTimer1Period, c.timer1);
        // The program is handed the memory only in start() and advance(), so the words take effect
        // here and not when they are written.
        p.advance(mem, 1);
        EXPECT_EQ(p.aic().ta, c.ta) << c.shows;
        EXPECT_EQ(p.aic().tb, c.tb) << c.shows;
        EXPECT_EQ(p.aic().ra, c.ra) << c.shows;
        EXPECT_EQ(p.aic().rb, c.rb) << c.shows;
        EXPECT_EQ(p.transmit_period_ns(), c.tx_ns) << c.shows;
        EXPECT_EQ(p.receive_period_ns(), c.rx_ns) << c.shows;
    }
}

// A timer period of 0 stops reception and shows as a receive period of 0. After the restart a full
// buffer needs 511 periods, 11446.4 us, plus at most one period of waiting: 11000 us is too early
// and 12000 us is enough. Had the stopped second been caught up, some 44600 samples would have
// filled the buffer at once.
TEST(ScopeProgram, StoppedTimerSamplesNothingAndResumesFromNow)
{
    Memory mem;
    ScopeProgram p{SignalSpec{}, SignalSpec{}};
    p.start(mem, 0);
    mem.write(ScopeProgram::kTimer1Period, 0);
    p.advance(mem, 1'000'000);
    EXPECT_EQ(mem.read(ScopeProgram::kStatus), 2u);
    EXPECT_EQ(p.receive_period_ns(), 0u);

    mem.write(ScopeProgram::kTimer1Period, 1);
    p.advance(mem, 1'000'000 + 11'000);
    EXPECT_EQ(mem.read(ScopeProgram::kStatus), 2u) << "not a burst of the samples missed";
    p.advance(mem, 1'000'000 + 12'000);
    EXPECT_EQ(mem.read(ScopeProgram::kStatus), 1u);
}

TEST(AnalogFrontEnd, SignalTexts)
{
    // The Hz suffix marks the frequency, so it may follow the amplitude, as in the triangle row.
    // Bare numbers are the amplitude and then the noise; a noise left out is 0, while an empty
    // text takes everything from the default, its noise of 0.005 included.
    struct {
        const char *text;
        bool ok;
        Waveform kind;
        double frequency, amplitude, noise;
    } cases[] = {
        {"sine:1000Hz:0.5", true, Waveform::Sine, 1000, 0.5, 0},
        {"square:2.5kHz:0.8:0.01", true, Waveform::Square, 2500, 0.8, 0.01},
        {"triangle:0.3:250hz", true, Waveform::Triangle, 250, 0.3, 0},
        {"noise:0.2", true, Waveform::Noise, 1000, 0.2, 0},
        {"", true, Waveform::Sine, 1000, 0.5, 0.005},
        {"saw:100Hz", false, {}, 0, 0, 0},
        {"sine:fastHz", false, {}, 0, 0, 0},
        {"sine:1000Hz:1.5", false, {}, 0, 0, 0},
        {"sine:1:0.5:0.1", false, {}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SignalSpec s;
        std::string error;
        EXPECT_EQ(parse_signal(c.text, kDefaultSignal, s, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_DOUBLE_EQ(s.frequency, c.frequency) << c.text;
        EXPECT_DOUBLE_EQ(s.amplitude, c.amplitude) << c.text;
        EXPECT_DOUBLE_EQ(s.noise, c.noise) << c.text;
    }
}

TEST(AnalogFrontEnd, HarmonicTexts)
{
    // Levels are decibels against the fundamental, turned into 10^(dB / 20): -40 gives 0.01 and
    // -6.0206 gives 0.5. The first entry is the 2nd harmonic, and an empty field, as in ":-20",
    // leaves its harmonic at 0.
    const struct {
        const char *text;
        bool ok;
        std::vector<double> levels;  // amplitude against the fundamental
    } cases[] = {
        {"-40:-50", true, {0.01, std::pow(10.0, -2.5)}},
        {"", true, {}},
        {":-20", true, {0, 0.1}},
        {"0", true, {1}},
        {"-6.0206", true, {0.5}},
        {"-40:loud", false, {}},
        {"+3", false, {}},
        {"3", false, {}},
        {"-201", false, {}},
        {"-40,-50", false, {}},
    };
    for (const auto &c : cases) {
        SignalSpec s;
        std::string error;
        EXPECT_EQ(parse_harmonics(c.text, s, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find("bad level"), std::string::npos) << c.text << ": " << error;
            EXPECT_TRUE(s.harmonics.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(s.harmonics.size(), c.levels.size()) << c.text;
        for (std::size_t k = 0; k < c.levels.size(); ++k) EXPECT_NEAR(s.harmonics[k], c.levels[k], 1e-4) << c.text;
    }
    SignalSpec s;
    std::string error;
    // Builds a text with exactly kMaxHarmonics levels, which must pass; one more must be refused
    // with the limit in the message.
    std::string many = "-60";
    for (std::size_t k = 1; k < kMaxHarmonics; ++k) many += ":-60";
    EXPECT_TRUE(parse_harmonics(many, s, error)) << error;
    EXPECT_FALSE(parse_harmonics(many + ":-60", s, error));
    EXPECT_NE(error.find("more than 64"), std::string::npos) << error;
    // The same level that a sine accepts is refused for another waveform, so the kind must be set
    // before the harmonics are parsed.
    s.kind = Waveform::Square;
    EXPECT_FALSE(parse_harmonics("-40", s, error));
    EXPECT_NE(error.find("only a sine"), std::string::npos) << error;
}

// Each harmonic is a sine at its multiple of the frequency, in phase at
// t = 0, at its level against the fundamental, over the sine without them.
TEST(AnalogFrontEnd, HarmonicsAreSinesAtMultiplesOfTheFrequency)
{
    SignalSpec plain;
    plain.frequency = 1000;
    plain.amplitude = 0.5;
    SignalSpec rich = plain;
    rich.harmonics = {0.01, 0, 0.001};  // the 2nd, no 3rd, the 4th
    // Subtracting the plain source leaves the harmonics alone. Their levels scale with the
    // amplitude: 0.5 * 0.01 puts the 2nd harmonic's peak at 0.005.
    const SignalSource a(plain), b(rich);
    for (const double t : {0.0, 1.3e-4, 2.5e-4, 7.77e-4, 0.0123}) {
        const double x = 2 * std::numbers::pi * 1000 * t;
        EXPECT_NEAR(b.at(t, 0) - a.at(t, 0), 0.5 * (0.01 * std::sin(2 * x) + 0.001 * std::sin(4 * x)), 1e-12) << t;
    }
}

// The window program runs under the user's locale, where the decimal point
// may be a comma; the board's settings must read the same there.
// A locale with a decimal comma, built for the test when none is installed.
bool select_comma_locale(const kbx::test::ScratchDir &dir)
{
    // A locale that can be selected need not have the comma, so the active decimal point is
    // checked each time. On failure a tried locale may still be active, and restoring it is left
    // to the caller.
    auto comma = [] { return *std::localeconv()->decimal_point == ','; };
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name) && comma()) return true;
    // The slash in the path makes localedef write the compiled locale there instead of into the
    // system's archive. The directory's name must equal the name given to setlocale below, since
    // that is what is looked up under LOCPATH.
    const std::string out = (dir.path() / "de_DE.UTF-8").string();
    if (std::system(("localedef -i de_DE -f UTF-8 '" + out + "' >/dev/null 2>&1").c_str()) != 0) return false;
    setenv("LOCPATH", dir.path().c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && comma();
}

TEST(AnalogFrontEnd, SignalTextsReadTheSameUnderADecimalCommaLocale)
{
    const kbx::test::ScratchDir dir;
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    if (!select_comma_locale(dir)) {
        std::setlocale(LC_NUMERIC, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma could be found or built";
    }
    SignalSpec s, fallback;
    std::string error;
    // Both parses run under the comma, but the checks wait until the locale is restored: a failing
    // ASSERT returns at once and would leave the comma to the tests that follow.
    const bool ok = parse_signal("square:2.5kHz:0.8", kDefaultSignal, s, error) &&
                    parse_signal("", kDefaultSignal, fallback, error);
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_TRUE(ok) << error;
    EXPECT_DOUBLE_EQ(s.frequency, 2500);
    EXPECT_DOUBLE_EQ(s.amplitude, 0.8);
    EXPECT_DOUBLE_EQ(fallback.noise, 0.005);
}

TEST(AnalogFrontEnd, GainSaturatesAtTheSixteenBitLimits)
{
    // Full scale is 32768: 0.5 x 2 would be 32768, one too many, and clips to 32767, while -0.5 x
    // 2 is exactly -32768 and fits. 0.1 x 4 gives 13107.2, stored as 13107.
    struct {
        double in;
        int gain;
        int16_t out;
    } cases[] = {{0.5, 1, 16384}, {0.5, 2, 32767},   {-0.5, 2, -32768},
                 {0.3, 4, 32767}, {-1.0, 1, -32768}, {0.1, 4, 13107}};
    for (const auto &c : cases) EXPECT_EQ(amplify(c.in, c.gain), c.out) << c.in << " x" << c.gain;
}

}  // namespace
}  // namespace kbx::sim
