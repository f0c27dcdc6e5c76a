// What kbx capture and kbx graph write alike: numbered file names, a
// buffer saved whole or not at all, and a line (or a JSON object) of
// measurements per buffer on stdout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kbx/analysis.h"

namespace kbx::tool {

// A file-name pattern with exactly one %d and no other '%'. The number is
// put in by hand: user text never becomes a format.
bool valid_pattern(const std::string &pattern);
std::string numbered(const std::string &pattern, uint64_t n);

// The buffer in the format, to `name` through a temporary renamed when whole.
bool save(const std::string &name, scope::FileFormat format, std::span<const int16_t> samples,
          const scope::ExportInfo &info, std::string &error);

// "%.6g", or "none" without a value; JSON: "%.9g" or null.
std::string number(std::optional<double> v, const char *format = "%.6g");
std::string json_number(std::optional<double> v);

// Buffer n's measurements, a line or one JSON object, amplitudes in volts
// too when the full scale is known.
void print_measurements(uint64_t n, const scope::Measurements &m, double rate, std::optional<double> full_scale,
                        bool json);

}  // namespace kbx::tool
