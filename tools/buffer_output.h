// What kbx capture, kbx graph and kbx log write alike: numbered file names,
// a buffer saved whole or not at all, a line (or a JSON object) of
// measurements per buffer on stdout and their statistics at the end; and
// the wait for the scope program's next buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kbx/analysis.h"
#include "kbx/statistics.h"
#include "kbx_commands.h"

namespace kbx::tool {

// A file-name pattern with exactly one %d and no other '%'. The number is
// put in by hand: user text never becomes a format.
bool valid_pattern(const std::string &pattern);
std::string numbered(const std::string &pattern, uint64_t n);

// The buffer in the format, to `name` through a temporary renamed when whole.
bool save(const std::string &name, scope::FileFormat format, std::span<const int16_t> samples,
          const scope::ExportInfo &info, std::string &error, const scope::BufferStamp &stamp = {});

// "%.6g", or "none" without a value; JSON: "%.9g", or null without a finite one.
std::string number(std::optional<double> v, const char *format = "%.6g");
std::string json_number(std::optional<double> v);

// Buffer n's measurements, a line or one JSON object, amplitudes in volts
// too when the full scale is known.
void print_measurements(uint64_t n, const scope::Measurements &m, double rate, std::optional<double> full_scale,
                        bool json);

// The same with the buffer's figures of merit (none: the buffer had no
// tone) from the window named, and its stamp (JSON only: "sequence" and
// "taken").
struct BufferFigures {
    std::optional<scope::FiguresOfMerit> figures;
    scope::Window window = scope::Window::blackman_harris;
    scope::BufferStamp stamp;
};
void print_measurements(uint64_t n, const scope::Measurements &m, const BufferFigures &f, double rate,
                        std::optional<double> full_scale, bool json);

// Every quantity's statistics over the buffers, a line each, or as one JSON
// object {"statistics":{"frequency_hz":{"count":..,"mean":..,...},...}}.
void print_statistics(const scope::Statistics &stats, std::optional<double> full_scale, bool json);

// Waits until the scope program has a complete buffer: sleeps through most
// of a buffer's time after the last one was taken (`last`, none for the
// first), then polls. False (reported as `what` failing) when the link fails
// or the board stays silent too long: `timeout` seconds, by default ten
// buffer times (at least 5 s). `taken` and `wanted` say how far a run of
// buffers got, for the message.
using SteadyTime = std::chrono::steady_clock::time_point;
bool wait_for_buffer(Context &ctx, const std::string &what, std::optional<SteadyTime> last, double buffer_seconds,
                     uint64_t taken, uint64_t wanted, std::optional<double> timeout = std::nullopt);

// "3.2 s", "4 min 10 s", "2 h 5 min", "24.9 days": a wait as a person reads it.
std::string duration_text(double seconds);
// The note for a buffer that takes long (over a few seconds): how long, so a
// silent wait is not taken for a hang; empty otherwise.
std::string slow_buffer_note(double buffer_seconds, double rate);

}  // namespace kbx::tool
