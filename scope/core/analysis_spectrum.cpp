#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kbx/analysis.h"

namespace kbx::scope {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kFloorDb = -200.0;  // where an empty bin is drawn, far below 16-bit noise

}  // namespace

// The transform's state and every buffer are made here, once: kiss_fftr
// given distinct input and output allocates nothing while it runs.
struct SpectrumAnalyzer::Fft {
    kiss_fftr_cfg cfg = nullptr;
    std::vector<float> window;
    std::vector<float> in;
    std::vector<kiss_fft_cpx> out;
    double power_scale = 0;  // |X|^2 to the squared amplitude of a sine, in full scale

    explicit Fft(std::size_t n)
    {
        if (n < 2 || n % 2 != 0 || n > static_cast<std::size_t>(INT32_MAX)) return;
        cfg = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
        if (!cfg) return;
        window.resize(n);
        in.resize(n);
        out.resize(n / 2 + 1);
        double sum = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // the periodic Hann window: its sum is exactly n / 2
            const double phase = static_cast<double>(k) / static_cast<double>(n);
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase);
            window[k] = static_cast<float>(w);
            sum += w;
        }
        // a sine of amplitude A at a bin's centre gives |X| = A * sum / 2
        const double amplitude = 2.0 / (sum * kFullScale);
        power_scale = amplitude * amplitude;
    }
    ~Fft() { kiss_fftr_free(cfg); }
    Fft(const Fft &) = delete;
    Fft &operator=(const Fft &) = delete;
};

SpectrumAnalyzer::SpectrumAnalyzer(std::size_t n) : n_(n), fft_(std::make_unique<Fft>(n)) {}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

namespace {

// The Hann window's response to a sine delta bins off a bin's centre,
// relative to a sine on the centre.
double hann_response(double delta)
{
    if (delta == 0) return 1;
    const double x = std::numbers::pi * delta;
    return std::sin(x) / (x * (1 - delta * delta));
}

// The strongest bin above the window's spread of 0 Hz, which reaches bin 1
// and no further, so that an offset is never the peak. Where the sine lies
// between bins follows from the ratio of the larger neighbour to the peak,
// which for a Hann window gives the offset exactly; the level is the bin's,
// less the window's loss at that offset.
void find_peak(Spectrum &s)
{
    const std::vector<double> &db = s.db;
    const std::size_t last = db.size() - 1;
    const auto from = db.begin() + (last >= 2 ? 2 : 1);
    const auto best = static_cast<std::size_t>(std::max_element(from, db.end()) - db.begin());
    const double below = db[best - 1], above = best < last ? db[best + 1] : -HUGE_VAL;
    const double ratio = std::pow(10.0, (std::max(below, above) - db[best]) / 20);
    const double delta = std::clamp((2 * ratio - 1) / (ratio + 1), 0.0, 0.5) * (above >= below ? 1 : -1);
    s.peak_hz = (static_cast<double>(best) + delta) * s.bin_hz;
    s.peak_db = db[best] - 20 * std::log10(hann_response(delta));
}

}  // namespace

void SpectrumAnalyzer::compute(std::span<const int16_t> samples, double rate, Spectrum &out)
{
    Fft &f = *fft_;
    if (!f.cfg) {  // an odd or empty length has no real transform
        out = Spectrum{};
        return;
    }
    // a buffer of another length is cut to size or padded with zeros
    const std::size_t m = std::min(samples.size(), n_);
    for (std::size_t k = 0; k < m; ++k) f.in[k] = static_cast<float>(samples[k]) * f.window[k];
    std::fill(f.in.begin() + static_cast<std::ptrdiff_t>(m), f.in.end(), 0.0f);
    kiss_fftr(f.cfg, f.in.data(), f.out.data());

    const std::size_t bins = n_ / 2 + 1;
    out.db.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        const double re = f.out[k].r, im = f.out[k].i;
        // 0 Hz and the Nyquist bin have no mirror image to share their power with
        const double edge = (k == 0 || k == bins - 1) ? 0.25 : 1.0;
        const double power = (re * re + im * im) * f.power_scale * edge;
        out.db[k] = power > 0 ? std::max(10 * std::log10(power), kFloorDb) : kFloorDb;
    }
    out.bin_hz = rate / static_cast<double>(n_);
    find_peak(out);
}

}  // namespace kbx::scope
