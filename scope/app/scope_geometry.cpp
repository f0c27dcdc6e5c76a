#include "scope_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
        for (int y = 0; y <= w.m_height; y += w.m_yStep) out.push_back({0, y, w.m_width, y});
        // tenths of a pixel: a tick every fifth of a division, each truncated on its own
        for (int s = 0; s <= 10 * w.m_height; s += 2 * w.m_yStep)
            out.push_back({w.m_xCenter - 2, s / 10, w.m_xCenter + 2, s / 10});
    }
    if (w.m_xStep > 0) {
        for (int x = 0; x <= w.m_width; x += w.m_xStep) out.push_back({x, 0, x, w.m_height});
        const int yAxis = w.m_height / 2;
        for (int s = 0; s <= 10 * w.m_width; s += 2 * w.m_xStep) out.push_back({s / 10, yAxis - 2, s / 10, yAxis + 2});
    }
}

void trace_lines(const ScopeState &w, std::vector<ScopeLine> &out)
{
    out.clear();
    if (!w.m_pSamples || w.m_nSamples <= 0) return;
    auto y = [&](int16_t s) { return w.LevelY(s); };
    // the first version's 510 samples; dragged left, the last two come into view too
    const int n = w.m_xOffset < 0 ? w.m_nSamples : std::min(w.m_nSamples, ScopeState::kTraceSamples);
    if (w.FirstVersionGeometry()) {
        // one pixel a sample, from the offset on: the display as it always was
        int cx = w.m_xOffset;
        int cy = y(w.m_pSamples[0]);
        for (int i = 0; i < n; ++i) {
            const int nx = w.m_xOffset + i + 1;
            const int ny = y(w.m_pSamples[i]);
            out.push_back({cx, cy, nx, ny});
            cx = nx;
            cy = ny;
        }
        return;
    }
    auto x = [&](int i) { return static_cast<int>(std::lround(w.SampleX(i))); };
    const int all = w.m_nSamples;  // spread out, every sample can come into view
    // the samples whose segments can reach the graticule, and one each side
    const int first = std::clamp(static_cast<int>(std::floor(w.SampleAt(0))) - 1, 0, all - 1);
    const int last = std::clamp(static_cast<int>(std::ceil(w.SampleAt(w.m_width))) + 1, 0, all - 1);
    int cx =
        first == 0 ? static_cast<int>(std::lround(w.m_xOffset + w.m_subSample * w.PixelsPerSample())) : x(first - 1);
    int cy = y(w.m_pSamples[first == 0 ? 0 : first - 1]);
    for (int i = first; i <= last; ++i) {
        const int nx = x(i);
        const int ny = y(w.m_pSamples[i]);
        out.push_back({cx, cy, nx, ny});
        cx = nx;
        cy = ny;
    }
}

void spectrum_lines(const ScopeState &w, const std::vector<double> &db, double floor_db, std::vector<ScopeLine> &out)
{
    out.clear();
    if (db.size() < 2 || !(floor_db < 0)) return;
    auto y = [&](double v) {
        const double share = std::clamp(v / floor_db, 0.0, 1.0);  // 0 dB at the top, the floor at the bottom
        return static_cast<int>(std::lround(share * w.m_height));
    };
    int cx = static_cast<int>(std::lround(w.SpectrumX(0, db.size())));
    int cy = y(db[0]);
    for (std::size_t i = 1; i < db.size(); ++i) {
        const int nx = static_cast<int>(std::lround(w.SpectrumX(static_cast<double>(i), db.size())));
        const int ny = y(db[i]);
        // zoomed in, only the bins near the graticule
        if (std::max(cx, nx) >= -1 && std::min(cx, nx) <= w.m_width + 1) out.push_back({cx, cy, nx, ny});
        cx = nx;
        cy = ny;
    }
}

double ScopeState::SpectrumX(double bin, std::size_t bins) const
{
    if (bins < 2) return m_specOffset;
    return m_specOffset + bin * m_width / static_cast<double>(bins - 1) * m_specZoom;
}

double ScopeState::SpectrumBinAt(int x, std::size_t bins) const
{
    if (bins < 2 || m_width <= 0) return 0;
    return (x - m_specOffset) / (m_width / static_cast<double>(bins - 1) * m_specZoom);
}

