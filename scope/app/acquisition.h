// What the window keeps over many buffers, without a widget: the history
// to browse while frozen, four reference traces and a difference, the
// average of aligned traces with its envelope, and persistence. The view
// hands it each live buffer and the trace it shows; it answers what to draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kbx/averaging.h"
#include "kbx/history.h"

class Acquisition {
public:
    Acquisition();

    // ---- history ----
    // A live buffer, with what it was taken with.
    void Keep(const kbx::scope::HistoryEntry &entry);
    const kbx::scope::History &History() const { return m_history; }
    kbx::scope::History &History() { return m_history; }
    // Browsing while frozen: the buffer `step` from the one on show (the
    // newest when none is), held to the ring's ends; null when it is empty.
    const kbx::scope::BufferRecord *Browse(long step);
    const kbx::scope::BufferRecord *BrowseTo(std::size_t index);
    // The ring's index on show while browsing; none while live.
    std::optional<std::size_t> Browsing() const { return m_browsing; }
    void StopBrowsing() { m_browsing.reset(); }
    // The one on show: pinned, or no longer.
    bool TogglePin();

    // ---- references ----
    // The trace given, as the next reference: the first free slot, else the
    // oldest stored replaced. The slot it went to.
    std::size_t StoreReference(std::string name, std::span<const int16_t> trace, double rate);
    std::size_t AddReference(kbx::scope::Reference reference);
    void SetReference(std::size_t slot, kbx::scope::Reference reference);
    void ClearReferences();
    const kbx::scope::References &References() const { return m_references; }
    // The difference of the live trace from reference 1, while asked for.
    void ShowDifference(bool on) { m_difference = on; }
    bool DifferenceShown() const { return m_difference; }
    // live - reference 1, held to the 16-bit codes for drawing; empty
    // without that reference.
    std::span<const int16_t> Difference(std::span<const int16_t> live);

    // ---- averaging, envelope, persistence ----
    // The trigger the averages align their traces by (none: as they come);
    // a change starts them again.
    void SetTrigger(const std::optional<kbx::scope::TriggerSpec> &trigger);
    // N from 2 to 1024 buffers; none: off.
    void SetAverage(std::optional<std::size_t> count);
    std::optional<std::size_t> AverageCount() const { return m_averageCount; }
    void SetEnvelope(bool on);
    bool EnvelopeShown() const { return m_envelope; }
    // Persistence, decaying by `decay` a trace (1: infinite).
    void SetPersistence(bool on, double decay);
    bool PersistenceShown() const { return m_persistenceOn; }
    double PersistenceDecay() const { return m_persistence.decay(); }
    void ClearPersistence() { m_persistence.clear(); }
    const kbx::scope::Persistence &Persistence() const { return m_persistence; }
    // Everything built over buffers starts again (a change of settings).
    void Restart();

    // A live buffer as it came and the trace the display shows of it. What
    // to draw instead: the mean while averaging (else `shown` itself).
    std::span<const int16_t> Feed(std::span<const int16_t> buffer, std::span<const int16_t> shown);
    std::span<const int16_t> Lowest() const;
    std::span<const int16_t> Highest() const;

private:
    kbx::scope::History m_history;
    std::optional<std::size_t> m_browsing;
    kbx::scope::References m_references;
    std::size_t m_nextReplaced = 0;
    bool m_difference = false;
    std::vector<int16_t> m_differenceTrace;
    void Configure();
    kbx::scope::TraceAverage m_average;
    std::optional<kbx::scope::TriggerSpec> m_trigger;
    std::optional<std::size_t> m_averageCount;
    std::vector<int16_t> m_meanTrace;
    bool m_envelope = false;
    kbx::scope::Persistence m_persistence;
    bool m_persistenceOn = false;
};
