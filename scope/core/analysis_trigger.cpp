#include "kbx/analysis.h"

#include <algorithm>

namespace kbx::scope {

std::optional<std::size_t> find_trigger(std::span<const int16_t> samples, const TriggerSpec &spec)
{
    if (spec.pre >= samples.size()) return std::nullopt;
    // a falling slope is a rising one of the negated signal
    const int64_t sign = spec.slope == Slope::rising ? 1 : -1;
    const int64_t level = sign * spec.level;
    // armed at the band's far edge, and strictly below the level when there is no band
    const int64_t arm_at = level - std::max<int64_t>(spec.hysteresis, 1);
    bool armed = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int64_t v = sign * samples[i];
        if (v <= arm_at) {
            armed = true;
        } else if (armed && v >= level) {
            if (i >= spec.pre) return i - spec.pre <= spec.search ? std::optional<std::size_t>(i) : std::nullopt;
            armed = false;  // a crossing before the pre-trigger position is spent
        }
    }
    return std::nullopt;
}

std::span<const int16_t> aligned(std::span<const int16_t> samples, std::size_t trigger, std::size_t pre)
{
    if (trigger < pre) return samples;
    return samples.subspan(std::min(trigger - pre, samples.size()));
}

double trigger_lag(std::span<const int16_t> samples, std::size_t trigger, const TriggerSpec &spec)
{
    if (trigger == 0 || trigger >= samples.size()) return 0;
    const double at = samples[trigger], before = samples[trigger - 1];
    if (at == before) return 0;
    // the same for either slope: both differences change sign together
    const double lag = (at - spec.level) / (at - before);
    return lag >= 0 && lag < 1 ? lag : 0;
}

Trigger::Trigger(const TriggerSpec &spec, TriggerMode mode) : spec_(spec), mode_(mode) {}

Trigger::Shown Trigger::feed(std::span<const int16_t> samples)
{
    if (stopped_) return {false, kept_};
    if (const auto at = find_trigger(samples, spec_)) {
        const auto shown = aligned(samples, *at, spec_.pre);
        kept_.assign(shown.begin(), shown.end());
        have_kept_ = true;
        stopped_ = mode_ == TriggerMode::single;
        return {true, kept_};
    }
    if (mode_ == TriggerMode::automatic) {
        kept_.assign(samples.begin(), samples.end());
        have_kept_ = false;
        return {false, kept_};
    }
    if (!have_kept_) return {false, {}};
    return {false, kept_};
}

void Trigger::rearm() { stopped_ = false; }

}  // namespace kbx::scope
