// The figures of merit of a tone, from the bins analysis.h lists.
#include <algorithm>
#include <cmath>

#include "kbx/analysis.h"
#include "spectrum_windows.h"

namespace kbx::scope {

namespace {

// Bins first .. last, inclusive; empty when first > last.
struct Bins {
    std::size_t first = 1, last = 0;
    bool empty() const { return first > last; }
    std::size_t count() const { return empty() ? 0 : last - first + 1; }
};

// Every bin closer to x (> 0) than the main lobe's half width h, from `from` on.
Bins tone_bins(double x, double h, std::size_t from, std::size_t last)
{
    const double lo = std::max(std::floor(x - h) + 1, static_cast<double>(from));
    const double hi = std::min(std::ceil(x + h) - 1, static_cast<double>(last));
    if (lo > hi) return {};
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

double sum(std::span<const double> power, Bins b)
{
    double s = 0;
    if (b.empty()) return 0;
    for (std::size_t k = b.first; k <= b.last; ++k) s += power[k];
    return s;
}

double ratio_db(double num, double den) { return to_db(num / den); }

}  // namespace

std::optional<FiguresOfMerit> figures_of_merit(const Spectrum &s)
{
    const std::span<const double> power = s.power;
    if (power.size() < 2 || power.size() != s.db.size() || !(s.bin_hz > 0) || !(s.noise_bandwidth > 0))
        return std::nullopt;
    const std::size_t last = power.size() - 1;  // n / 2
    const std::size_t h = cosine_sum(s.window).main_lobe;
    const auto hd = static_cast<double>(h);
    const double nb = s.noise_bandwidth;
    const double c = s.peak_hz / s.bin_hz;

    // The tones' bins in rising order, each after the one before: gaps
    // between them and after the last are the noise.
    Bins tones[FiguresOfMerit::kMaxHarmonic];
    std::size_t tone_count = 0;
    const Bins fundamental = tone_bins(c, hd, h, last);
    if (fundamental.empty()) return std::nullopt;
    const double f = sum(power, fundamental) / nb;
    if (!(f > 0)) return std::nullopt;
    tones[tone_count++] = fundamental;

    FiguresOfMerit m;
    m.fundamental_hz = s.peak_hz;
    m.fundamental_db = to_db(f);
    double harmonics = 0;
    std::size_t next = fundamental.last + 1;
    for (int order = 2; order <= FiguresOfMerit::kMaxHarmonic; ++order) {
        const double x = order * c;
        if (x >= static_cast<double>(last)) break;
        const Bins b = tone_bins(x, hd, next, last);
        const double p = sum(power, b) / nb;
        harmonics += p;
        m.harmonic_dbc[order - 2] = ratio_db(p, f);
        ++m.harmonics;
        tones[tone_count++] = b;
        if (!b.empty()) next = b.last + 1;
    }

    double noise = 0;
    std::size_t noise_bins = 0;
    std::size_t from = h;
    const auto take_gap = [&](std::size_t end) {  // the bins from `from` up to before `end`
        if (end <= from) return;
        noise += sum(power, {from, end - 1});
        noise_bins += end - from;
    };
    for (std::size_t t = 0; t < tone_count; ++t) {
        if (tones[t].empty()) continue;
        take_gap(tones[t].first);
        from = tones[t].last + 1;
    }
    take_gap(last + 1);
    if (noise_bins == 0) return std::nullopt;
    noise = std::max(noise / static_cast<double>(noise_bins) * static_cast<double>(last) / nb, kFloorPower);

    m.thd_db = ratio_db(harmonics, f);
    m.snr_db = ratio_db(f, noise);
    m.sinad_db = ratio_db(f, harmonics + noise);
    m.thdn_db = -m.sinad_db;
    m.enob = (m.sinad_db - 1.76) / 6.02;

    // the strongest bin that is neither 0 Hz nor the fundamental's
    std::size_t spur = 0;
    for (std::size_t k = h; k <= last; ++k)
        if ((k < fundamental.first || k > fundamental.last) && (spur == 0 || s.db[k] > s.db[spur])) spur = k;
    if (spur != 0) {
        const InterpolatedPeak p = interpolate_peak(s.db, spur, s.window);
        m.sfdr_db = s.peak_db - p.db;
        m.sfdr_hz = p.bin * s.bin_hz;
    }
    return m;
}

}  // namespace kbx::scope
