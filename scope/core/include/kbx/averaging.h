// What a scope builds over many buffers: the mean of trigger-aligned traces
// with their min/max envelope, persistence, and the average and peak hold
// of spectra. Each keeps its storage from construction on, so that taking a
// buffer allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kbx/analysis.h"
#include "kbx/scope_core.h"

namespace kbx::scope {

// ---- the average of aligned traces ------------------------------------------

// The running mean of the last N traces, each aligned at its trigger
// (find_trigger, then aligned: the crossing at spec.pre) or, without a
// trigger, taken as it comes. Aligned traces are shorter than the buffer by
// where the crossing fell; the mean covers the samples every trace in it
// has. Beside it, the least and greatest sample at each position over every
// trace since the start: the envelope, over the samples all of those have.
// Both start again when N or the trigger changes, and on restart().
class TraceAverage {
public:
    static constexpr std::size_t kMinCount = 2;
    static constexpr std::size_t kMaxCount = 1024;

    explicit TraceAverage(std::size_t samples = kBufferSamples, std::size_t max_count = kMaxCount);

    // N is held within kMinCount .. the largest made for.
    void configure(std::size_t count, const std::optional<TriggerSpec> &trigger);
    std::size_t count() const { return count_; }
    const std::optional<TriggerSpec> &trigger() const { return trigger_; }

    // The next buffer; false (and nothing taken) when there is a trigger and
    // the buffer has no crossing.
    bool feed(std::span<const int16_t> buffer);
    void restart();

    // Of the last min(N, taken) traces, in codes.
    std::span<const double> mean() const { return std::span<const double>(mean_).first(mean_length_); }
    std::size_t averaged() const { return filled_; }
    std::span<const int16_t> lowest() const { return std::span<const int16_t>(lowest_).first(envelope_length_); }
    std::span<const int16_t> highest() const { return std::span<const int16_t>(highest_).first(envelope_length_); }
    uint64_t enveloped() const { return enveloped_; }  // traces since the start

private:
    std::size_t samples_;
    std::size_t capacity_;
    std::size_t count_ = 16;
    std::optional<TriggerSpec> trigger_;
    std::vector<int16_t> traces_;  // capacity_ rows of samples_
    std::vector<std::size_t> lengths_;
    std::vector<int64_t> sums_;
    std::vector<double> mean_;
    std::vector<int16_t> lowest_, highest_;
    std::size_t next_ = 0;  // the row the next trace goes to
    std::size_t filled_ = 0;
    std::size_t mean_length_ = 0;
    std::size_t envelope_length_ = 0;
    uint64_t enveloped_ = 0;
};

// ---- persistence ------------------------------------------------------------

// Traces laid over each other as an intensity image the window paints:
// `columns` columns, one per sample, by `rows` rows of code, row 0 at the
// top (code 32767) and the last at the bottom (-32768), each row
// 65536 / rows codes high. Each trace passes through every cell between
// halfway to its neighbours' codes in each column, so that a steep edge is
// drawn whole; a cell counts a trace once. Before a trace is laid down every
// cell is multiplied by the decay factor (1: infinite persistence), so a
// cell holds how many traces crossed it, the older ones weighing less:
// value / full() is 1 where every trace went and fades where fewer did.
// The decay costs nothing per cell: the cells are kept in a growing unit.
class Persistence {
public:
    static constexpr std::size_t kDefaultRows = 256;
    static constexpr double kInfinite = 1.0;

    explicit Persistence(std::size_t columns = kBufferSamples, std::size_t rows = kDefaultRows);

    // From the next trace on; held within (0, 1], 1 for infinite.
    void set_decay(double factor);
    double decay() const { return decay_; }
    // A trace longer than the columns is cut to them.
    void add(std::span<const int16_t> trace);
    void clear();

    std::size_t columns() const { return columns_; }
    std::size_t rows() const { return rows_; }
    uint64_t traces() const { return traces_; }
    // What a cell that every trace since the clear crossed holds: the traces
    // (infinite), or 1 + d + d^2 + ... towards 1 / (1 - d).
    double full() const { return full_; }
    // The row a code lands in.
    std::size_t row_of(int16_t code) const;

    float at(std::size_t row, std::size_t column) const
    {
        return static_cast<float>(cells_[row * columns_ + column] * scale_);
    }
    // Every cell, row after row, in the unit scale() turns into at()'s: for
    // a painter that walks them all.
    std::span<const float> cells() const { return cells_; }
    double scale() const { return scale_; }

private:
    void rescale();

    std::size_t columns_, rows_;
    std::vector<float> cells_;
    std::vector<std::size_t> row_at_;  // the current trace's rows
    double decay_ = kInfinite;
    double weight_ = 1;  // what a trace adds, in the cells' unit
    double scale_ = 1;  // 1 / weight_
    double full_ = 0;
    uint64_t traces_ = 0;
};

// ---- spectra ----------------------------------------------------------------

// The power average of the last N spectra (1 .. 1024), and the peak hold:
// each bin's greatest power since the clear. Both start again when N
// changes and when a spectrum of another window or bin spacing comes.
class SpectrumAverage {
public:
    static constexpr std::size_t kMaxCount = 1024;

    explicit SpectrumAverage(std::size_t bins = kBufferSamples / 2 + 1, std::size_t max_count = kMaxCount);

    void set_count(std::size_t count);  // held within 1 .. the largest made for
    std::size_t count() const { return count_; }
    // False (and nothing taken) for a spectrum of another number of bins.
    bool add(const Spectrum &s);
    void clear();

    // Spectra with db, power and their peak, ready to draw and to give
    // figures_of_merit.
    const Spectrum &average() const { return average_; }
    const Spectrum &peak_hold() const { return hold_; }
    std::size_t averaged() const { return filled_; }

private:
    std::size_t bins_;
    std::size_t capacity_;
    std::size_t count_ = 1;
    std::vector<double> ring_;  // capacity_ rows of bins_
    std::vector<double> sums_;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
    std::size_t since_sum_ = 0;  // spectra added to sums_ since it was last summed afresh
    Spectrum average_, hold_;
};

}  // namespace kbx::scope
