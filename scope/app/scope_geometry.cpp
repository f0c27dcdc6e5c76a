#include "scope_geometry.h"

#include <algorithm>
#include <cstdlib>

bool ScopeState::DragPress(int x, int y)
{
    if (m_dragging) return false;  // a second press during a drag is ignored
    m_lastX = x;
    m_lastY = y;
    m_dragging = 1;
    return true;
}

void ScopeState::DragMove(int x, int y)
{
    if (!m_dragging) return;
    m_xOffset += x - m_lastX;
    m_yOffset += m_lastY - y;  // screen y grows downward, the offset upward
    m_lastX = x;
    m_lastY = y;
}

bool ScopeState::DragRelease()
{
    if (!m_dragging) return false;
    m_dragging = 0;
    return true;
}

int16_t ScaleSample(int16_t s, int16_t k)
{
    const int32_t p = int32_t{s} * int32_t{k};  // |p| <= 2^30: no overflow
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(p) >> 13));
}

void grid_lines(const ScopeState &w, std::vector<ScopeLine> &out)
{
    out.clear();
    // A step of zero would never reach the end; such a grid draws no lines.
    if (w.m_yStep > 0) {
        for (int y = 0; y <= w.m_height; y += w.m_yStep)
            out.push_back({0, y, w.m_width, y});
        // tenths of a pixel: a tick every fifth of a division, each truncated on its own
        for (int s = 0; s <= 10 * w.m_height; s += 2 * w.m_yStep)
            out.push_back({w.m_xCenter - 2, s / 10, w.m_xCenter + 2, s / 10});
    }
    if (w.m_xStep > 0) {
        for (int x = 0; x <= w.m_width; x += w.m_xStep)
            out.push_back({x, 0, x, w.m_height});
        const int yAxis = w.m_height / 2;
        for (int s = 0; s <= 10 * w.m_width; s += 2 * w.m_xStep)
            out.push_back({s / 10, yAxis - 2, s / 10, yAxis + 2});
    }
}

void trace_lines(const ScopeState &w, std::vector<ScopeLine> &out)
{
    out.clear();
    if (!w.m_pSamples) return;
    const auto k = static_cast<int16_t>(w.m_scale);  // the low 16 bits
    auto y = [&](int16_t s) { return w.m_yCenter - w.m_yOffset - ScaleSample(s, k); };
    int cx = w.m_xOffset;
    int cy = y(w.m_pSamples[0]);
    for (int i = 0; i < w.m_width; ++i) {
        const int nx = w.m_xOffset + i + 1;
        const int ny = y(w.m_pSamples[i]);
        out.push_back({cx, cy, nx, ny});
        cx = nx;
        cy = ny;
    }
}

void rasterize(const ScopeLine &line, std::vector<PixelRun> &out)
{
    const int64_t dx = int64_t{line.x1} - line.x0;
    const int64_t dy = int64_t{line.y1} - line.y0;
    const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
    const int64_t n = std::max(adx, ady);  // pixels along the major axis, end excluded
    if (n == 0) return;
    const bool xMajor = adx >= ady;
    const int64_t sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t sMinor = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t minorLen = xMajor ? ady : adx;
    const int64_t major0 = xMajor ? line.x0 : line.y0;
    const int64_t minor0 = xMajor ? line.y0 : line.x0;

    // pixel i sits at minor offset round(i * minorLen / n), halves away from the start
    auto minorAt = [&](int64_t i) { return (2 * i * minorLen + n) / (2 * n); };
    int64_t runStart = 0;
    int64_t runMinor = 0;
    for (int64_t i = 1; i <= n; ++i) {
        const int64_t m = i < n ? minorAt(i) : -1;
        if (m == runMinor) continue;
        const int64_t a = major0 + sMajor * runStart, b = major0 + sMajor * (i - 1);
        const int lo = static_cast<int>(std::min(a, b));
        const int len = static_cast<int>(i - runStart);
        const int across = static_cast<int>(minor0 + sMinor * runMinor);
        out.push_back(xMajor ? PixelRun{lo, across, len, 1} : PixelRun{across, lo, 1, len});
        runStart = i;
        runMinor = m;
    }
}
