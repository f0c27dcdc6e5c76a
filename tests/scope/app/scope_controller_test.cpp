// The window's decisions without a widget: what is shown of each buffer with
// the trigger off and in each mode, when Single freezes, what is measured,
// and the label texts for known settings.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "resources.h"
#include "scope_controller.h"

namespace {

namespace scope = kbx::scope;

constexpr double kRate = 1.0 / (2 * 10 * 14 * 8e-8);  // the default settings' 44642.9 Hz

// A 1 kHz sine at half scale, starting at `phase` (radians).
std::vector<int16_t> sine(double phase, double amplitude = 16000)
{
    std::vector<int16_t> s(scope::kBufferSamples);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / kRate + phase)));
    return s;
}

TriggerSettings trigger(scope::TriggerMode mode, int32_t level = 0)
{
    TriggerSettings t;
    t.on = true;
    t.mode = mode;
    t.level = level;
    return t;
}

TEST(TriggerChoices, OneTableForTheDialogAndTheKeptSettings)
{
    // the dialog's list, in the table's order
    const res::Control *list = res::find_control(res::trigger_setup(), res::IDC_TRIGGER_MODE);
    ASSERT_NE(list, nullptr);
    std::string names;
    for (const TriggerChoice &c : kTriggerChoices) names += (names.empty() ? "" : "\n") + std::string(c.name);
    EXPECT_EQ(names, list->text);

    for (int i = 0; i < static_cast<int>(std::size(kTriggerChoices)); ++i) {
        const TriggerSettings s = with_trigger_choice({}, i);
        EXPECT_EQ(trigger_choice(s), i) << kTriggerChoices[i].name;
        EXPECT_EQ(stored_trigger_mode(stored_trigger_number(s.mode)), s.mode) << kTriggerChoices[i].name;
    }
    // the numbers earlier runs wrote stay theirs
    EXPECT_EQ(stored_trigger_mode(0), scope::TriggerMode::automatic);
    EXPECT_EQ(stored_trigger_mode(1), scope::TriggerMode::normal);
    EXPECT_EQ(stored_trigger_mode(2), scope::TriggerMode::single);
    EXPECT_EQ(stored_trigger_mode(7), scope::TriggerMode::automatic) << "an unknown number";
    EXPECT_FALSE(with_trigger_choice(trigger(scope::TriggerMode::normal), 9).on) << "a list index out of the table";
}

TEST(ScopeController, FreeRunShowsTheBufferItself)
{
    ScopeController c;
    const std::vector<int16_t> b = sine(0.3);
    const ScopeController::Shown shown = c.Take(b, kRate);
    EXPECT_EQ(shown.trace.data(), b.data());
    EXPECT_EQ(shown.trace.size(), b.size());
    EXPECT_FALSE(shown.triggerSample);
    EXPECT_FALSE(shown.freeze);
}

TEST(ScopeController, TheTriggerPutsTheCrossingOneDivisionIn)
{
    ScopeController c;
    c.SetTrigger(trigger(scope::TriggerMode::automatic));
    for (double phase : {0.3, 1.7, 4.0}) {
        const std::vector<int16_t> b = sine(phase);
        const ScopeController::Shown shown = c.Take(b, kRate);
        ASSERT_GT(shown.trace.size(), ScopeController::kPreTrigger);
        EXPECT_NE(shown.trace.data(), b.data()) << "an aligned copy";
        ASSERT_EQ(shown.triggerSample, double(ScopeController::kPreTrigger));
        const size_t at = ScopeController::kPreTrigger;
        EXPECT_LT(shown.trace[at - 1], 0) << phase;
        EXPECT_GE(shown.trace[at], 0) << phase;
    }
}

