#include "kbx/scope_core.h"

// Defaults from program load on; Start_Scope sets them again.
AIC_SETTINGS AIC_CFG = aic::kDefaults;

namespace {

int32_t clamp_into(int32_t &field, int32_t low, int32_t high)
{
    if (field < low) field = low;
    if (field > high) field = high;
    return field;
}

}  // namespace

void AIC_SETTINGS::SetDefaults() { *this = aic::kDefaults; }

uint32_t AIC_SETTINGS::PrimaryWord()
{
    const auto ta = static_cast<uint32_t>(clamp_into(TA, aic::kCounterAMin, aic::kCounterAMax));
    const auto ra = static_cast<uint32_t>(clamp_into(RA, aic::kCounterAMin, aic::kCounterAMax));
    return ta * 512 + ra * 4;
}

uint32_t AIC_SETTINGS::SecondaryWord()
{
    const auto tb = static_cast<uint32_t>(clamp_into(TB, aic::kCounterBMin, aic::kCounterBMax));
    const auto rb = static_cast<uint32_t>(clamp_into(RB, aic::kCounterBMin, aic::kCounterBMax));
    return tb * 512 + rb * 4 + 2;
}

int AIC_SETTINGS::Gain() const
{
    switch (Control & aic::kGainBits) {
    case aic::kGain2X: return 2;
    case aic::kGain4X: return 4;
    default: return 1;  // 11 is read as 1X
    }
}

void AIC_SETTINGS::SetGain(int gain)
{
    // the gain bits are not cleared: the dialog clears them before it calls
    if (gain == 2) Control |= aic::kGain2X;
    if (gain == 4) Control |= aic::kGain4X;
}

int AIC_SETTINGS::Loopback() const { return (Control & aic::kLoopback) != 0 ? 1 : 0; }

void AIC_SETTINGS::SetLoopback(int flag)
{
    Control &= 0xFF & ~aic::kLoopback;  // bits above 7 go too
    if (flag) Control |= aic::kLoopback;
}

double AIC_SETTINGS::SampleRate() const
{
    // 2 * TA * TB is a 32-bit product; wrap it the way the target's
    // arithmetic would instead of overflowing a signed int.
    const auto product = static_cast<int32_t>(2u * static_cast<uint32_t>(TA) * static_cast<uint32_t>(TB));
    // TimerPeriod 0 (or a counter of 0) divides by zero: an infinite rate, no error.
    return 1.0 / ((static_cast<double>(TimerPeriod) * 8e-8) * static_cast<double>(product));
}
