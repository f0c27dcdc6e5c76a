/*
 * Keeps what outlives a single live buffer and turns it into traces to draw. Keep adds a buffer to
 * the ring and ends browsing, while Feed runs a buffer through averaging and persistence and
 * returns the trace to draw. A change of trigger, average or envelope goes through Configure,
 * which starts the average over. Difference and, while averaging, Feed return spans over member
 * vectors, so such a span holds only until the next call refills it.
 */
#include "acquisition.h"

#include <algorithm>
#include <cmath>

namespace scope = kbx::scope;

Acquisition::Acquisition()
{
    m_differenceTrace.reserve(scope::kBufferSamples);
    m_meanTrace.reserve(scope::kBufferSamples);
}

void Acquisition::Keep(const scope::HistoryEntry &entry)
{
    (void)m_history.push(entry);
    m_browsing.reset();  // live again
}

const scope::BufferRecord *Acquisition::Browse(long step)
{
    if (m_history.empty()) return nullptr;
    const auto last = static_cast<long>(m_history.size()) - 1;
    // Steps are clamped to the ring: with 10 buffers kept and none on show, -1 goes from 9 to 8
    // and -100 stops at 0.
    const long from = m_browsing ? static_cast<long>(*m_browsing) : last;
    return BrowseTo(static_cast<std::size_t>(std::clamp(from + step, 0L, last)));
}

const scope::BufferRecord *Acquisition::BrowseTo(std::size_t index)
{
    const scope::BufferRecord *record = m_history.at(index);
    // An index the ring has no record for leaves the browsing position as it was.
    if (record) m_browsing = index;
    return record;
}

bool Acquisition::TogglePin()
{
    const scope::BufferRecord *record = m_browsing ? m_history.at(*m_browsing) : m_history.newest();
    if (!record) return false;
    return m_history.pinned(record->sequence) ? !m_history.unpin(record->sequence) : m_history.pin(record->sequence);
}

std::size_t Acquisition::StoreReference(std::string name, std::span<const int16_t> trace, double rate)
{
    scope::Reference r;
    r.name = std::move(name);
    r.samples.assign(trace.begin(), trace.end());
    r.rate = rate;
    return AddReference(std::move(r));
}

std::size_t Acquisition::AddReference(scope::Reference reference)
{
    std::size_t slot = 0;
    if (const auto free = m_references.free_slot()) {
        slot = *free;
    } else {
        // With all four slots full, replacements go to 0, 1, 2, 3 and then 0 again.
        slot = m_nextReplaced;
        m_nextReplaced = (m_nextReplaced + 1) % scope::References::kSlots;
    }
    m_references.set(slot, std::move(reference));
    return slot;
}

void Acquisition::SetReference(std::size_t slot, scope::Reference reference)
{
    m_references.set(slot, std::move(reference));
}

void Acquisition::ClearReferences()
{
    for (std::size_t i = 0; i < scope::References::kSlots; ++i) m_references.clear(i);
    m_nextReplaced = 0;
}

std::span<const int16_t> Acquisition::Difference(std::span<const int16_t> live)
{
    const std::span<const int32_t> d = m_references.difference(live, 0);
    m_differenceTrace.resize(d.size());
    // Two 16-bit codes can differ by up to 65535, so 30000 - (-10000) = 40000 is drawn as 32767.
    std::transform(d.begin(), d.end(), m_differenceTrace.begin(), [](int32_t v) {
        return static_cast<int16_t>(std::clamp(v, int32_t{INT16_MIN}, int32_t{INT16_MAX}));
    });
    return m_differenceTrace;
}

void Acquisition::Configure()
{
    // The envelope comes from the same average, so without a count the smallest one is configured
    // to keep it usable.
    m_average.configure(m_averageCount.value_or(scope::TraceAverage::kMinCount), m_trigger);
    m_average.restart();
}

void Acquisition::SetTrigger(const std::optional<scope::TriggerSpec> &trigger)
{
    m_trigger = trigger;
    Configure();
}

void Acquisition::SetAverage(std::optional<std::size_t> count)
{
    m_averageCount = count;
    Configure();
}

void Acquisition::SetEnvelope(bool on)
{
    m_envelope = on;
    Configure();
}

void Acquisition::SetPersistence(bool on, double decay)
{
    m_persistenceOn = on;
    m_persistence.set_decay(decay);
    if (!on) m_persistence.clear();
}

void Acquisition::Restart()
{
    m_average.restart();
    m_persistence.clear();
}

std::span<const int16_t> Acquisition::Feed(std::span<const int16_t> buffer, std::span<const int16_t> shown)
{
    std::span<const int16_t> drawn = shown;
    // The average takes the buffer as it came; persistence below takes the trace finally drawn,
    // which may be the mean.
    if (m_averageCount || m_envelope) (void)m_average.feed(buffer);
    if (m_averageCount && m_average.averaged()) {
        const std::span<const double> mean = m_average.mean();
        m_meanTrace.resize(mean.size());
        std::transform(mean.begin(), mean.end(), m_meanTrace.begin(),
                       [](double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); });
        drawn = m_meanTrace;
    }
    if (m_persistenceOn) m_persistence.add(drawn);
    return drawn;
}

std::span<const int16_t> Acquisition::Lowest() const
{
    return m_envelope ? m_average.lowest() : std::span<const int16_t>{};
}

std::span<const int16_t> Acquisition::Highest() const
{
    return m_envelope ? m_average.highest() : std::span<const int16_t>{};
}
