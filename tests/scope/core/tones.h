// Made-up buffers for the analysis tests: a sine with harmonics and uniform
// noise from a fixed seed, quantised as the converter would.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kbx::test {

struct TestTone {
    double cycles = 40.3;  // periods in the buffer: the bin the tone falls on
    double amplitude = 0.5;  // of full scale
    std::vector<double> harmonics_dbc{};  // the 2nd, 3rd, ...
    double noise = 0;  // peak of uniform noise, of full scale
    double phase = 0.3;  // radians at sample 0
    uint32_t seed = 0x2545F491u;
    std::size_t n = 512;
};

inline std::vector<int16_t> make_tone(const TestTone &t)
{
    std::vector<int16_t> b(t.n);
    uint32_t state = t.seed;
    for (std::size_t i = 0; i < t.n; ++i) {
        const double x = 2 * std::numbers::pi * t.cycles * static_cast<double>(i) / static_cast<double>(t.n);
        double v = std::sin(x + t.phase);
        for (std::size_t h = 0; h < t.harmonics_dbc.size(); ++h)
            v += std::pow(10.0, t.harmonics_dbc[h] / 20) * std::sin(static_cast<double>(h + 2) * (x + t.phase));
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double noise = t.noise * (static_cast<double>(state) / 2147483648.0 - 1.0);
        b[i] = static_cast<int16_t>(std::clamp(std::round(32768 * (t.amplitude * v + noise)), -32768.0, 32767.0));
    }
    return b;
}

// What uniform noise of peak p gives against a sine of amplitude a, both of
// full scale: the noise's power is p^2 / 3, the sine's a^2 / 2.
inline double uniform_noise_snr_db(double a, double p) { return 10 * std::log10(1.5 * a * a / (p * p)); }

}  // namespace kbx::test
