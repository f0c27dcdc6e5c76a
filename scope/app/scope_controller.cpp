#include "scope_controller.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace scope = kbx::scope;

namespace {

// "6.55k": a bare count keeps its prefix on the number
std::string number(double v)
{
    std::string text = engineering(v, "");
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

}  // namespace

int trigger_choice(const TriggerSettings &settings)
{
    if (!settings.on) return 0;
    for (int i = 1; i < static_cast<int>(std::size(kTriggerChoices)); ++i)
        if (kTriggerChoices[i].mode == settings.mode) return i;
    return 0;
}

TriggerSettings with_trigger_choice(TriggerSettings settings, int choice)
{
    const bool known = choice >= 0 && choice < static_cast<int>(std::size(kTriggerChoices));
    const TriggerChoice &row = kTriggerChoices[known ? choice : 0];
    settings.on = row.on;
    settings.mode = row.mode;
    return settings;
}

scope::TriggerMode stored_trigger_mode(int stored)
{
    for (const TriggerChoice &row : kTriggerChoices)
        if (row.on && row.stored == stored) return row.mode;
    return scope::TriggerMode::automatic;
}

int stored_trigger_number(scope::TriggerMode mode)
{
    for (const TriggerChoice &row : kTriggerChoices)
        if (row.on && row.mode == mode) return row.stored;
    return 0;
}

ScopeController::ScopeController(std::size_t samples) : m_analyzer(samples) {}

void ScopeController::Resume()
{
    m_running = true;
    if (m_trigger) m_trigger->rearm();
}

ScopeController::Shown ScopeController::Take(std::span<const int16_t> samples, double rate)
{
    if (m_showMeasurements) m_measurements = scope::measure(samples, rate);
    if (m_showSpectrum && samples.size() == m_analyzer.size()) m_analyzer.compute(samples, rate, m_spectrum);
    Shown shown;
    if (!m_trigger) {
        // free run: the buffer itself, as the first version showed it
        shown.trace = samples;
        return shown;
    }
    const scope::Trigger::Shown fed = m_trigger->feed(samples);
    if (!fed.samples.empty()) {
        m_shown.assign(fed.samples.begin(), fed.samples.end());
        shown.trace = m_shown;
        shown.triggerSample = static_cast<double>(kPreTrigger);
    }
    // Single has shown its one buffer: it stays, frozen
    shown.freeze = m_trigger->stopped() && m_running;
    return shown;
}

void ScopeController::RemakeTrigger()
{
    if (!m_triggerSettings.on) {
        m_trigger.reset();
        return;
    }
    scope::TriggerSpec spec;
    spec.slope = m_triggerSettings.slope;
    spec.level = m_triggerSettings.level;
    spec.hysteresis = scope::kTriggerHysteresis;
    spec.pre = kPreTrigger;
    m_trigger.emplace(spec, m_triggerSettings.mode);
}

void ScopeController::SetTrigger(const TriggerSettings &settings)
{
    m_triggerSettings = settings;
    m_triggerSettings.level = std::clamp(settings.level, int32_t{INT16_MIN}, int32_t{INT16_MAX});
    RemakeTrigger();
}

void ScopeController::SetTriggerLevel(int32_t level)
{
    TriggerSettings s = m_triggerSettings;
    s.level = level;
    SetTrigger(s);
}

void ScopeController::SetFullScale(std::optional<double> volts)
{
    m_fullScale = volts && *volts > 0 ? volts : std::nullopt;
}

void ScopeController::ShowMeasurements(bool on, std::span<const int16_t> samples, double rate)
{
    m_showMeasurements = on;
    if (on) m_measurements = scope::measure(samples, rate);
}

void ScopeController::ShowSpectrum(bool on, std::span<const int16_t> samples, double rate)
{
    m_showSpectrum = on;
    if (on && samples.size() == m_analyzer.size()) m_analyzer.compute(samples, rate, m_spectrum);
}

std::string ScopeController::Amplitude(double codes) const
{
    return m_fullScale ? engineering(scope::to_volts(codes, *m_fullScale), "V") : number(codes);
}

std::string ScopeController::ScaleText(const ScopeState &display, double rate) const
{
    if (m_showSpectrum) return engineering(rate / 2 / 10, "Hz") + "/div  10 dB/div";
    const double codes = codes_per_division(display);
    const std::string amplitude =
        m_fullScale ? engineering(scope::to_volts(codes, *m_fullScale), "V") : number(codes) + " codes";
    return engineering(seconds_per_division(display, rate), "s") + "/div  " + amplitude + "/div";
}

std::string ScopeController::MeasurementText() const
{
    const scope::Measurements &m = m_measurements;
    const std::string frequency = m.frequency ? engineering(*m.frequency, "Hz") : "none";
    const std::string period = m.period ? engineering(*m.period, "s") : "none";
    return "f " + frequency + "  T " + period + "  pp " + Amplitude(m.peak_to_peak) + "  mean " + Amplitude(m.mean) +
           "  rms " + Amplitude(m.rms);
}

std::string ScopeController::CursorText(const double cursorT[2], const int32_t cursorL[2], double rate) const
{
    const double dt = rate > 0 ? std::abs(cursorT[1] - cursorT[0]) / rate : 0;
    const double dl = std::abs(double(cursorL[1]) - cursorL[0]);
    const std::string level = m_fullScale ? engineering(scope::to_volts(dl, *m_fullScale), "V") : number(dl) + " codes";
    return "dt " + engineering(dt, "s") + "  1/dt " + (dt > 0 ? engineering(1 / dt, "Hz") : std::string("none")) +
           "  dL " + level;
}

int ScopeController::ReadoutRows(bool cursorsOn) const
{
    return int(m_showMeasurements) + int(cursorsOn && !m_showSpectrum);
}

std::string ScopeController::ReadoutText(bool cursorsOn, const double cursorT[2], const int32_t cursorL[2],
                                         double rate) const
{
    std::string text;
    if (m_showMeasurements) text = MeasurementText();
    if (cursorsOn && !m_showSpectrum) text += (text.empty() ? "" : "\n") + CursorText(cursorT, cursorL, rate);
    return text;
}
