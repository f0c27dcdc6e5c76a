// The FIR demo as the simulated board runs it after FIRDEMO.KBX is started:
// a program to watch and poke from the host, with no converter settings of
// its own.
//
// Memory (target word addresses, board_layout.h; the image's symbols):
//   0x809810  COEFFS  64 taps, DSP floats; tap k applies to x[i-k]
//   0x809850  GAIN    DSP float, applied after the sum
//   0x809851  FRAME   blocks completed, wrapping at 32 bits; 0 at start
//   0x809852  STATE   bit 0 while running (the kernel's halt or a single
//                     step clears it), bit 1 when an output of the last block
//                     saturated; nothing else is set
//   0x809880  INBUF   512 words: the block's input codes, sign-extended
//   0x809A80  OUTBUF  512 words: the block's output
//
// Input: the board's `signal=` straight into the converter at the AIC's
// default rate (2 x 10 x 14 counts of 80 ns, 44642.857 Hz), as 16-bit codes;
// no filter, gain or loopback, since the program never sets the AIC. Block b
// holds samples 512b..512b+511, sample n taken n x 22.4 us after the start,
// and is complete at its last sample: one block each 11.4688 ms.
//
// Output: OUTBUF[i] = GAIN x sum k=0..63 of COEFFS[k] x x[i-k], the sum in
// double with k ascending, rounded to nearest (halves away from zero) and
// saturated to int32. x[i-k] before the block is the previous block's input;
// before the first block it is 0. COEFFS and GAIN are read as each block is
// computed, so what the host writes counts from the next block on.
//
// Time: when observed after a pause, every block that would have completed
// is counted in FRAME, and only the last is computed. The input is a
// function of the sample index (noise included), so the history that block
// needs is taken again and the block is what an unbroken run would give.
#pragma once

#include <array>
#include <cstdint>

#include "analog_front_end.h"
#include "kbx/sim_board.h"

namespace kbx::sim {

// The DSP's float: exponent in bits 31-24 (two's complement, -128 is zero),
// sign in bit 23, fraction in bits 22-0; 01.f x 2^e, or 10.f (-2 + f/2^23)
// x 2^e when negative. The board's own reading of the format: it is the far
// end of the wire and shares no code with the host.
double decode_dsp_float(uint32_t word);

class FirDemo : public TargetProgram {
public:
    static constexpr uint64_t kSamplePeriodNs = 80 * 2 * 10 * 14;
    static constexpr int kTaps = static_cast<int>(kFirTaps);
    static constexpr int kSamples = static_cast<int>(kFirSamples);

    explicit FirDemo(const SignalSpec &signal);

    void start(Memory &mem, uint64_t now_us) override;
    void advance(Memory &mem, uint64_t now_us) override;
    void stop(Memory &mem) override;

    uint64_t blocks_completed() const { return completed_; }
    uint64_t blocks_computed() const { return computed_; }

private:
    int16_t input(uint64_t n) const;
    void compute(Memory &mem, uint64_t block);

    SignalSource signal_;
    uint64_t origin_ns_ = 0;
    uint64_t completed_ = 0;
    uint64_t computed_ = 0;
    std::array<int16_t, kTaps - 1> history_{};  // x[-63..-1] of block history_for_
    uint64_t history_for_ = 0;
};

}  // namespace kbx::sim
