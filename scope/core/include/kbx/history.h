// The buffers a scope has taken, kept to look back on: a ring of the last
// ten thousand (or as many as asked for), buffers pinned to stay past the
// ring, and reference traces to compare the live trace with. Plain data,
// no session and no window toolkit: the window fills an entry from the
// session's ScopeBuffer, field by field.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kbx/analysis.h"
#include "kbx/capture_file.h"
#include "kbx/scope_core.h"

namespace kbx::scope {

// A buffer as it comes, with what it was taken with (the fields of the
// session's ScopeBuffer). Nothing here need outlive the push.
struct HistoryEntry {
    std::span<const int16_t> samples;  // up to kBufferSamples are kept
    uint64_t sequence = 0;
    std::chrono::system_clock::time_point taken;
    double rate = 0;
    AIC_SETTINGS aic{};
    std::string_view program;
};

// A buffer as the history keeps it. The program's name is kept once per
// name in the history (History::program), so that a push allocates nothing.
struct BufferRecord {
    std::array<int16_t, kBufferSamples> data{};
    std::size_t length = 0;
    uint64_t sequence = 0;
    std::chrono::system_clock::time_point taken;
    double rate = 0;
    AIC_SETTINGS aic{};
    uint32_t program = 0;

    std::span<const int16_t> samples() const { return std::span<const int16_t>(data).first(length); }
};

class History {
public:
    static constexpr std::size_t kDefaultCapacity = 10000;

    // The ring's storage is made here, all of it (about 11 MB for the
    // default), so that a push never allocates. At least one buffer.
    explicit History(std::size_t capacity = kDefaultCapacity);

    std::size_t capacity() const { return ring_.size(); }
    // Buffers in the ring, up to capacity(); the pinned ones apart.
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Keeps the entry, the oldest giving way once the ring is full. The
    // session numbers its buffers upward from 1; an entry numbered at or
    // below the newest one is a new session's, and its buffers start the
    // ring afresh (pinned buffers stay). Allocates only for a program name
    // the history has not seen.
    const BufferRecord &push(const HistoryEntry &entry);
    // Empties the ring; the pinned buffers stay.
    void clear();

    // By index, 0 the oldest in the ring, size() - 1 the newest; null past
    // the end. O(1).
    const BufferRecord *at(std::size_t index) const;
    const BufferRecord *newest() const { return size_ ? at(size_ - 1) : nullptr; }
    // By sequence number: in the ring, else among the pinned; null when
    // neither holds it. O(1) while the numbers run without gaps, as the
    // session's do; a binary search across gaps.
    const BufferRecord *find(uint64_t sequence) const;
    // Where in the ring the buffer of that number is.
    std::optional<std::size_t> index_of(uint64_t sequence) const;

    // The name of the program that took the record's buffer.
    std::string_view program(const BufferRecord &record) const;

    // A pinned buffer is copied aside and stays, whatever the ring does,
    // until unpinned. False when no buffer of that number is kept.
    bool pin(uint64_t sequence);
    bool unpin(uint64_t sequence);
    bool pinned(uint64_t sequence) const;
    // In the order of their numbers.
    std::span<const BufferRecord> pins() const { return pins_; }

private:
    std::size_t slot(std::size_t index) const { return (head_ + index) % ring_.size(); }
    uint32_t program_index(std::string_view name);

    std::vector<BufferRecord> ring_;
    std::size_t head_ = 0;  // the oldest's slot
    std::size_t size_ = 0;
    std::vector<BufferRecord> pins_;
    std::vector<std::string> programs_;
    uint32_t last_program_ = 0;
};

// The export information of a kept buffer: its rate and settings, and its
// stamp (sequence, time, program) for a csv.
ExportInfo export_info(const BufferRecord &record, std::optional<double> full_scale = {});
BufferStamp export_stamp(const History &history, const BufferRecord &record);

// Buffers first .. first + count - 1 of the ring as files, one buffer each
// through write_buffer, as kbx capture saves them: each file opens in the
// window and reads back as a capture, and no file pretends that buffers
// taken apart are one signal. `pattern` holds one %d, which each buffer's
// sequence number replaces (unique: the ring never holds a number twice).
// Each file is written whole or not at all. Returns how many were written;
// on a failure `error` names the file and why, and the files before it stay.
std::size_t export_range(const History &history, std::size_t first, std::size_t count, const std::string &pattern,
                         FileFormat format, std::optional<double> full_scale, std::string &error);

// ---- reference traces ------------------------------------------------------

// A named copy of a buffer to hold the live trace against.
struct Reference {
    std::string name;
    std::vector<int16_t> samples;
    double rate = 0;  // 0: not known (a text file)
    std::optional<uint64_t> sequence;
};

Reference make_reference(std::string name, const BufferRecord &record);
Reference make_reference(std::string name, const capture::Contents &contents);

// Up to four references, by slot 0 .. 3, and the live trace's difference
// from one of them.
class References {
public:
    static constexpr std::size_t kSlots = 4;

    void set(std::size_t slot, Reference reference);
    void clear(std::size_t slot);
    const Reference *get(std::size_t slot) const;
    // The first free slot; none when all four are taken.
    std::optional<std::size_t> free_slot() const;

    // live - reference, sample by sample, over the samples both have, in
    // codes (-65535 .. 65535). Empty when the slot is empty. The storage is
    // kept from call to call: after the first, no allocation.
    std::span<const int32_t> difference(std::span<const int16_t> live, std::size_t slot);

private:
    std::array<std::optional<Reference>, kSlots> slots_;
    std::vector<int32_t> difference_;
};

}  // namespace kbx::scope
