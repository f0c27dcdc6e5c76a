/*
 * Keeps the latest sample buffers in a fixed ring, ordered by sequence number, with a sorted set
 * of pinned copies that outlive it. Records enter through push, which stores the program name as
 * an index into a shared table, and lookups by number try the ring before the pins. Export walks
 * ring positions and writes one output file per buffer. References hold named copies of samples in
 * slots, and a live buffer is subtracted against one of them.
 */
#include "kbx/history.h"

#include <algorithm>

#include "kbx/output_file.h"

namespace kbx::scope {

// At least one slot, since push writes to the ring unconditionally. The program table starts with
// one entry so that program_index can read it before any name was added.
History::History(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)), programs_(1) {}

uint32_t History::program_index(std::string_view name)
{
    // Successive buffers mostly share a program, so the last index is tried before the linear
    // search.
    if (programs_[last_program_] == name) return last_program_;
    const auto known = std::find(programs_.begin(), programs_.end(), name);
    if (known != programs_.end()) {
        last_program_ = static_cast<uint32_t>(known - programs_.begin());
    } else {
        last_program_ = static_cast<uint32_t>(programs_.size());
        programs_.emplace_back(name);
    }
    return last_program_;
}

const BufferRecord &History::push(const HistoryEntry &entry)
{
    // Numbers must rise strictly for index_of to search by them. A repeated or lower number, such
    // as 1 after 500, therefore empties the ring first.
    if (size_ > 0 && entry.sequence <= at(size_ - 1)->sequence) clear();
    std::size_t s = 0;
    if (size_ < ring_.size()) {
        s = slot(size_++);
    } else {
        // When full, the oldest record's slot is overwritten and the next oldest becomes the head,
        // so a pointer from at() then shows another buffer.
        s = head_;
        head_ = slot(1);
    }
    BufferRecord &r = ring_[s];
    // Samples beyond the record's fixed array are dropped.
    r.length = std::min(entry.samples.size(), r.data.size());
    std::copy_n(entry.samples.begin(), r.length, r.data.begin());
    r.sequence = entry.sequence;
    r.taken = entry.taken;
    r.rate = entry.rate;
    r.aic = entry.aic;
    r.program = program_index(entry.program);
    return r;
}

void History::clear()
{
    // Pins and program names stay, so the indices in pinned records still resolve.
    head_ = 0;
    size_ = 0;
}

const BufferRecord *History::at(std::size_t index) const { return index < size_ ? &ring_[slot(index)] : nullptr; }

std::optional<std::size_t> History::index_of(uint64_t sequence) const
{
    if (size_ == 0) return std::nullopt;
    const uint64_t first = at(0)->sequence, last = at(size_ - 1)->sequence;
    if (sequence < first || sequence > last) return std::nullopt;
    // without gaps the number says where it lies
    const uint64_t guess = sequence - first;
    if (guess < size_ && at(static_cast<std::size_t>(guess))->sequence == sequence)
        return static_cast<std::size_t>(guess);
    // With gaps, a binary search finds the first number not below the wanted one. For 13 in 10,
    // 11, 13, 14 the guess is index 3, which holds 14; the search then narrows to index 2.
    std::size_t lo = 0, hi = size_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (at(mid)->sequence < sequence)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < size_ && at(lo)->sequence == sequence) return lo;
    return std::nullopt;
}

namespace {

// First pin not below the number: the match if there is one, else where inserting keeps the order.
// A template, so const and non-const callers get the matching iterator.
template <typename Records> auto pin_place(Records &pins, uint64_t sequence)
{
    return std::lower_bound(pins.begin(), pins.end(), sequence,
                            [](const BufferRecord &r, uint64_t s) { return r.sequence < s; });
}

}  // namespace

const BufferRecord *History::find(uint64_t sequence) const
{
    if (const auto index = index_of(sequence)) return at(*index);
    const auto pin = pin_place(pins_, sequence);
    return pin != pins_.end() && pin->sequence == sequence ? &*pin : nullptr;
}

std::string_view History::program(const BufferRecord &record) const
{
    return record.program < programs_.size() ? std::string_view(programs_[record.program]) : std::string_view{};
}

