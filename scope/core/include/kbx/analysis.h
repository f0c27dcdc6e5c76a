// What a scope reads off one buffer of samples: the rate it was taken at,
// measurements, a trigger that aligns successive buffers, the spectrum, and
// the files a buffer is exported as. Plain arithmetic on sample arrays: no
// window toolkit, no board. The window and kbx show the same numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kbx/scope_core.h"

namespace kbx::scope {

// ---- the rate ---------------------------------------------------------

// Samples per second the converter takes with these settings: one per
// 2 x RA x RB periods of the timer (TimerPeriod counts of 80 ns), or TA x TB
// in synchronous mode, the counters as their encodings clamp them. 0 when a
// period or counter of 0 stops the clock (after clamping only a period can).
double adc_rate(const AIC_SETTINGS &aic);

// ---- measurements -----------------------------------------------------

struct Measurements {
    int16_t min = 0;
    int16_t max = 0;
    double peak_to_peak = 0;  // codes
    double mean = 0;
    double rms = 0;  // of the samples as they are
    double ac_rms = 0;  // of the samples less their mean
    // From the interpolated crossings of the mean level (with hysteresis),
    // over every whole period in the buffer; none when fewer than two fit.
    std::optional<double> frequency;  // Hz
    std::optional<double> period;  // s
    std::optional<double> duty_cycle;  // 0..1: the share of a period above the mean
};

// `rate` in samples per second; an empty buffer measures all zero.
Measurements measure(std::span<const int16_t> samples, double rate);

// Codes as volts, for a full-scale voltage (the voltage of code 32768).
constexpr double to_volts(double codes, double full_scale) { return codes * full_scale / 32768.0; }

// ---- trigger ----------------------------------------------------------

enum class Slope : uint8_t { rising, falling };
enum class TriggerMode : uint8_t {
    automatic,  // a buffer without a trigger is shown as it came (free run)
    normal,  // a buffer without a trigger keeps the last triggered one on show
    single,  // the first triggered buffer is shown, and then nothing more
};

// The band the signal must leave on the other side of the level before a
// crossing counts, in codes: wider than the board's noise, so that noise
// neither arms nor fires the trigger. The window and kbx use the same.
constexpr int32_t kTriggerHysteresis = 512;

struct TriggerSpec {
    Slope slope = Slope::rising;
    int32_t level = 0;  // codes
    int32_t hysteresis = 0;  // codes; the signal must first lie this far on the other side of the level
    std::size_t pre = 0;  // the crossing is looked for at or after this index, and lands there when aligned
};

// Index of the first sample at or after spec.pre that completes a crossing
// of the level in the slope's direction, the signal having been beyond the
// hysteresis band on the other side before it; none when the buffer has none.
std::optional<std::size_t> find_trigger(std::span<const int16_t> samples, const TriggerSpec &spec);

// The samples from trigger - pre on: the crossing lands at index pre. The
// result is shorter than the buffer by trigger - pre samples.
std::span<const int16_t> aligned(std::span<const int16_t> samples, std::size_t trigger, std::size_t pre);

// How long after the crossing itself the sample at `trigger` was taken, in
// samples, 0 <= lag < 1, from the straight line through it and the sample
// before. Buffers aligned to whole samples still differ by this much; a
// trace drawn `lag` samples to the right puts every crossing at the same
// instant. On an aligned trace pass `pre` as the trigger (0 when pre is 0:
// the sample before is cut off).
double trigger_lag(std::span<const int16_t> samples, std::size_t trigger, const TriggerSpec &spec);

// The trigger over a run of buffers, by its mode.
class Trigger {
public:
    Trigger(const TriggerSpec &spec, TriggerMode mode);

    struct Shown {
        bool triggered = false;  // this buffer had a trigger
        std::span<const int16_t> samples;  // what to show (empty: nothing yet)
    };
    // Takes the next buffer; `samples` must stay valid only for the call:
    // what is shown is kept in the Trigger's own storage.
    Shown feed(std::span<const int16_t> samples);
    // single: true once a triggered buffer was shown; then feed shows that
    // one again and takes nothing new until rearm().
    bool stopped() const { return stopped_; }
    // single: waits for the next trigger; the stopped trace stays on show
    // until it comes.
    void rearm();

    const TriggerSpec &spec() const { return spec_; }
    TriggerMode mode() const { return mode_; }

private:
    TriggerSpec spec_;
    TriggerMode mode_;
    std::vector<int16_t> kept_;  // what is shown: the last triggered buffer, aligned (auto: or the last buffer)
    bool have_kept_ = false;
    bool stopped_ = false;
};

// ---- spectrum ---------------------------------------------------------

struct Spectrum {
    std::vector<double> db;  // bins 0 .. n/2, dB of full scale (a full-scale sine: 0 dB)
    double bin_hz = 0;  // bin spacing
    // The strongest bin above 0 Hz, interpolated; looked for from bin 2 on,
    // since the window spreads 0 Hz into bin 1.
    double peak_hz = 0;
    double peak_db = 0;
};

// The magnitude spectrum of buffers of one length, through a Hann window.
// Its storage is made once, so computing allocates nothing.
class SpectrumAnalyzer {
public:
    explicit SpectrumAnalyzer(std::size_t n);  // n even
    ~SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer &) = delete;
    SpectrumAnalyzer &operator=(const SpectrumAnalyzer &) = delete;

    std::size_t size() const { return n_; }
    // samples.size() must be size(); `out` is resized once and reused.
    void compute(std::span<const int16_t> samples, double rate, Spectrum &out);

private:
    struct Fft;
    std::size_t n_;
    std::unique_ptr<Fft> fft_;
};

// ---- files ------------------------------------------------------------

// What a buffer is exported as. txt is the window's saved document: one
// decimal sample per line. csv opens with '#' comment lines carrying the ADC
// rate and the AIC settings, then "index,time_s,code" (and ",volts" when a
// full scale is given), one row per sample. wav is 16-bit PCM, mono, at the
// rate rounded to whole hertz. Each file holds one buffer: buffers are not
// contiguous in time, and no format pretends they are.
//
// The csv in full, numbers the same under every locale:
//   # rate_hz=44642.857142857145      the shortest text that reads back as the rate
//   # aic TA=10 TB=14 RA=10 RB=14 control=11 period=1
//   # full_scale_v=2.5                only with a full scale
//   index,time_s,code,volts
//   0,0.000000000,-32768,-2.5         time to the nanosecond, empty without a rate;
//                                     volts the shortest text of to_volts(code)
// A wav below 1 Hz says 1 Hz: a header of 0 Hz is no sound file.
enum class FileFormat : uint8_t { txt, csv, wav };

struct ExportInfo {
    double rate = 0;  // samples per second
    AIC_SETTINGS aic{};  // the settings the buffer was taken with
    std::optional<double> full_scale;  // volts of code 32768, when the user gave it
};

// Writes the buffer in the format to `out` (opened for writing, binary) and
// flushes it. False when a write failed, or a buffer too long for a wav.
bool write_buffer(std::FILE *out, FileFormat format, std::span<const int16_t> samples, const ExportInfo &info);

// "txt", "csv", "wav".
const char *format_name(FileFormat format);
// From its name; false for any other text.
bool parse_format(std::string_view name, FileFormat &format);

}  // namespace kbx::scope
