/*
 * Turns a signal text into a SignalSpec, computes that signal's value at a moment in time, and
 * shapes it with filter sections, gain and saturation. The two parsers work on local values and
 * write to the caller's spec only once the whole text has passed; parse_harmonics reads the kind
 * already in the spec, so parse_signal has to come first. SignalSource then offers two ways to
 * sample: one advances a running noise generator, the other derives the noise from the sample's
 * index and changes nothing. Bandpass has to be given a rate before its sections filter, and
 * amplify turns the resulting fraction of full scale into a 16-bit sample.
 */
#include "analog_front_end.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace kbx::sim {

namespace {

// Only `s` is folded to lower case, so `suffix` must be passed in lower case.
bool ends_with_nocase(std::string_view s, std::string_view suffix)
{
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// from_chars, not strtod: the window program runs under the user's locale,
// where the decimal point may be a comma.
bool to_double(std::string_view text, double &out)
{
    if (text.empty() || text.size() > 40) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Text left over after the number fails it, and isfinite turns away the "inf" and "nan" that
    // from_chars accepts.
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

bool parse_kind(std::string_view word, Waveform &kind)
{
    static constexpr struct {
        const char *name;
        Waveform kind;
    } kinds[] = {{"sine", Waveform::Sine},
                 {"square", Waveform::Square},
                 {"triangle", Waveform::Triangle},
                 {"noise", Waveform::Noise}};
    for (const auto &k : kinds)
        if (word == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

}  // namespace

// Fields after the kind are told apart by their unit: "sine:2.5kHz:0.2:0.01" gives frequency 2500,
// amplitude 0.2 and noise 0.01. On failure `spec` keeps its old contents.
bool parse_signal(std::string_view text, const char *fallback, SignalSpec &spec, std::string &error)
{
    if (text.empty()) text = fallback;
    const std::string whole(text);
    SignalSpec s;
    size_t pos = text.find(':');
    if (!parse_kind(text.substr(0, pos), s.kind)) {
        error = "'" + whole + "': the kind must be sine, square, triangle or noise";
        return false;
    }
    int plain = 0;
    while (pos != std::string_view::npos) {
        const size_t next = text.find(':', pos + 1);
        const std::string_view field = text.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1);
        pos = next;
        double v = 0;
        if (ends_with_nocase(field, "khz") || ends_with_nocase(field, "hz")) {
            // "khz" also ends in "hz", so the longer unit is tested first; otherwise the "k" would
            // stay in the number and fail it.
            const size_t unit = ends_with_nocase(field, "khz") ? 3 : 2;
            if (!to_double(field.substr(0, field.size() - unit), v) || v < 0 || v > 1e7) {
                error = "'" + whole + "': bad frequency '" + std::string(field) + "'";
                return false;
            }
            s.frequency = unit == 3 ? v * 1000.0 : v;
            continue;
        }
        // `plain` counts the unitless fields taken so far: the first is the amplitude, the second
        // the noise, and a third is refused.
        if (!to_double(field, v) || v < 0 || v > 1 || plain >= 2) {
            error = "'" + whole + "': bad field '" + std::string(field) +
                    "' (a frequency in Hz or kHz, then amplitude and noise as fractions 0..1)";
            return false;
        }
        (plain++ == 0 ? s.amplitude : s.noise) = v;
    }
    spec = s;
    return true;
}

// Levels become amplitude ratios by position: "-20::-40" gives 0.1 for the 2nd harmonic, 0 for the
// 3rd and 0.01 for the 4th. Empty text clears the list for any kind, since that test precedes the
// one for a sine.
bool parse_harmonics(std::string_view text, SignalSpec &spec, std::string &error)
{
    std::vector<double> levels;
    if (text.empty()) {
        spec.harmonics.clear();
        return true;
    }
    const std::string whole(text);
    if (spec.kind != Waveform::Sine) {
        error = "'" + whole + "': only a sine has harmonics to set";
        return false;
    }
    for (std::size_t pos = 0;;) {
        const std::size_t colon = text.find(':', pos);
        const std::string_view field = text.substr(pos, colon == std::string_view::npos ? colon : colon - pos);
        double db = 0;
        // Tested before the field is stored, so exactly kMaxHarmonics fields pass and one more
        // fails, even an empty one after a trailing colon.
        if (levels.size() == kMaxHarmonics) {
            error = "'" + whole + "': more than " + std::to_string(kMaxHarmonics) + " harmonics";
            return false;
        }
        if (field.empty()) {
            levels.push_back(0);  // this one is left out
        } else if (to_double(field, db) && db >= -200 && db <= 0) {
            levels.push_back(std::pow(10.0, db / 20));
        } else {
            error = "'" + whole + "': bad level '" + std::string(field) +
                    "' (dB relative to the fundamental, -200 to 0, for the 2nd, 3rd, ... harmonic)";
            return false;
        }
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    spec.harmonics = std::move(levels);
    return true;
}

// A xorshift state of 0 would stay 0 for good, so seed 0 starts the generator at 1; seed_ keeps
// the value as given for the indexed noise.
SignalSource::SignalSource(const SignalSpec &spec, uint32_t seed) : spec_(spec), seed_(seed), state_(seed ? seed : 1) {}

double SignalSource::noise()
{
    // xorshift32: small, fast and the same on every host
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
}

// `stream` separates two draws for one sample: index 5 hashes 10 for stream 0 and 11 for stream 1,
// so a noise waveform and the noise added to it do not repeat each other.
double SignalSource::noise(uint64_t index, uint64_t stream) const
{
    // splitmix64's finaliser: neighbouring indices give unrelated values
    uint64_t z = ((uint64_t{seed_} << 32) ^ (index * 2 + stream)) + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    return static_cast<double>(static_cast<uint32_t>(z >> 32)) / 2147483648.0 - 1.0;
}

double SignalSource::wave(double t) const
{
    // The fraction of the current period, from 0 up to 1, which keeps the sine's argument small
    // however large t grows.
    const double phase = spec_.frequency * t - std::floor(spec_.frequency * t);
    switch (spec_.kind) {
    case Waveform::Sine: {
        double v = std::sin(2 * std::numbers::pi * phase);
        for (std::size_t k = 0; k < spec_.harmonics.size(); ++k) {
            // Entry 0 is the 2nd harmonic, hence k + 2. The sum is not rescaled, so it can go
            // beyond -1..1.
            const double cycles = static_cast<double>(k + 2) * spec_.frequency * t;
            v += spec_.harmonics[k] * std::sin(2 * std::numbers::pi * (cycles - std::floor(cycles)));
        }
        return v;
    }
    case Waveform::Square: return phase < 0.5 ? 1.0 : -1.0;
    // Rises from -1 at phase 0 through 0 at 0.25 to 1 at 0.5, then falls back the same way.
    case Waveform::Triangle: return phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
    case Waveform::Noise: break;
    }
    return 0;
}

// Each noise draw moves the shared state on, so the result depends on the calls made before it,
// not on t alone.
double SignalSource::at(double t)
{
    double v = spec_.kind == Waveform::Noise ? noise() : wave(t);
    v *= spec_.amplitude;
    if (spec_.noise > 0) v += spec_.noise * noise();
    return v;
}

double SignalSource::at(double t, uint64_t index) const
{
    double v = spec_.kind == Waveform::Noise ? noise(index, 0) : wave(t);
    v *= spec_.amplitude;
    if (spec_.noise > 0) v += spec_.noise * noise(index, 1);
    return v;
}

double Biquad::step(double x)
{
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value is moved first; the other way round both delays would hold the newest
    // sample.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

namespace {

// Butterworth (Q = 1/sqrt 2) sections by the bilinear transform with a
// prewarped corner.
Biquad butterworth(double corner, double rate, bool high_pass)
{
    // Needs a corner below half the rate, where the tangent goes to infinity; Bandpass::set_rate
    // ensures this with its 0.45 limit.
    const double k = std::tan(std::numbers::pi * corner / rate);
    const double q = std::numbers::sqrt2 / 2;
    const double norm = 1 / (1 + k / q + k * k);
    Biquad f;
    if (high_pass) {
        f.b0 = norm;
        // With b1 at -2 * norm the three b terms sum to zero, so a constant input is blocked; the
        // low pass terms sum to 1 + a1 + a2, which passes it at gain 1.
        f.b1 = -2 * norm;
    } else {
        f.b0 = k * k * norm;
        f.b1 = 2 * f.b0;
    }
    f.b2 = f.b0;
    f.a1 = 2 * (k * k - 1) * norm;
    f.a2 = (1 - k / q + k * k) * norm;
    return f;
}

}  // namespace

void Bandpass::set_rate(double sample_rate)
{
    // The same rate again keeps the filters' history, while a new one replaces both sections and
    // starts them from zero. The negated comparison also turns away NaN.
    if (sample_rate == rate_ || !(sample_rate > 0)) return;
    rate_ = sample_rate;
    const double limit = 0.45 * sample_rate;
    high_ = butterworth(std::min(kLow, limit), sample_rate, true);
    low_ = butterworth(std::min(kHigh, limit), sample_rate, false);
}

int16_t amplify(double full_scale_value, int gain)
{
    // Limits are applied before the cast, because converting an out-of-range double to int16_t is
    // undefined: 0.5 at gain 2 gives 32768 and is held at 32767.
    const double v = std::round(full_scale_value * 32768.0 * gain);
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

}  // namespace kbx::sim
