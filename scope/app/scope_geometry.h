// The display window's geometry as plain arithmetic: graticule, ticks, trace
// and dragging, from the window's fields and the samples to a list of lines,
// and each line to the pixel runs a one-pixel pen paints. No window toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kbx/scope_core.h"

// The display window's own fields (the widget adds its colour and painting).
struct ScopeState {
    int m_width = 510;  // graticule width; also the number of trace segments
    int m_height = 320;
    int m_xCenter = 255;  // x of the axis that carries the vertical ticks
    int m_yCenter = 160;  // y of the trace's zero line
    int m_xStep = 51;
    int m_yStep = 32;
    int m_xOffset = 0;  // trace shift, changed by dragging
    int m_yOffset = 0;  // upward positive
    int m_scale = 0;  // set by the view right after creation
    const int16_t *m_pSamples = nullptr;  // lent by the view, never owned
    int m_nSamples = kbx::scope::kBufferSamples;  // how many it lends
    int m_dragging = 0;
    int m_lastX = 0;
    int m_lastY = 0;

    // Horizontal zoom: 1 shows the whole buffer across the graticule, as the
    // display always did; more spreads the trace out around a point.
    double m_zoom = 1.0;
    // Samples across the graticule at zoom 1: the first version's 510, fewer
    // for a triggered trace, which is shorter than the buffer by as much as
    // the trigger may have to look for its crossing.
    int m_traceSpan = kTraceSamples;
    // How far the trace is drawn to the right of its samples, in samples
    // (0 <= shift < 1): a triggered trace so shifted has every crossing at
    // the same instant, not only at the same sample.
    double m_subSample = 0;
    // Codes a vertical division; 0: full scale fills the graticule, as the
    // first version had it.
    double m_codesPerDiv = 0;
    // The spectrum's own zoom in frequency and its shift in pixels: the
    // trace's zoom stays as it was while the spectrum is shown.
    double m_specZoom = 1.0;
    int m_specOffset = 0;
    // Where bin `bin` of `bins` is drawn, and back; zoom in frequency
    // around x, never below 1.
    double SpectrumX(double bin, std::size_t bins) const;
    double SpectrumBinAt(int x, std::size_t bins) const;
    void ZoomSpectrumAround(int x, double factor);

    // Dragging; positions in client coordinates. Press returns true when a
    // drag starts (the caller captures the mouse), release when one ends.
    bool DragPress(int x, int y);
    void DragMove(int x, int y);
    bool DragRelease();

    // The graticule fitted into a client area: ten divisions each way, whole
    // pixels per division. The default 511 x 321 gives the fields above.
    void Fit(int clientWidth, int clientHeight);

    // Trace pixels per sample, and where sample i is drawn; and back.
    double PixelsPerSample() const { return m_width / double(m_traceSpan) * m_zoom; }
    double SampleX(double i) const { return m_xOffset + (i + 1 + m_subSample) * PixelsPerSample(); }
    double SampleAt(int x) const { return (x - m_xOffset) / PixelsPerSample() - 1 - m_subSample; }
    // Vertical pixels per code, and the codes a division is worth.
    double PixelsPerCode() const;
    double CodesPerDivision() const;
    // The first version's drawing: its width and scale, no zoom, no shift;
    // then the trace is drawn pixel for pixel as it always was.
    bool FirstVersionGeometry() const;
    // Where a level (in codes) is drawn, and the level drawn at a y.
    int LevelY(int32_t level) const;
    int32_t LevelAt(int y) const;

    // Zoom by `factor` keeping the sample under x where it is; never below 1.
    void ZoomAround(int x, double factor);
    // The whole buffer again, undragged.
    void ResetView();

    static constexpr int kTraceSamples = 510;  // a trace spans this many samples at zoom 1
    static constexpr double kMaxZoom = 64;
};

// What a division of the graticule is worth: seconds per horizontal
// division at `rate` samples per second, and codes (or volts, for a full
// scale in volts) per vertical one.
double seconds_per_division(const ScopeState &w, double rate);
double codes_per_division(const ScopeState &w);

// A value with an engineering prefix and its unit, three significant
// digits: "1.14 ms", "6.55 k", "500 mV". Plain ASCII (u for micro).
std::string engineering(double value, const char *unit);

// Drawn from (x0, y0) towards (x1, y1); the end point itself is not painted.
struct ScopeLine {
    int x0, y0, x1, y1;
    bool operator==(const ScopeLine &) const = default;
};

// A rectangle of painted pixels: x, y, and its width and height (>= 1).
struct PixelRun {
    int x, y, w, h;
    bool operator==(const PixelRun &) const = default;
};

// Fractional multiply: bits 13..28 of s * k read as a signed 16-bit number.
int16_t ScaleSample(int16_t s, int16_t k);

// Horizontal lines, ticks on the vertical axis, vertical lines, ticks on the
// horizontal axis, in that order. `out` is cleared first.
void grid_lines(const ScopeState &w, std::vector<ScopeLine> &out);

// The trace segments over m_pSamples (nothing when it is unset): at the
// default size and zoom the m_width segments of one pixel each over samples
// 0 to 509; otherwise the same samples spread over the zoomed width, those
// outside the graticule left out.
void trace_lines(const ScopeState &w, std::vector<ScopeLine> &out);

// A spectrum in dB of full scale across the graticule, 0 dB at the top and
// `floor_db` at the bottom, one segment per bin.
void spectrum_lines(const ScopeState &w, const std::vector<double> &db, double floor_db, std::vector<ScopeLine> &out);

// Appends the pixels of one line, without its end point, as runs. A line
// whose start equals its end paints nothing.
void rasterize(const ScopeLine &line, std::vector<PixelRun> &out);
