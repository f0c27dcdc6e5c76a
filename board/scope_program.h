// The target scope program as the simulated board runs it after KBXTRM.KBX
// is started.
//
// Mailbox (target word addresses):
//   0x809900  status: set to 2 at start (nothing waiting), to 1 when a
//             buffer of 512 samples is complete; the program fills again only
//             after the host has written 2
//   0x809902, 0x809903  the AIC's two counter words, told apart by their two
//             low bits (00: TA/RA, 10: TB/RB), in either order
//   0x809904  the AIC control word (bits 0-1 are 11)
//   0x809A00  the buffer: 256 words, sample 2k in bits 0-15, 2k+1 in 16-31
// Timers: the period registers of timer 0 (0x808028) and timer 1 (0x808038),
// in counts of 80 ns. Timer 0 clocks the transmit section, timer 1 the
// receive section; a settings push writes both alike.
//
// Rates: transmit one sample per 2 x TA x TB periods of timer 0, receive one
// per 2 x RA x RB periods of timer 1, or at the transmit rate in synchronous
// mode. A period or counter of 0 stops that section's clock.
// The program starts with the settings the host starts with (TA 10, TB 14,
// RA 10, RB 14, control 11, period 1) and writes them into the mailbox and
// timer registers, so that what memory holds is always what runs. Settings
// are taken whenever those words change, at any moment of board time; the
// buffer being filled then starts again, so no buffer mixes two settings (a
// complete buffer already waiting for the host keeps the old ones).
//
// Time: sample instants follow board time exactly (integer nanoseconds from
// the program's start), both converter clocks and the signals run on while
// the program waits for the host, so a trace moves as an untriggered scope's
// would and the phase is continuous across buffers.
#pragma once

#include <cstdint>
#include <string>

#include "analog_front_end.h"
#include "kbx/sim_board.h"

namespace kbx::sim {

class ScopeProgram : public TargetProgram {
public:
    static constexpr uint32_t kStatus = 0x809900;
    static constexpr uint32_t kAicWord1 = 0x809902;
    static constexpr uint32_t kAicWord2 = 0x809903;
    static constexpr uint32_t kAicControl = 0x809904;
    static constexpr uint32_t kBuffer = 0x809A00;
    static constexpr uint32_t kTimer0Period = 0x808028;
    static constexpr uint32_t kTimer1Period = 0x808038;
    static constexpr int kSamples = 512;

    ScopeProgram(const SignalSpec &signal, const SignalSpec &aux);
    // From the board settings `signal` and `aux`; false with a message.
    static bool parse_inputs(const BoardConfig &config, SignalSpec &signal, SignalSpec &aux, std::string &error);

    void start(Memory &mem, uint64_t now_us) override;
    void advance(Memory &mem, uint64_t now_us) override;

    // The settings in force, for tests and the curious.
    struct Aic {
        uint32_t ta = 10, tb = 14, ra = 10, rb = 14;
        uint32_t control = 11;
        uint32_t timer0 = 1, timer1 = 1;
    };
    const Aic &aic() const { return aic_; }
    uint64_t transmit_period_ns() const;
    uint64_t receive_period_ns() const;
    uint64_t buffers_completed() const { return buffers_; }

private:
    void take_settings(const Memory &mem);
    void apply_counter_word(uint32_t word);
    int16_t convert(uint64_t t_ns);
    void transmit_up_to(uint64_t t_ns);
    void publish(Memory &mem);

    SignalSource signal_, aux_;
    Bandpass bandpass_;
    Aic aic_;
    uint32_t raw_[5] = {};  // mailbox and timer words as last taken

    uint64_t origin_ns_ = 0;
    uint64_t rx_next_ns_ = 0;  // next receive instant, from the origin
    uint64_t tx_next_ns_ = 0;  // next transmit instant
    uint64_t tx_index_ = 0;  // transmit samples put out so far
    int fill_ = 0;  // samples in the buffer being filled
    bool waiting_ = false;  // a complete buffer waits for the host's 2
    uint64_t buffers_ = 0;
    int16_t samples_[kSamples] = {};
};

}  // namespace kbx::sim
