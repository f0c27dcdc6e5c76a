#include "kbx/statistics.h"

#include <algorithm>
#include <cmath>

namespace kbx::scope {

void RunningStatistic::add(double value)
{
    if (!std::isfinite(value)) return;
    ++count_;
    if (count_ == 1) {
        min_ = max_ = value;
    } else {
        min_ = std::min(min_, value);
        max_ = std::max(max_, value);
    }
    const double delta = value - mean_;
    mean_ += delta / static_cast<double>(count_);
    m2_ += delta * (value - mean_);
}

std::optional<double> RunningStatistic::mean() const { return count_ ? std::optional(mean_) : std::nullopt; }
std::optional<double> RunningStatistic::min() const { return count_ ? std::optional(min_) : std::nullopt; }
std::optional<double> RunningStatistic::max() const { return count_ ? std::optional(max_) : std::nullopt; }

std::optional<double> RunningStatistic::stddev() const
{
    if (count_ == 0) return std::nullopt;
    return count_ == 1 ? 0.0 : std::sqrt(std::max(m2_, 0.0) / static_cast<double>(count_ - 1));
}

const std::array<QuantityName, kQuantities> &quantity_names()
{
    static constexpr std::array<QuantityName, kQuantities> kNames{{
        {Quantity::frequency, "freq", "frequency_hz", "Hz", false},
        {Quantity::period, "period", "period_s", "s", false},
        {Quantity::peak_to_peak, "pp", "peak_to_peak", "", false},
        {Quantity::mean, "mean", "mean", "", false},
        {Quantity::rms, "rms", "rms", "", false},
        {Quantity::ac_rms, "ac_rms", "ac_rms", "", false},
        {Quantity::duty_cycle, "duty", "duty_cycle", "", false},
        {Quantity::min, "min", "min", "", false},
        {Quantity::max, "max", "max", "", false},
        {Quantity::thd, "thd", "thd_db", "dB", true},
        {Quantity::thdn, "thdn", "thdn_db", "dB", true},
        {Quantity::snr, "snr", "snr_db", "dB", true},
        {Quantity::sinad, "sinad", "sinad_db", "dB", true},
        {Quantity::sfdr, "sfdr", "sfdr_db", "dB", true},
        {Quantity::enob, "enob", "enob", "bits", true},
    }};
    return kNames;
}

const QuantityName &name_of(Quantity q) { return quantity_names()[static_cast<std::size_t>(q)]; }

std::optional<Quantity> parse_quantity(std::string_view name)
{
    for (const QuantityName &n : quantity_names())
        if (n.name == name) return n.quantity;
    return std::nullopt;
}

std::string quantity_list()
{
    std::string list;
    for (const QuantityName &n : quantity_names()) {
        if (!list.empty()) list += ", ";
        list += n.name;
    }
    return list;
}

std::optional<double> value_of(Quantity q, const Measurements &m, const std::optional<FiguresOfMerit> &f)
{
    switch (q) {
    case Quantity::frequency: return m.frequency;
    case Quantity::period: return m.period;
    case Quantity::peak_to_peak: return m.peak_to_peak;
    case Quantity::mean: return m.mean;
    case Quantity::rms: return m.rms;
    case Quantity::ac_rms: return m.ac_rms;
    case Quantity::duty_cycle: return m.duty_cycle;
    case Quantity::min: return m.min;
    case Quantity::max: return m.max;
    default: break;
    }
    if (!f) return std::nullopt;
    switch (q) {
    case Quantity::thd: return f->thd_db;
    case Quantity::thdn: return f->thdn_db;
    case Quantity::snr: return f->snr_db;
    case Quantity::sinad: return f->sinad_db;
    case Quantity::sfdr: return f->sfdr_db;
    case Quantity::enob: return f->enob;
    default: return std::nullopt;
    }
}

void Statistics::add(const Measurements &m)
{
    for (const QuantityName &n : quantity_names())
        if (!n.figure)
            if (const auto v = value_of(n.quantity, m, std::nullopt))
                stats_[static_cast<std::size_t>(n.quantity)].add(*v);
}

void Statistics::add(const FiguresOfMerit &f)
{
    const std::optional<FiguresOfMerit> figures = f;
    for (const QuantityName &n : quantity_names())
        if (n.figure)
            if (const auto v = value_of(n.quantity, Measurements{}, figures))
                stats_[static_cast<std::size_t>(n.quantity)].add(*v);
}

void Statistics::add(const Measurements &m, const std::optional<FiguresOfMerit> &f)
{
    add(m);
    if (f) add(*f);
}

void Statistics::reset()
{
    for (RunningStatistic &s : stats_) s.reset();
}

}  // namespace kbx::scope
