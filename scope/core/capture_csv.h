// What the capture CSV's writer and reader share: the column headers, and the
// "# aic" line's keys, in the order they are written, with the setting each
// one carries.
#pragma once

#include <cstdint>
#include <string_view>

#include "kbx/scope_core.h"

namespace kbx::scope {

inline constexpr std::string_view kCsvHeader = "index,time_s,code";
inline constexpr std::string_view kCsvHeaderVolts = "index,time_s,code,volts";

struct AicCsvField {
    std::string_view key;
    int32_t AIC_SETTINGS::*member;
};

inline constexpr AicCsvField kAicCsvFields[] = {
    {"TA", &AIC_SETTINGS::TA}, {"TB", &AIC_SETTINGS::TB},           {"RA", &AIC_SETTINGS::RA},
    {"RB", &AIC_SETTINGS::RB}, {"control", &AIC_SETTINGS::Control}, {"period", &AIC_SETTINGS::TimerPeriod},
};

}  // namespace kbx::scope
