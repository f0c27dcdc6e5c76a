/*
 * Pins down how the settings record becomes the two AIC words, the control bits and the sample
 * rate. Most tests walk a table, build a fresh record per row and compare both the result and the
 * record afterwards. The record matters because encoding is not a pure read: each word method
 * clamps its own counter pair in place. The sample rate uses the counters as they stand, so it can
 * differ before and after an encoding.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kbx/scope_core.h"

namespace {

// The arguments follow the record's order, both T counters before both R counters, so a TA/RA pair
// goes in as the first and third. The default control and period equal the loaded ones.
AIC_SETTINGS settings(int32_t ta, int32_t tb, int32_t ra, int32_t rb, int32_t control = 11, int32_t period = 1)
{
    return AIC_SETTINGS{ta, tb, ra, rb, control, period};
}

TEST(AicSettings, DefaultsAtLoadAndAfterSetDefaults)
{
    // Starting from zeros shows that SetDefaults writes every field, since none of the expected
    // values is 0.
    AIC_SETTINGS reset = settings(0, 0, 0, 0, 0, 0);
    reset.SetDefaults();
    // each case runs in its own process, so AIC_CFG is as the program loaded it
    for (AIC_SETTINGS s : {AIC_CFG, reset}) {
        EXPECT_EQ(s.TA, 10);
        EXPECT_EQ(s.TB, 14);
        EXPECT_EQ(s.RA, 10);
        EXPECT_EQ(s.RB, 14);
        EXPECT_EQ(s.Control, 11);
        EXPECT_EQ(s.TimerPeriod, 1);
        // The loop variable is a copy, so any clamping by these calls cannot reach AIC_CFG.
        EXPECT_EQ(s.PrimaryWord(), 10u * 512 + 10 * 4);
        EXPECT_EQ(s.SecondaryWord(), 14u * 512 + 14 * 4 + 2);
    }
}

struct WordCase {
    const char *shows;
    int32_t a, b;  // TA, RA for the primary word; TB, RB for the secondary
    uint32_t word;
    int32_t a_after, b_after;  // the record after the encoding
};

// TA and RA are limited to 3..31 before they are packed: 0 and 40 become 3 and 31, giving 1536 +
// 124 = 1660. Clamping first keeps a negative or huge value out of the neighbouring bits.
TEST(AicSettings, PrimaryWordClampsTaRaIntoTheRecord)
{
    const WordCase cases[] = {
        {"inside the limits", 10, 10, 10 * 512 + 10 * 4, 10, 10},
        {"below and above", 0, 40, 3 * 512 + 31 * 4, 3, 31},
        {"limits themselves", 3, 31, 3 * 512 + 31 * 4, 3, 31},
        {"negative and huge", -5, 1 << 30, 3 * 512 + 31 * 4, 3, 31},
    };
    for (const auto &c : cases) {
        AIC_SETTINGS s = settings(c.a, 14, c.b, 14);
        EXPECT_EQ(s.PrimaryWord(), c.word) << c.shows;
        EXPECT_EQ(s.TA, c.a_after) << c.shows;
        EXPECT_EQ(s.RA, c.b_after) << c.shows;
        EXPECT_EQ(s.TB, 14) << c.shows;
        EXPECT_EQ(s.RB, 14) << c.shows;
    }
}

// TB and RB have the wider range 2..63, and this word always carries an extra 2: 63 and 12 give
// 32256 + 48 + 2 = 32306.
TEST(AicSettings, SecondaryWordClampsTbRbIntoTheRecord)
{
    const WordCase cases[] = {
        {"below and above", 1, 64, 2 * 512 + 63 * 4 + 2, 2, 63},
        {"top counter", 63, 12, 63 * 512 + 12 * 4 + 2, 63, 12},
        {"limits themselves", 2, 2, 2 * 512 + 2 * 4 + 2, 2, 2},
    };
    for (const auto &c : cases) {
        // TA 40 and RA 0 are outside their own limits on purpose, so clamping the wrong pair would
        // show.
        AIC_SETTINGS s = settings(40, c.a, 0, c.b);
        EXPECT_EQ(s.SecondaryWord(), c.word) << c.shows;
        EXPECT_EQ(s.TB, c.a_after) << c.shows;
        EXPECT_EQ(s.RB, c.b_after) << c.shows;
        EXPECT_EQ(s.TA, 40) << c.shows << ": the other pair stays unclamped";
        EXPECT_EQ(s.RA, 0) << c.shows;
    }
}

// SetGain only adds bits: 2X on 139 gives 139 + 64 = 203, which has both gain bits and reads as
// 1X. Asking for 1X does not lower a gain already set.
TEST(AicSettings, GainAndSetGain)
{
    struct {
        const char *shows;
        int32_t control;
        int set;
        int32_t after;
        int gain_after;
    } cases[] = {
        {"1X changes nothing", 11, 1, 11, 1},
        {"3 is not a gain", 11, 3, 11, 1},
        {"2X sets bit 6", 11, 2, 75, 2},
        {"4X sets bit 7", 11, 4, 139, 4},
        {"gain bits are not cleared first: 2X on 4X reads as 1X", 139, 2, 203, 1},
        {"bits 6 and 7 both set read as 1X", 0xCB, 1, 0xCB, 1},
    };
    for (const auto &c : cases) {
        AIC_SETTINGS s = settings(10, 14, 10, 14, c.control);
        s.SetGain(c.set);
        EXPECT_EQ(s.Control, c.after) << c.shows;
        EXPECT_EQ(s.Gain(), c.gain_after) << c.shows;
    }
}

// Loopback is bit 3. Switching it off also drops everything above bit 7: 0x70B keeps 0x0B, then
// loses 8 and ends as 3.
TEST(AicSettings, SetLoopback)
{
    struct {
        const char *shows;
        int32_t control;
        int flag;
        int32_t after;
    } cases[] = {
        {"off on the default", 11, 0, 3},           {"on again", 3, 1, 11},
        {"any non-zero flag is on", 3, 7, 11},      {"bits above 7 are cleared", 0x70B, 0, 3},
        {"the other low bits stay", 0xFF, 0, 0xF7},
    };
    for (const auto &c : cases) {
        AIC_SETTINGS s = settings(10, 14, 10, 14, c.control);
        s.SetLoopback(c.flag);
        EXPECT_EQ(s.Control, c.after) << c.shows;
        // The getter gives 1 rather than the bit's value 8 or the flag passed in, such as 7.
        EXPECT_EQ(s.Loopback(), c.flag ? 1 : 0) << c.shows;
    }
}

// The rate is 1 / (2 * TA * TB * period * 80 ns); with TA 3 and TB 12 a sample takes 5.76 us,
// about 173.6 kHz.
TEST(AicSettings, SampleRateFromTransmitCountersAndTimerPeriod)
{
    struct {
        const char *shows;
        AIC_SETTINGS s;
        double rate;
    } cases[] = {
        {"defaults", settings(10, 14, 3, 3), 1.0 / (2 * 10 * 14 * 8e-8)},
        {"TA 3, TB 12", settings(3, 12, 31, 63), 1.0 / (2 * 3 * 12 * 8e-8)},
        {"timer period 5", settings(10, 14, 10, 14, 11, 5), 1.0 / (5 * 8e-8 * 2 * 10 * 14)},
        {"receive counters play no part", settings(10, 14, 31, 63), 1.0 / (2 * 10 * 14 * 8e-8)},
    };
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(c.s.SampleRate(), c.rate) << c.shows;

    // A zero factor is not clamped or rejected: the floating-point division yields infinity, which
    // a caller must expect from a record not yet encoded.
    EXPECT_TRUE(std::isinf(settings(10, 14, 10, 14, 11, 0).SampleRate())) << "period 0";
    EXPECT_TRUE(std::isinf(settings(0, 14, 10, 14).SampleRate())) << "unclamped counter 0";
}

}  // namespace
