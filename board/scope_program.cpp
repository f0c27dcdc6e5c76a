/*
 * Samples simulated inputs at the converter's rate and hands them to the host in buffers of 512
 * through a status word. advance first takes changed settings from memory, then converts each
 * receive instant that has come due, and publish packs a full buffer and raises the status. While
 * that buffer waits, conversions go on but their results are dropped, until the host's 2 is seen.
 * Instants must reach convert in ascending order, since the transmit count and the filter carry
 * state from one to the next.
 */
#include "scope_program.h"

namespace kbx::sim {

namespace {

constexpr uint32_t kTimer0Counter = 0x808024;
constexpr uint32_t kTimer1Counter = 0x808034;
constexpr uint64_t kTimerCountNs = 80;
// While a buffer waits for the host the front end keeps running, so that the
// filter has settled when filling resumes; longer waits are skipped down to
// this many samples, which is far beyond the filter's settling time.
constexpr uint64_t kMaxIdleSamples = 2048;

// The low two bits tell the words apart: 00 here, 10 in secondary_word. With the starting counters
// these give 10 x 512 + 10 x 4 = 5160 and 14 x 512 + 14 x 4 + 2 = 7226, which apply_counter_word
// splits back.
uint32_t primary_word(uint32_t ta, uint32_t ra) { return ta * 512 + ra * 4; }
uint32_t secondary_word(uint32_t tb, uint32_t rb) { return tb * 512 + rb * 4 + 2; }

}  // namespace

ScopeProgram::ScopeProgram(const SignalSpec &signal, const SignalSpec &aux)
    : signal_(signal, 0x1234567u),
      aux_(aux, 0x89ABCDEu)
{
}

// Stops at the first setting that fails, so signal and aux are complete only when this returns
// true.
bool ScopeProgram::parse_inputs(const BoardConfig &config, SignalSpec &signal, SignalSpec &aux, std::string &error)
{
    std::string why;
    if (!parse_signal(config.signal, kDefaultSignal, signal, why)) {
        error = "signal: " + why;
        return false;
    }
    if (!parse_harmonics(config.harmonics, signal, why)) {
        error = "harmonics: " + why;
        return false;
    }
    if (!parse_signal(config.aux, kDefaultAux, aux, why)) {
        error = "aux: " + why;
        return false;
    }
    return true;
}

void ScopeProgram::start(Memory &mem, uint64_t now_us)
{
    origin_ns_ = now_us * 1000;
    aic_ = Aic{};
    mem.write(kTimer0Period, aic_.timer0);
    mem.write(kTimer0Counter, 0);
    mem.write(kTimer1Period, aic_.timer1);
    mem.write(kTimer1Counter, 0);
    mem.write(kAicWord1, primary_word(aic_.ta, aic_.ra));
    mem.write(kAicWord2, secondary_word(aic_.tb, aic_.rb));
    mem.write(kAicControl, aic_.control);
    mem.write(kStatus, 2);
    // Comes after the writes, so that raw_ records what memory now holds and the first advance
    // finds a change only if a word was altered since.
    take_settings(mem);
}

uint64_t ScopeProgram::transmit_period_ns() const
{
    return uint64_t{aic_.timer0} * kTimerCountNs * 2 * aic_.ta * aic_.tb;
}

uint64_t ScopeProgram::receive_period_ns() const
{
    if (aic_.control & 0x20) return transmit_period_ns();
    return uint64_t{aic_.timer1} * kTimerCountNs * 2 * aic_.ra * aic_.rb;
}

void ScopeProgram::apply_counter_word(uint32_t word)
{
    switch (word & 3) {
    case 0:
        aic_.ta = (word >> 9) & 31;
        aic_.ra = (word >> 2) & 31;
        break;
    case 2:
        aic_.tb = (word >> 9) & 63;
        aic_.rb = (word >> 2) & 63;
        break;
    default: break;  // not a counter word: the AIC ignores it
    }
}

void ScopeProgram::take_settings(const Memory &mem)
{
    const uint32_t now[5] = {mem.read(kTimer0Period), mem.read(kTimer1Period), mem.read(kAicWord1), mem.read(kAicWord2),
                             mem.read(kAicControl)};
    bool changed = false;
    for (int i = 0; i < 5; ++i) changed |= now[i] != raw_[i];
    if (!changed) return;
    // Words are remembered even when their low bits make the AIC ignore them; otherwise such a
    // word would count as a change, and restart the buffer, at every advance.
    for (int i = 0; i < 5; ++i) raw_[i] = now[i];
    aic_.timer0 = now[0];
    aic_.timer1 = now[1];
    apply_counter_word(now[2]);
    apply_counter_word(now[3]);
    if ((now[4] & 3) == 3) aic_.control = now[4] & 0xFF;
    // a buffer never mixes two settings: the one being filled starts again
    if (!waiting_) fill_ = 0;
}

void ScopeProgram::transmit_up_to(uint64_t t_ns)
{
    const uint64_t period = transmit_period_ns();
    if (period == 0) {
        tx_next_ns_ = t_ns;  // a stopped clock holds the output; it resumes from now
        return;
    }
    if (tx_next_ns_ > t_ns) return;
    // Counts the instants from tx_next_ns_ to t_ns, both included. With a period of 22400, the
    // next instant at 0 and t_ns 44800 this gives 3 steps and moves the next instant to 67200.
    const uint64_t steps = (t_ns - tx_next_ns_) / period + 1;
    tx_index_ += steps;
    tx_next_ns_ += steps * period;
}

int16_t ScopeProgram::convert(uint64_t t_ns)
{
    // The transmit side is brought up to this instant first, so that loopback below reads the
    // latest sawtooth value put out.
    transmit_up_to(t_ns);
    const double t = static_cast<double>(t_ns) * 1e-9;
    double x;
    if (aic_.control & 0x08)
        x = tx_index_ ? sawtooth(tx_index_ - 1) / 32768.0 : 0.0;
    else if (aic_.control & 0x10)
        x = aux_.at(t);
    else
        x = signal_.at(t);
    if (aic_.control & 0x04) {
        // The period is not 0 here: advance returns before converting when the receive clock is
        // stopped.
        bandpass_.set_rate(1e9 / static_cast<double>(receive_period_ns()));
        x = bandpass_.step(x);
    }
    const uint32_t gain_bits = (aic_.control >> 6) & 3;
    return amplify(x, gain_bits == 1 ? 2 : gain_bits == 2 ? 4 : 1);
}

void ScopeProgram::publish(Memory &mem)
{
    for (int k = 0; k < kSamples / 2; ++k) {
        // Going through uint16_t keeps a negative sample's sign bits out of the other half: -1
        // followed by 2 packs as 0x0002FFFF.
        const uint32_t lo = static_cast<uint16_t>(samples_[2 * k]);
        const uint32_t hi = static_cast<uint16_t>(samples_[2 * k + 1]);
        mem.write(kBuffer + static_cast<uint32_t>(k), lo | hi << 16);
    }
    mem.write(kStatus, 1);
    waiting_ = true;
    fill_ = 0;
    ++buffers_;
}

void ScopeProgram::advance(Memory &mem, uint64_t now_us)
{
    if (now_us * 1000 < origin_ns_) return;
    const uint64_t now = now_us * 1000 - origin_ns_;
    take_settings(mem);
    // At most one buffer completes per call: after publish the status is 1, so the next pass takes
    // the waiting branch and returns.
    for (;;) {
        const uint64_t period = receive_period_ns();
        if (period == 0) {
            rx_next_ns_ = now;  // no receive clock: nothing is sampled until it runs again
            return;
        }
        if (waiting_ && mem.read(kStatus) == 2) waiting_ = false;
        if (waiting_) {
            if (rx_next_ns_ > now) return;
            const uint64_t due = (now - rx_next_ns_) / period + 1;
            // With 5000 samples due, 2952 periods are skipped and the last 2048 converted. Whole
            // periods are added, so the sampling grid keeps its phase.
            if (due > kMaxIdleSamples) rx_next_ns_ += (due - kMaxIdleSamples) * period;
            for (; rx_next_ns_ <= now; rx_next_ns_ += period) (void)convert(rx_next_ns_);
            return;
        }
        for (; fill_ < kSamples && rx_next_ns_ <= now; rx_next_ns_ += period) samples_[fill_++] = convert(rx_next_ns_);
        if (fill_ < kSamples) return;
        publish(mem);
    }
}

}  // namespace kbx::sim
