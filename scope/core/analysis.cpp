#include "kbx/analysis.h"

#include <algorithm>
#include <cmath>

namespace kbx::scope {

namespace {

constexpr uint64_t kTimerCountNs = 80;

// Alternating crossings of the mean level, kept as running sums so that a
// buffer of any length is measured without storing its edges. Crossings are
// numbered from 0; those of one parity are one direction, a period apart.
class Edges {
public:
    void add(double at, bool rising)
    {
        if (count_ > 0 && !rising) high_ += at - previous_;  // the falling edge ends a spell above the mean
        const int p = count_ % 2;
        if (count_ < 2) {
            first_[p] = at;
            high_at_first_[p] = high_;
        }
        last_[p] = at;
        high_at_last_[p] = high_;
        previous_ = at;
        ++count_;
    }

    // Two whole periods need three crossings of one direction: five in all.
    bool enough() const { return count_ >= 5; }

    // Samples per period over every whole period of both directions.
    double period() const { return span() / static_cast<double>(periods(0) + periods(1)); }

    double duty() const
    {
        double high = 0;
        for (int p = 0; p < 2; ++p) high += high_at_last_[p] - high_at_first_[p];
        return high / span();
    }

private:
    int periods(int parity) const { return (count_ + 1 - parity) / 2 - 1; }
    double span() const { return last_[0] - first_[0] + last_[1] - first_[1]; }

    int count_ = 0;
    double previous_ = 0, high_ = 0;
    double first_[2] = {}, last_[2] = {};
    double high_at_first_[2] = {}, high_at_last_[2] = {};
};

// A crossing counts once the signal has gone from one side of a band around
// the mean to the other; its instant is where the last straight segment
// through the mean crossed it. The band is a tenth of the peak-to-peak, held
// inside the buffer's range so that short pulses still reach its edges.
Edges find_edges(std::span<const int16_t> x, double level, int16_t lowest, int16_t highest)
{
    Edges edges;
    const double half = (highest - lowest) / 20.0;
    const double above = std::min(level + half, static_cast<double>(highest));
    const double below = std::max(level - half, static_cast<double>(lowest));
    int side = 0;  // -1 below the band, +1 above it, 0 not known yet
    double up = 0, down = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        if (i > 0) {
            const double u = x[i - 1];
            const double at = static_cast<double>(i - 1);
            if (u < level && v >= level) up = at + (level - u) / (v - u);
            if (u > level && v <= level) down = at + (u - level) / (u - v);
        }
        if (v >= above) {
            if (side < 0) edges.add(up, true);
            side = 1;
        } else if (v <= below) {
            if (side > 0) edges.add(down, false);
            side = -1;
        }
    }
    return edges;
}

}  // namespace

double adc_rate(const AIC_SETTINGS &settings)
{
    AIC_SETTINGS s = settings;  // the encodings clamp the record they are called on
    (void)s.PrimaryWord();
    (void)s.SecondaryWord();
    // the period register holds the record's 32 bits as they are sent
    const uint64_t timer = static_cast<uint32_t>(s.TimerPeriod);
    const bool synch = (s.Control & aic::kSynch) != 0;
    const auto a = static_cast<uint64_t>(synch ? s.TA : s.RA);
    const auto b = static_cast<uint64_t>(synch ? s.TB : s.RB);
    const uint64_t period_ns = timer * kTimerCountNs * 2 * a * b;
    return period_ns ? 1e9 / static_cast<double>(period_ns) : 0.0;
}

Measurements measure(std::span<const int16_t> samples, double rate)
{
    Measurements m;
    if (samples.empty()) return m;
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    m.min = *lo;
    m.max = *hi;
    m.peak_to_peak = m.max - m.min;

    int64_t sum = 0;
    double squares = 0;
    for (const int16_t v : samples) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const auto n = static_cast<double>(samples.size());
    m.mean = static_cast<double>(sum) / n;
    m.rms = std::sqrt(squares / n);
    double ac = 0;  // a second pass: a large offset would swamp squares less the squared mean
    for (const int16_t v : samples) ac += (v - m.mean) * (v - m.mean);
    m.ac_rms = std::sqrt(ac / n);

    if (m.min == m.max) return m;
    const Edges edges = find_edges(samples, m.mean, m.min, m.max);
    if (!edges.enough()) return m;
    m.duty_cycle = edges.duty();
    if (rate > 0 && std::isfinite(rate)) {
        m.period = edges.period() / rate;
        m.frequency = rate / edges.period();
    }
    return m;
}

}  // namespace kbx::scope