void ScopeState::ZoomSpectrumAround(int x, double factor)
{
    const double zoom = std::clamp(m_specZoom * factor, 1.0, kMaxZoom);
    // the frequency under x stays there; at 1 the whole band again
    const double at = (x - m_specOffset) / m_specZoom;
    m_specOffset = zoom == 1.0 ? 0 : static_cast<int>(std::lround(x - at * zoom));
    m_specOffset = std::clamp(m_specOffset, static_cast<int>(std::lround(m_width * (1 - zoom))), 0);
    m_specZoom = zoom;
}

void ScopeState::Fit(int clientWidth, int clientHeight)
{
    // ten whole-pixel divisions each way, the last line on the last pixel
    m_xStep = std::max(1, (clientWidth - 1) / 10);
    m_yStep = std::max(1, (clientHeight - 1) / 10);
    m_width = 10 * m_xStep;
    m_height = 10 * m_yStep;
    m_xCenter = m_width / 2;
    m_yCenter = m_height / 2;
    m_scale = m_height / 8;
}

bool ScopeState::FirstVersionGeometry() const
{
    return m_zoom == 1.0 && m_width == kTraceSamples && m_traceSpan == kTraceSamples && m_subSample == 0 &&
           m_codesPerDiv == 0 && m_height == 8 * m_scale;
}

double ScopeState::PixelsPerCode() const
{
    if (m_codesPerDiv > 0) return m_yStep / m_codesPerDiv;
    // full scale, 65536 codes, over the graticule's height, whatever the height
    return m_height / 65536.0;
}

double ScopeState::CodesPerDivision() const
{
    if (m_codesPerDiv > 0) return m_codesPerDiv;
    return m_height > 0 ? 65536.0 * m_yStep / m_height : 0;
}

int ScopeState::LevelY(int32_t level) const
{
    if (m_codesPerDiv == 0 && m_height == 8 * m_scale) {
        // the first version's fractional multiply, bit for bit
        const int16_t s = static_cast<int16_t>(std::clamp(level, int32_t{INT16_MIN}, int32_t{INT16_MAX}));
        return m_yCenter - m_yOffset - ScaleSample(s, static_cast<int16_t>(m_scale));
    }
    // the same rule, the floor of the product, at any scale and for levels
    // beyond the 16 bits
    return m_yCenter - m_yOffset - static_cast<int>(std::floor(level * PixelsPerCode()));
}

int32_t ScopeState::LevelAt(int y) const
{
    const double per = PixelsPerCode();
    if (!(per > 0)) return 0;
    const double codes = (m_yCenter - m_yOffset - y) / per;
    return static_cast<int32_t>(std::clamp(std::lround(codes), long{INT16_MIN}, long{INT16_MAX}));
}

void ScopeState::ZoomAround(int x, double factor)
{
    const double sample = SampleAt(x);
    m_zoom = std::clamp(m_zoom * factor, 1.0, kMaxZoom);
    m_xOffset = static_cast<int>(std::lround(x - (sample + 1) * PixelsPerSample()));
    if (m_zoom == 1.0) m_xOffset = 0;  // the whole buffer again, where it belongs
}

void ScopeState::ResetView()
{
    m_zoom = 1.0;
    m_xOffset = 0;
    m_yOffset = 0;
    m_specZoom = 1.0;
    m_specOffset = 0;
}

double seconds_per_division(const ScopeState &w, double rate)
{
    if (!(rate > 0)) return 0;
    return w.m_xStep / w.PixelsPerSample() / rate;
}

double codes_per_division(const ScopeState &w) { return w.CodesPerDivision(); }

std::string engineering(double value, const char *unit)
{
    static const struct {
        double scale;
        const char *prefix;
    } prefixes[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1, ""}, {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}};
    if (value == 0 || !std::isfinite(value)) return std::string("0 ") + unit;
    const double a = std::fabs(value);
    const auto *p = &prefixes[3];
    for (const auto &candidate : prefixes)
        if (a >= candidate.scale * 0.9995) {
            p = &candidate;
            break;
        }
    if (a < 1e-9) p = &prefixes[6];
    char text[48];
    std::snprintf(text, sizeof text, "%.3g %s%s", value / p->scale, p->prefix, unit);
    return text;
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
