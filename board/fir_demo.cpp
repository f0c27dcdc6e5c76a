/*
 * Filters simulated input through 64 taps and leaves input, output, block count and state in
 * target memory. start fixes the time origin and clears the buffers. Each advance turns elapsed
 * time into a count of finished blocks and has compute work out the newest; compute reads taps and
 * gain from memory and keeps the block's tail in history_ for its successor.
 */
#include "fir_demo.h"

#include <cmath>
#include <limits>

namespace kbx::sim {

namespace {

// A seed of its own: the demo's noise is not the scope program's.
constexpr uint32_t kSignalSeed = 0x2468ACEu;

// Rounding comes before the range test, so 2147483647.5 becomes 2147483648 and clips. clipped is
// set here but not cleared, so one flag can gather a whole block.
int32_t saturate(double y, bool &clipped)
{
    const double r = std::round(y);
    if (r >= 2147483648.0) {
        clipped = true;
        return std::numeric_limits<int32_t>::max();
    }
    if (r < -2147483648.0) {
        clipped = true;
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(r);
}

}  // namespace

double decode_dsp_float(uint32_t word)
{
    const int top = static_cast<int>(word >> 24);
    const int exponent = top < 128 ? top : top - 256;
    if (exponent == -128) return 0.0;
    const double fraction = static_cast<double>(word & 0x7FFFFF) / 8388608.0;
    const double mantissa = word & 0x800000 ? fraction - 2.0 : fraction + 1.0;
    return std::ldexp(mantissa, exponent);
}

FirDemo::FirDemo(const SignalSpec &signal) : signal_(signal, kSignalSeed) {}

int16_t FirDemo::input(uint64_t n) const
{
    const double t = static_cast<double>(n * kSamplePeriodNs) * 1e-9;
    return amplify(signal_.at(t, n), 1);
}

void FirDemo::start(Memory &mem, uint64_t now_us)
{
    origin_ns_ = now_us * 1000;
    // history_for_ at 0 matches the zeroed history_, so compute uses block 0's empty past as it
    // stands and asks input for nothing before sample 0.
    completed_ = computed_ = history_for_ = 0;
    history_.fill(0);  // the delay line starts empty
    for (uint32_t i = 0; i < kFirSamples; ++i) {
        mem.write(kFirInBuf + i, 0);
        mem.write(kFirOutBuf + i, 0);
    }
    mem.write(kFirFrame, 0);
    mem.write(kFirState, kFirStateRunning);
}

void FirDemo::stop(Memory &mem) { mem.write(kFirState, mem.read(kFirState) & ~kFirStateRunning); }

void FirDemo::compute(Memory &mem, uint64_t block)
{
    double coeffs[kTaps];
    for (uint32_t k = 0; k < kFirTaps; ++k) coeffs[k] = decode_dsp_float(mem.read(kFirCoeffs + k));
    const double gain = decode_dsp_float(mem.read(kFirGain));

    // x[-63..511] of the block in one line, so that every tap reads one array
    int16_t x[kTaps - 1 + kSamples];
    const uint64_t first = block * kFirSamples;
    if (block != history_for_)  // blocks were skipped: their tail is taken again
        for (int j = 0; j < kTaps - 1; ++j)
            history_[static_cast<size_t>(j)] = input(first - static_cast<uint64_t>(kTaps - 1 - j));
    for (int j = 0; j < kTaps - 1; ++j) x[j] = history_[static_cast<size_t>(j)];
    for (int i = 0; i < kSamples; ++i) {
        x[kTaps - 1 + i] = input(first + static_cast<uint64_t>(i));
        mem.write(kFirInBuf + static_cast<uint32_t>(i), static_cast<uint32_t>(int32_t{x[kTaps - 1 + i]}));
    }

    bool clipped = false;
    for (int i = 0; i < kSamples; ++i) {
        double sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += coeffs[k] * x[kTaps - 1 + i - k];
        const int32_t y = saturate(gain * sum, clipped);
        mem.write(kFirOutBuf + static_cast<uint32_t>(i), static_cast<uint32_t>(y));
    }
    // Samples 449..511 of this block are x[-63..-1] of the next.
    for (int j = 0; j < kTaps - 1; ++j) history_[static_cast<size_t>(j)] = x[kSamples + j];
    history_for_ = block + 1;
    ++computed_;
    mem.write(kFirState, kFirStateRunning | (clipped ? kFirStateSaturated : 0));
}

void FirDemo::advance(Memory &mem, uint64_t now_us)
{
    if (now_us * 1000 < origin_ns_) return;
    const uint64_t now = now_us * 1000 - origin_ns_;
    constexpr uint64_t kLastSample = (kFirSamples - 1) * kSamplePeriodNs;
    constexpr uint64_t kBlock = kFirSamples * kSamplePeriodNs;
    // Block 0 ends at 511 x 22400 = 11446400 ns; before that the unsigned subtraction would wrap.
    // At 30 ms the division gives 1, so due is 2: with completed_ at 0, only block 1 is computed
    // and FRAME grows by 2.
    const uint64_t due = now < kLastSample ? 0 : (now - kLastSample) / kBlock + 1;
    if (due <= completed_) return;
    compute(mem, due - 1);
    mem.write(kFirFrame, mem.read(kFirFrame) + static_cast<uint32_t>(due - completed_));
    completed_ = due;
}

}  // namespace kbx::sim
