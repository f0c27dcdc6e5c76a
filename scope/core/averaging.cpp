/*
 * Builds three running pictures of a repeating signal: a mean and envelope of traces, a fading hit
 * map of traces, and a mean and maximum of spectra. The trace and spectrum averages keep their
 * recent inputs in a ring beside running sums, so the oldest input can be taken out as a new one
 * goes in. Changing their count empties them, because the ring wraps at the count. The hit map
 * stores no traces, only weighted hits per cell.
 */
#include "kbx/averaging.h"

#include <algorithm>
#include <limits>

#include "spectrum_windows.h"

namespace kbx::scope {

// ---- traces ----

TraceAverage::TraceAverage(std::size_t samples, std::size_t max_count)
    : samples_(samples),
      capacity_(std::max(max_count, kMinCount)),
      traces_(capacity_ * samples_),
      lengths_(capacity_),
      sums_(samples_),
      mean_(samples_),
      lowest_(samples_),
      highest_(samples_)
{
    // The ring has capacity_ rows, so a starting count above that would let feed() index past
    // them.
    count_ = std::min(count_, capacity_);
}

void TraceAverage::configure(std::size_t count, const std::optional<TriggerSpec> &trigger)
{
    count = std::clamp(count, kMinCount, capacity_);
    const auto same = [](const std::optional<TriggerSpec> &a, const std::optional<TriggerSpec> &b) {
        if (a.has_value() != b.has_value()) return false;
        return !a ||
               (a->slope == b->slope && a->level == b->level && a->hysteresis == b->hysteresis && a->pre == b->pre);
    };
    if (count == count_ && same(trigger, trigger_)) return;
    // Sums gathered under another count or trigger would not match the rows that feed() takes out
    // later, so a change starts over.
    count_ = count;
    trigger_ = trigger;
    restart();
}

void TraceAverage::restart()
{
    // The rows and their lengths are left alone: with filled_ at 0, neither is read before feed()
    // has written it again.
    std::fill(sums_.begin(), sums_.end(), 0);
    next_ = filled_ = mean_length_ = envelope_length_ = 0;
    enveloped_ = 0;
}

bool TraceAverage::feed(std::span<const int16_t> buffer)
{
    std::span<const int16_t> trace = buffer;
    if (trigger_) {
        const auto at = find_trigger(buffer, *trigger_);
        if (!at) return false;
        trace = aligned(buffer, *at, trigger_->pre);
    }
    trace = trace.first(std::min(trace.size(), samples_));

    int16_t *row = traces_.data() + next_ * samples_;
    // An old trace went into the sums only as far as its own length, so only that much comes out.
    // This must run before the copy below overwrites the row.
    if (filled_ == count_)  // the oldest trace leaves the mean
        for (std::size_t i = 0; i < lengths_[next_]; ++i) sums_[i] -= row[i];
    std::copy(trace.begin(), trace.end(), row);
    lengths_[next_] = trace.size();
    for (std::size_t i = 0; i < trace.size(); ++i) sums_[i] += trace[i];
    next_ = (next_ + 1) % count_;
    filled_ = std::min(filled_ + 1, count_);

    // Past the shortest trace in the ring the sums cover fewer than filled_ traces, so the mean
    // stops there: lengths of 100 and 80 give a mean of 80 samples. Rows fill from 0, so the first
    // filled_ lengths are the valid ones.
    mean_length_ = *std::min_element(lengths_.begin(), lengths_.begin() + static_cast<std::ptrdiff_t>(filled_));
    const auto n = static_cast<double>(filled_);
    for (std::size_t i = 0; i < mean_length_; ++i) mean_[i] = static_cast<double>(sums_[i]) / n;

    // The envelope covers the traces since the last restart, not just those still in the ring, so
    // its length can only shrink until then.
    if (enveloped_++ == 0) {
        std::copy(trace.begin(), trace.end(), lowest_.begin());
        std::copy(trace.begin(), trace.end(), highest_.begin());
        envelope_length_ = trace.size();
    } else {
        envelope_length_ = std::min(envelope_length_, trace.size());
        for (std::size_t i = 0; i < envelope_length_; ++i) {
            lowest_[i] = std::min(lowest_[i], trace[i]);
            highest_[i] = std::max(highest_[i], trace[i]);
        }
    }
    return true;
}

// ---- persistence ----

namespace {

// Past this the cells' unit is folded back into them: far below a float's
// limit, even after the sum of a long series of traces.
constexpr double kMaxWeight = 1e30;

}  // namespace

Persistence::Persistence(std::size_t columns, std::size_t rows)
    : columns_(columns),
      rows_(std::max<std::size_t>(rows, 1)),
      cells_(columns_ * rows_),
      row_at_(columns_)
{
}

void Persistence::set_decay(double factor)
{
    decay_ = factor > 0 && factor < 1 ? factor : kInfinite;  // NaN and 0 as well: nothing fades
}

std::size_t Persistence::row_of(int16_t code) const
{
    // Row 0 is the top: code 32767 gives row 0 and -32768 gives rows_ - 1. With 256 rows, code 0
    // lands in row 127 and code -1 in row 128.
    return static_cast<std::size_t>(32767 - int32_t{code}) * rows_ / 65536;
}

// Multiplies the pending scale into the cells, so their scaled values stay the same while weight_
// starts again from 1.
void Persistence::rescale()
{
    const auto s = static_cast<float>(scale_);
    for (float &c : cells_) c *= s;
    weight_ = scale_ = 1;
}

// Instead of fading the whole grid for each trace, a new trace is added with a larger weight, and
// a cell's value is its content times scale_. At a decay of 0.5 three traces weigh 2, 4 and 8, and
// a scale_ of 1/8 makes them 0.25, 0.5 and 1. Meanwhile full_ goes 1, 1.5, 1.75: the value of a
// cell that each trace has hit.
void Persistence::add(std::span<const int16_t> trace)
{
    const std::size_t n = std::min(trace.size(), columns_);
    if (weight_ / decay_ > kMaxWeight) rescale();
    weight_ /= decay_;
    scale_ = 1 / weight_;
    full_ = full_ * decay_ + 1;
    ++traces_;
    // An empty trace has already aged the earlier ones by this point.
    if (n == 0) return;

    for (std::size_t c = 0; c < n; ++c) row_at_[c] = row_of(trace[c]);
    const auto w = static_cast<float>(weight_);
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t r = row_at_[c];
        std::size_t top = r, bottom = r;
        for (const std::size_t side : {c - 1, c + 1}) {
            if (side >= n) continue;  // c - 1 wraps past the start to a large number
            // Each column reaches halfway to its neighbours, which joins steep edges: beside a
            // column at row 20, one at row 10 fills 10 to 15 and the other 15 to 20.
            const std::size_t mid = (r + row_at_[side]) / 2;
            top = std::min(top, mid);
            bottom = std::max(bottom, mid);
        }
        for (std::size_t row = top; row <= bottom; ++row) cells_[row * columns_ + c] += w;
    }
}

