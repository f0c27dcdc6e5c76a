// What the scope window decides, without a widget: sampling or frozen, the
// trigger over the run of buffers, the measurements and the spectrum of each,
// and the texts of the labels. The view hands it every buffer and shows what
// it answers; the tests drive it with plain sample arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kbx/analysis.h"
#include "scope_geometry.h"

// The sampling timer's period: a poll every tick while sampling.
constexpr int kTickMs = 50;

// The trigger as the user sets it: off (free run, as the first version), or
// a mode with its slope and level.
struct TriggerSettings {
    kbx::scope::TriggerMode mode = kbx::scope::TriggerMode::automatic;
    kbx::scope::Slope slope = kbx::scope::Slope::rising;
    int32_t level = 0;
    bool on = false;
    bool operator==(const TriggerSettings &) const = default;
};

// The window's trigger choices, in the order of the dialog's list. `stored`
// is the number the settings file keeps for the mode: files written by
// earlier runs hold it, so it never changes.
struct TriggerChoice {
    const char *name;
    bool on;
    kbx::scope::TriggerMode mode;
    int stored;
};
inline constexpr TriggerChoice kTriggerChoices[] = {
    {"Off", false, kbx::scope::TriggerMode::automatic, 0},
    {"Auto", true, kbx::scope::TriggerMode::automatic, 0},
    {"Normal", true, kbx::scope::TriggerMode::normal, 1},
    {"Single", true, kbx::scope::TriggerMode::single, 2},
};
// The row of the table these settings are (their index in the list).
int trigger_choice(const TriggerSettings &settings);
// The settings with the mode of a row; an index out of the table is Off.
TriggerSettings with_trigger_choice(TriggerSettings settings, int choice);
// The mode a settings file's number stands for; an unknown number is Auto.
kbx::scope::TriggerMode stored_trigger_mode(int stored);
int stored_trigger_number(kbx::scope::TriggerMode mode);

class ScopeController {
public:
    explicit ScopeController(std::size_t samples = kbx::scope::kBufferSamples);

    // Where the trigger puts its crossing in the displayed buffer: one division in.
    static constexpr std::size_t kPreTrigger = 51;

    // ---- sampling ----
    bool Running() const { return m_running; }
    void Freeze() { m_running = false; }
    // Sampling again; Single arms once more.
    void Resume();

    // ---- a buffer ----
    struct Shown {
        std::span<const int16_t> trace;  // what the display draws; empty: nothing yet
        std::optional<double> triggerSample;  // where the crossing lies in it
        bool freeze = false;  // Single has shown its one buffer: freeze now
    };
    // A buffer came from the board or a file: it is measured and its
    // spectrum computed when they are shown, and the trigger decides what
    // is drawn. Free run draws `samples` itself, which must outlive the
    // trace; with the trigger on the trace lies in the controller's storage.
    Shown Take(std::span<const int16_t> samples, double rate);

    // ---- settings ----
    const TriggerSettings &Trigger() const { return m_triggerSettings; }
    void SetTrigger(const TriggerSettings &settings);
    // The level alone, as the marker is dragged.
    void SetTriggerLevel(int32_t level);
    std::optional<double> FullScale() const { return m_fullScale; }
    void SetFullScale(std::optional<double> volts);

    bool MeasurementsShown() const { return m_showMeasurements; }
    bool SpectrumShown() const { return m_showSpectrum; }
    // Shown on or off; turned on, the buffer on show is measured at once.
    void ShowMeasurements(bool on, std::span<const int16_t> samples, double rate);
    void ShowSpectrum(bool on, std::span<const int16_t> samples, double rate);

    const kbx::scope::Measurements &LastMeasurements() const { return m_measurements; }
    const kbx::scope::Spectrum &LastSpectrum() const { return m_spectrum; }

    // ---- texts ----
    // Beside the graticule: time and amplitude per division, or for the
    // spectrum frequency and dB.
    std::string ScaleText(const ScopeState &display, double rate) const;
    std::string MeasurementText() const;
    // The cursors' differences: time, its inverse, level.
    std::string CursorText(const double cursorT[2], const int32_t cursorL[2], double rate) const;
    // The panel below the button row: the measurements and the cursors'
    // line, each while shown.
    std::string ReadoutText(bool cursorsOn, const double cursorT[2], const int32_t cursorL[2], double rate) const;
    // Rows the readout panel takes.
    int ReadoutRows(bool cursorsOn) const;

private:
    void RemakeTrigger();
    std::string Amplitude(double codes) const;

    bool m_running = true;
    TriggerSettings m_triggerSettings;
    std::optional<kbx::scope::Trigger> m_trigger;
    std::optional<double> m_fullScale;
    bool m_showMeasurements = false;
    bool m_showSpectrum = false;
    kbx::scope::Measurements m_measurements;
    kbx::scope::SpectrumAnalyzer m_analyzer;
    kbx::scope::Spectrum m_spectrum;
    std::vector<int16_t> m_shown;  // the aligned trace while the trigger is on
};
