// Statistics over buffers: Welford's running figures against the two-pass
// ones, and every quantity counted only where a buffer has it.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "kbx/statistics.h"

namespace kbx::scope {
namespace {

// Compares running count, mean, deviation and extremes with figures worked out afresh from the
// whole list, then checks how a set of such figures, one per quantity, fills from measured buffers
// and is cleared. The last test holds the quantity table, its parser and its list text together.
// Each test builds its own objects, so their order does not matter.
TEST(RunningStatistic, AgreesWithTwoPassesEvenOnALargeOffset)
{
    const struct {
        const char *shows;
        std::vector<double> values;
    } cases[] = {
        {"a few", {2, 4, 4, 4, 5, 5, 7, 9}},
        {"one", {3.5}},
        {"a frequency with a small spread", {999.91, 1000.02, 999.97, 1000.05, 999.99}},
        // the sum of squares less the squared sum loses every digit here
        {"a large offset", {1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16}},
        {"negative dB", {-39.6, -39.5, -39.7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shows);
        RunningStatistic s;
        for (const double v : c.values) s.add(v);
        const auto n = static_cast<double>(c.values.size());
        const double mean = std::accumulate(c.values.begin(), c.values.end(), 0.0) / n;
        double squares = 0;
        for (const double v : c.values) squares += (v - mean) * (v - mean);
        // With one value n - 1 is 0, so the expected deviation is set to 0; stddev() must then
        // hold 0 rather than be empty.
        const double sd = c.values.size() > 1 ? std::sqrt(squares / (n - 1)) : 0;
        EXPECT_EQ(s.count(), c.values.size());
        // Relative to the mean, this allows about 1 at the large offset. The deviation below is
        // the strict check there: the spread is sqrt(90 / 3) = 5.48 and the tolerance about
        // 5.5e-9.
        EXPECT_NEAR(*s.mean(), mean, 1e-9 * std::fabs(mean));
        EXPECT_NEAR(*s.stddev(), sd, 1e-9 * std::max(sd, 1.0));
        EXPECT_EQ(*s.min(), *std::min_element(c.values.begin(), c.values.end()));
        EXPECT_EQ(*s.max(), *std::max_element(c.values.begin(), c.values.end()));
    }
    RunningStatistic s;
    EXPECT_FALSE(s.mean() || s.min() || s.max() || s.stddev()) << "nothing before the first value";
    s.add(NAN);
    s.add(INFINITY);
    EXPECT_EQ(s.count(), 0u) << "a value that is no number is not counted";
}

TEST(Statistics, CountsEachQuantityWhereTheBufferHasIt)
{
    Measurements with;
    with.frequency = 1000;
    with.period = 0.001;
    with.duty_cycle = 0.5;
    with.rms = 10;
    Measurements without;  // a buffer too short for a period: no frequency, period or duty
    without.rms = 20;
    FiguresOfMerit f;
    f.thd_db = -40;
    f.snr_db = 55;

    Statistics stats;
    stats.add(with, f);
    stats.add(without, std::nullopt);
    stats.add(with, f);
    EXPECT_EQ(stats.of(Quantity::frequency).count(), 2u);
    EXPECT_EQ(stats.of(Quantity::rms).count(), 3u);
    // Two buffers of 10 and one of 20 give 40 / 3; the buffer without a period still counts here.
    EXPECT_NEAR(*stats.of(Quantity::rms).mean(), 40.0 / 3, 1e-12);
    EXPECT_EQ(stats.of(Quantity::thd).count(), 2u);
    EXPECT_DOUBLE_EQ(*stats.of(Quantity::snr).stddev(), 0);
    stats.reset();
    for (const QuantityName &q : quantity_names()) EXPECT_EQ(stats.of(q.quantity).count(), 0u) << q.name;
}

TEST(Statistics, EveryQuantityHasItsOwnNames)
{
    std::set<std::string_view> names, fields;
    for (std::size_t k = 0; k < kQuantities; ++k) {
        const QuantityName &q = quantity_names()[k];
        // The position must equal the enum value, so that a quantity can index the table.
        EXPECT_EQ(static_cast<std::size_t>(q.quantity), k) << "in the order of Quantity";
        EXPECT_EQ(parse_quantity(q.name), q.quantity);
        names.insert(q.name);
        fields.insert(q.json);
    }
    // A set drops duplicates, so a name used twice would leave it short.
    EXPECT_EQ(names.size(), kQuantities);
    EXPECT_EQ(fields.size(), kQuantities);
    EXPECT_FALSE(parse_quantity("frequency").has_value()) << "the short names only: freq";
    EXPECT_EQ(quantity_list().substr(0, 16), "freq, period, pp");
}

}  // namespace
}  // namespace kbx::scope