// Copies the record out of the ring. True also when already pinned; false when the ring no longer
// holds the number.
bool History::pin(uint64_t sequence)
{
    const auto place = pin_place(pins_, sequence);
    if (place != pins_.end() && place->sequence == sequence) return true;
    const auto index = index_of(sequence);
    if (!index) return false;
    pins_.insert(place, *at(*index));
    return true;
}

bool History::unpin(uint64_t sequence)
{
    const auto pin = pin_place(pins_, sequence);
    if (pin == pins_.end() || pin->sequence != sequence) return false;
    pins_.erase(pin);
    return true;
}

bool History::pinned(uint64_t sequence) const
{
    const auto pin = pin_place(pins_, sequence);
    return pin != pins_.end() && pin->sequence == sequence;
}

ExportInfo export_info(const BufferRecord &record, std::optional<double> full_scale)
{
    return ExportInfo{record.rate, record.aic, full_scale};
}

BufferStamp export_stamp(const History &history, const BufferRecord &record)
{
    // The program is a view into the history's table, not a copy.
    return BufferStamp{record.sequence, record.taken, history.program(record), {}, {}};
}

std::size_t export_range(const History &history, std::size_t first, std::size_t count, const std::string &pattern,
                         FileFormat format, std::optional<double> full_scale, std::string &error)
{
    const std::size_t at = pattern.find("%d");
    if (at == std::string::npos || pattern.find('%', at + 2) != std::string::npos || pattern.find('%') != at) {
        error = "the pattern needs exactly one %d and no other '%': " + pattern;
        return 0;
    }
    std::size_t written = 0;
    // Stops at the first failure with error set; files committed before it stay and are counted.
    for (std::size_t i = first; i < first + count; ++i) {
        const BufferRecord *r = history.at(i);
        if (!r) {
            error = "no buffer " + std::to_string(i) + " in the history of " + std::to_string(history.size());
            break;
        }
        std::string name = pattern;
        // Names carry the sequence number, not the ring position: "buf%d.csv" gives "buf1234.csv".
        name.replace(at, 2, std::to_string(r->sequence));
        OutputFile f;
        if (!f.open(name, error)) break;
        (void)write_buffer(f.get(), format, r->samples(), export_info(*r, full_scale), export_stamp(history, *r));
        if (!f.commit(error)) break;  // a lost write shows here
        ++written;
    }
    return written;
}

// ---- references ----

Reference make_reference(std::string name, const BufferRecord &record)
{
    const auto s = record.samples();
    return Reference{std::move(name), {s.begin(), s.end()}, record.rate, record.sequence};
}

Reference make_reference(std::string name, const capture::Contents &contents)
{
    return Reference{std::move(name), contents.samples, contents.rate.value_or(0), contents.sequence};
}

void References::set(std::size_t slot, Reference reference)
{
    if (slot < kSlots) slots_[slot] = std::move(reference);
}

void References::clear(std::size_t slot)
{
    if (slot < kSlots) slots_[slot].reset();
}

const Reference *References::get(std::size_t slot) const
{
    return slot < kSlots && slots_[slot] ? &*slots_[slot] : nullptr;
}

std::optional<std::size_t> References::free_slot() const
{
    for (std::size_t k = 0; k < kSlots; ++k)
        if (!slots_[k]) return k;
    return std::nullopt;
}

// Covers the shorter of the two lengths; empty without a reference. The view points into shared
// storage that the next call overwrites.
std::span<const int32_t> References::difference(std::span<const int16_t> live, std::size_t slot)
{
    const Reference *r = get(slot);
    if (!r) return {};
    const std::size_t n = std::min(live.size(), r->samples.size());
    if (difference_.size() < n) difference_.resize(std::max<std::size_t>(n, kBufferSamples));
    // Widened because 32767 - (-32768) = 65535 does not fit 16 bits.
    for (std::size_t i = 0; i < n; ++i) difference_[i] = int32_t{live[i]} - int32_t{r->samples[i]};
    return std::span<const int32_t>(difference_).first(n);
}

}  // namespace kbx::scope
