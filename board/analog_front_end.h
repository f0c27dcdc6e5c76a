// The analog side of the simulated board's AIC: what reaches the converter's
// input, and the input stage the AIC control word sets.
//
// Inputs are described by a text, the board settings `signal=` (the main
// input) and `aux=` (the AUX IN pins):
//   KIND[:FREQUENCY][:AMPLITUDE][:NOISE]
//   KIND       sine | square | triangle | noise
//   FREQUENCY  a number with the unit Hz or kHz, e.g. 1000Hz, 2.5kHz
//   AMPLITUDE  peak, as a fraction of full scale, 0..1 (default 0.5)
//   NOISE      peak of added noise, fraction of full scale, 0..1 (default 0):
//              uniform between -NOISE and +NOISE, white, so of RMS
//              NOISE / sqrt(3)
// The two plain numbers are told apart by their order; the frequency by its
// unit. For KIND noise the amplitude is the noise's own peak (uniform too).
// Defaults: signal = a 1 kHz sine at half scale with noise of 0.5 % of full
// scale; aux = a 250 Hz triangle at half scale. Noise comes from a fixed-seed
// generator, so a run is repeatable sample for sample.
//
// A sine may carry harmonics, the board setting `harmonics=` (it applies to
// `signal`): DB2[:DB3[:...]], the 2nd, 3rd, ... harmonic's level in dB
// relative to the fundamental (dBc, -200 to 0), an empty field for none,
// up to kMaxHarmonics of them; each a sine at its multiple of FREQUENCY, in
// phase with the fundamental at t = 0. Without it a sine is the sine alone,
// sample for sample as it always was.
//
// The input stage, in signal order:
//   loopback (control bit 3)  the converter sees the board's own sawtooth
//                             output instead of any input pin
//   AUX IN (bit 4)            the aux input instead of the main input
//   bandpass (bit 2)          a telephone-band filter, 300 Hz to 3400 Hz
//                             (second-order high pass and low pass, run at
//                             the receive rate; a corner above 0.45 of the
//                             rate is held there)
//   gain (bits 6-7)           1X, 2X or 4X, saturating at the 16-bit limits
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kbx::sim {

enum class Waveform : uint8_t { Sine, Square, Triangle, Noise };

struct SignalSpec {
    Waveform kind = Waveform::Sine;
    double frequency = 1000.0;  // Hz
    double amplitude = 0.5;  // fraction of full scale
    double noise = 0.0;  // fraction of full scale
    std::vector<double> harmonics{};  // the 2nd, 3rd, ...: amplitude relative to the fundamental's
};

constexpr std::size_t kMaxHarmonics = 64;

constexpr const char *kDefaultSignal = "sine:1000Hz:0.5:0.005";
constexpr const char *kDefaultAux = "triangle:250Hz:0.5";

// Parses a signal text; an empty text gives `fallback` parsed. False with a
// message naming the bad field.
bool parse_signal(std::string_view text, const char *fallback, SignalSpec &spec, std::string &error);

// Parses a `harmonics=` text onto a sine's spec; an empty text gives none.
// False with a message naming the bad field, or for a kind that is no sine.
bool parse_harmonics(std::string_view text, SignalSpec &spec, std::string &error);

// A deterministic source: the waveform as a function of time, plus noise.
class SignalSource {
public:
    explicit SignalSource(const SignalSpec &spec = {}, uint32_t seed = 0x1234567u);
    // Value in full-scale units (-1..1 before noise) at time t seconds.
    double at(double t);
    // The same waveform, with noise drawn from the sample's index instead of
    // the running generator: any sample can be taken again alone, so a
    // program that skips ahead recomputes what it needs and gets what an
    // unbroken run would have had.
    double at(double t, uint64_t index) const;

private:
    double noise();
    double noise(uint64_t index, uint64_t stream) const;
    double wave(double t) const;
    SignalSpec spec_;
    uint32_t seed_;
    uint32_t state_;
};

// Second-order section, direct form I.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step(double x);
    void reset() { x1 = x2 = y1 = y2 = 0; }
};

class Bandpass {
public:
    static constexpr double kLow = 300.0;
    static constexpr double kHigh = 3400.0;
    void set_rate(double sample_rate);
    double step(double x) { return low_.step(high_.step(x)); }

private:
    double rate_ = 0;
    Biquad high_, low_;
};

// The sawtooth the board puts out on its transmit side: a full-scale ramp
// from -32768 up in 64 transmit samples, then again.
constexpr int kSawtoothSteps = 64;
inline int16_t sawtooth(uint64_t transmit_index)
{
    return static_cast<int16_t>(-32768 +
                                static_cast<int32_t>(transmit_index % kSawtoothSteps) * (65536 / kSawtoothSteps));
}

// Gain and saturation at the 16-bit limits of a full-scale value.
int16_t amplify(double full_scale_value, int gain);

}  // namespace kbx::sim
