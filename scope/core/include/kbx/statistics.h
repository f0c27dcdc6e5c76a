// The measurements and figures of merit of many buffers, as statistics:
// mean, least, greatest, standard deviation and count since a reset. And
// the names every quantity goes by, on a command line and in JSON, so that
// kbx and the window call them alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kbx/analysis.h"

namespace kbx::scope {

// Welford's running mean and variance: one pass, no sums of squares to
// cancel, nothing stored per value.
class RunningStatistic {
public:
    void add(double value);
    void reset() { *this = RunningStatistic{}; }

    uint64_t count() const { return count_; }
    // None before the first value.
    std::optional<double> mean() const;
    std::optional<double> min() const;
    std::optional<double> max() const;
    // The sample standard deviation (n - 1 in the divisor); 0 for one value.
    std::optional<double> stddev() const;

private:
    uint64_t count_ = 0;
    double mean_ = 0, m2_ = 0, min_ = 0, max_ = 0;
};

enum class Quantity : uint8_t {
    frequency,
    period,
    peak_to_peak,
    mean,
    rms,
    ac_rms,
    duty_cycle,
    min,
    max,
    thd,
    thdn,
    snr,
    sinad,
    sfdr,
    enob,
};
constexpr std::size_t kQuantities = 15;

struct QuantityName {
    Quantity quantity;
    std::string_view name;  // as typed: kbx log freq rms thd
    std::string_view json;  // the field of kbx's JSON
    std::string_view unit;  // "Hz", "s", "" for codes, "dB", "bits"; duty_cycle is 0 .. 1
    bool figure;  // a figure of merit: it needs the spectrum
};
// In the order of Quantity.
const std::array<QuantityName, kQuantities> &quantity_names();
const QuantityName &name_of(Quantity q);
std::optional<Quantity> parse_quantity(std::string_view name);
// "freq, period, pp, ...", for messages.
std::string quantity_list();

// The quantity's value, when the buffer has one (no frequency without two
// periods, no figure of merit without a tone).
std::optional<double> value_of(Quantity q, const Measurements &m, const std::optional<FiguresOfMerit> &f);

// Every quantity's statistic over the buffers added since the reset.
class Statistics {
public:
    void add(const Measurements &m);
    void add(const FiguresOfMerit &f);
    // Both of one buffer; a buffer without a tone adds its measurements.
    void add(const Measurements &m, const std::optional<FiguresOfMerit> &f);
    void reset();

    const RunningStatistic &of(Quantity q) const { return stats_[static_cast<std::size_t>(q)]; }

private:
    std::array<RunningStatistic, kQuantities> stats_{};
};

}  // namespace kbx::scope
