// The display window's geometry as plain arithmetic: graticule, ticks, trace
// and dragging, from the window's fields and the samples to a list of lines,
// and each line to the pixel runs a one-pixel pen paints. No window toolkit.
#pragma once

#include <cstdint>
#include <vector>

// The display window's own fields (the widget adds its colour and painting).
struct ScopeState {
    int m_width = 510;    // graticule width; also the number of trace segments
    int m_height = 320;
    int m_xCenter = 255;  // x of the axis that carries the vertical ticks
    int m_yCenter = 160;  // y of the trace's zero line
    int m_xStep = 51;
    int m_yStep = 32;
    int m_xOffset = 0;    // trace shift, changed by dragging
    int m_yOffset = 0;    // upward positive
    int m_scale = 0;      // set by the view right after creation
    const int16_t *m_pSamples = nullptr;  // lent by the view, never owned
    int m_dragging = 0;
    int m_lastX = 0;
    int m_lastY = 0;

    // Dragging; positions in client coordinates. Press returns true when a
    // drag starts (the caller captures the mouse), release when one ends.
    bool DragPress(int x, int y);
    void DragMove(int x, int y);
    bool DragRelease();
};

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

// The m_width trace segments over m_pSamples (nothing when it is unset).
void trace_lines(const ScopeState &w, std::vector<ScopeLine> &out);

// Appends the pixels of one line, without its end point, as runs. A line
// whose start equals its end paints nothing.
void rasterize(const ScopeLine &line, std::vector<PixelRun> &out);