void Persistence::clear()
{
    std::fill(cells_.begin(), cells_.end(), 0.0f);
    weight_ = scale_ = 1;
    full_ = 0;
    traces_ = 0;
}

// ---- spectra ----

namespace {

bool same_kind(const Spectrum &a, const Spectrum &b)
{
    return a.window == b.window && a.bin_hz == b.bin_hz && a.noise_bandwidth == b.noise_bandwidth;
}

}  // namespace

SpectrumAverage::SpectrumAverage(std::size_t bins, std::size_t max_count)
    : bins_(bins),
      capacity_(std::max<std::size_t>(max_count, 1)),
      ring_(capacity_ * bins_),
      sums_(bins_)
{
    for (Spectrum *s : {&average_, &hold_}) {
        s->db.assign(bins_, kFloorDb);
        s->power.assign(bins_, 0);
    }
}

void SpectrumAverage::set_count(std::size_t count)
{
    count = std::clamp<std::size_t>(count, 1, capacity_);
    if (count == count_) return;
    count_ = count;
    clear();
}

void SpectrumAverage::clear()
{
    std::fill(sums_.begin(), sums_.end(), 0.0);
    next_ = filled_ = since_sum_ = 0;
    for (Spectrum *s : {&average_, &hold_}) {
        std::fill(s->db.begin(), s->db.end(), kFloorDb);
        std::fill(s->power.begin(), s->power.end(), 0.0);
        s->peak_hz = s->peak_db = 0;
    }
}

bool SpectrumAverage::add(const Spectrum &s)
{
    if (s.power.size() != bins_ || s.db.size() != bins_ || bins_ == 0) return false;
    // Has to come before the copy below, while average_ still describes the spectra in the ring.
    if (filled_ > 0 && !same_kind(s, average_)) clear();
    for (Spectrum *out : {&average_, &hold_}) {
        out->bin_hz = s.bin_hz;
        out->window = s.window;
        out->noise_bandwidth = s.noise_bandwidth;
    }

    double *row = ring_.data() + next_ * bins_;
    const bool full = filled_ == count_;
    for (std::size_t k = 0; k < bins_; ++k) {
        if (full) sums_[k] -= row[k];  // the oldest spectrum leaves
        row[k] = s.power[k];
        sums_[k] += row[k];
    }
    next_ = (next_ + 1) % count_;
    filled_ = std::min(filled_ + 1, count_);
    // made afresh from the ring once it has turned, so that a loud spectrum
    // leaving the sums leaves no rounding behind
    if (full && ++since_sum_ >= count_) {
        std::fill(sums_.begin(), sums_.end(), 0.0);
        for (std::size_t r = 0; r < count_; ++r)
            for (std::size_t k = 0; k < bins_; ++k) sums_[k] += ring_[r * bins_ + k];
        since_sum_ = 0;
    }

    const auto n = static_cast<double>(filled_);
    for (std::size_t k = 0; k < bins_; ++k) {
        // Power is averaged, not decibels: 1 and 0.01 give 0.505, about -3 dB, where 0 and -20 dB
        // would give -10. Subtracting old rows can leave a sum slightly below zero, hence the
        // clamp.
        const double p = std::max(sums_[k], 0.0) / n;
        average_.power[k] = p;
        average_.db[k] = to_db(p);
        if (s.power[k] > hold_.power[k]) {
            hold_.power[k] = s.power[k];
            hold_.db[k] = s.db[k];
        }
    }
    // Both searches rely on the window and bin_hz copied in above.
    find_peak(average_);
    find_peak(hold_);
    return true;
}

}  // namespace kbx::scope