TEST(ScopeController, NormalKeepsTheLastTriggeredTraceAndAutoRunsFree)
{
    ScopeController c;
    const std::vector<int16_t> quiet(scope::kBufferSamples, 100);  // never crosses 5000
    const std::vector<int16_t> b = sine(0.5);

    c.SetTrigger(trigger(scope::TriggerMode::normal, 5000));
    EXPECT_TRUE(c.Take(quiet, kRate).trace.empty()) << "nothing triggered yet";
    const std::span<const int16_t> triggered = c.Take(b, kRate).trace;
    const std::vector<int16_t> first(triggered.begin(), triggered.end());
    ASSERT_FALSE(first.empty());
    const ScopeController::Shown kept = c.Take(quiet, kRate);
    EXPECT_EQ(std::vector<int16_t>(kept.trace.begin(), kept.trace.end()), first);

    c.SetTrigger(trigger(scope::TriggerMode::automatic, 5000));
    EXPECT_EQ(c.Take(quiet, kRate).trace.size(), quiet.size()) << "auto shows what came";
}

TEST(ScopeController, SingleFreezesOnItsOneBufferUntilResumed)
{
    ScopeController c;
    c.SetTrigger(trigger(scope::TriggerMode::single));
    const ScopeController::Shown shown = c.Take(sine(0.2), kRate);
    EXPECT_TRUE(shown.freeze);
    const std::vector<int16_t> one(shown.trace.begin(), shown.trace.end());
    c.Freeze();
    const ScopeController::Shown later = c.Take(sine(2.2), kRate);
    EXPECT_FALSE(later.freeze) << "frozen already";
    EXPECT_EQ(std::vector<int16_t>(later.trace.begin(), later.trace.end()), one) << "the stopped trace stays";

    c.Resume();
    EXPECT_TRUE(c.Running());
    const ScopeController::Shown again = c.Take(sine(2.2), kRate);
    EXPECT_TRUE(again.freeze) << "armed again";
    EXPECT_NE(std::vector<int16_t>(again.trace.begin(), again.trace.end()), one);
}

TEST(ScopeController, MeasuresOnlyWhileShownAndAtOnceWhenTurnedOn)
{
    ScopeController c;
    const std::vector<int16_t> b = sine(0.4);
    c.Take(b, kRate);
    EXPECT_FALSE(c.LastMeasurements().frequency);
    c.ShowMeasurements(true, b, kRate);
    ASSERT_TRUE(c.LastMeasurements().frequency);
    EXPECT_NEAR(*c.LastMeasurements().frequency, 1000, 2);
    EXPECT_EQ(c.MeasurementText().rfind("f 1 kHz  T 1 ms  pp 32k  mean ", 0), 0u) << c.MeasurementText();

    c.ShowSpectrum(true, b, kRate);
    EXPECT_NEAR(c.LastSpectrum().peak_hz, 1000, c.LastSpectrum().bin_hz);
}

TEST(ScopeController, LabelTexts)
{
    ScopeController c;
    ScopeState display;
    display.m_scale = display.m_height / 8;
    EXPECT_EQ(c.ScaleText(display, kRate), "1.14 ms/div  6.55k codes/div");
    c.SetFullScale(2.5);
    EXPECT_EQ(c.ScaleText(display, kRate), "1.14 ms/div  500 mV/div");
    c.SetFullScale(0.0);
    EXPECT_FALSE(c.FullScale()) << "0 V is no full scale";

    const double t[2] = {100, 100 + kRate / 1000};  // a millisecond apart
    const int32_t l[2] = {-16384, 16384};
    EXPECT_EQ(c.CursorText(t, l, kRate), "dt 1 ms  1/dt 1 kHz  dL 32.8k codes");
    EXPECT_EQ(c.ReadoutRows(true), 1);
    EXPECT_EQ(c.ReadoutText(true, t, l, kRate), c.CursorText(t, l, kRate));

    c.ShowSpectrum(true, sine(0), kRate);
    EXPECT_EQ(c.ScaleText(display, kRate), "2.23 kHz/div  10 dB/div");
    EXPECT_EQ(c.ReadoutRows(true), 0) << "no cursors over a spectrum";
}

TEST(ScopeController, ALevelOutsideTheCodesIsHeldAtTheirEdge)
{
    ScopeController c;
    c.SetTrigger(trigger(scope::TriggerMode::normal, 99999));
    EXPECT_EQ(c.Trigger().level, INT16_MAX);
    c.SetTriggerLevel(-99999);
    EXPECT_EQ(c.Trigger().level, INT16_MIN);
}

}  // namespace
