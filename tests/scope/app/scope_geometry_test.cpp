/*
 * Checks the integer arithmetic that turns a ScopeState into screen geometry: graticule lines,
 * sample scaling, trace segments, drag offsets and the pixel runs a line is painted as. Cases that
 * need a state start from defaults(), change a field or two, and compare exact coordinates. The
 * trace cases attach their samples through a raw pointer, so the buffer has to outlive the call to
 * trace_lines. Screen y grows downward while sample values and m_yOffset grow upward, hence the
 * opposite signs in the expected numbers.
 */
#include "scope_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

ScopeState defaults()
{
    ScopeState w;
    // 320 / 8 gives 40, the scale at which the 16-bit sample range spans the graticule's height;
    // the rows expected below rest on it.
    w.m_scale = w.m_height / 8;
    return w;
}

TEST(ScopeGrid, DefaultGraticuleHasElevenLinesEachWayAndFiftyOneTicksPerAxis)
{
    std::vector<ScopeLine> lines;
    grid_lines(defaults(), lines);
    // The order is fixed, and the indices below rely on it: horizontals 0 to 10, their ticks 11 to
    // 61, verticals 62 to 72, their ticks 73 to 123.
    ASSERT_EQ(lines.size(), 11u + 51u + 11u + 51u);
    const auto line = [&lines](int n) { return lines[static_cast<std::size_t>(n)]; };
    for (int i = 0; i < 11; ++i) EXPECT_EQ(line(i), (ScopeLine{0, 32 * i, 510, 32 * i})) << "horizontal " << i;
    // Five ticks share a 32-pixel division and the fractions are dropped: 6.4, 12.8, 19.2 and 25.6
    // give 6, 12, 19 and 25. Truncating each position separately keeps the error from adding up,
    // so the fifth lands on 32 exactly.
    const int vTicks[] = {0, 6, 12, 19, 25, 32};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(line(11 + i), (ScopeLine{253, vTicks[i], 257, vTicks[i]})) << "tick " << i;
    EXPECT_EQ(line(11 + 50), (ScopeLine{253, 320, 257, 320}));
    for (int i = 0; i < 11; ++i) EXPECT_EQ(line(62 + i), (ScopeLine{51 * i, 0, 51 * i, 320})) << "vertical " << i;
    const int hTicks[] = {0, 10, 20, 30, 40, 51};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(line(73 + i), (ScopeLine{hTicks[i], 158, hTicks[i], 162})) << "tick " << i;
    EXPECT_EQ(line(73 + 50), (ScopeLine{510, 158, 510, 162}));
}

TEST(ScopeGrid, TicksFollowTheirOwnAxesNotTheCentres)
{
    ScopeState w = defaults();
    w.m_xCenter = 100;  // vertical-axis ticks move; horizontal-axis ticks stay at m_height / 2
    w.m_yCenter = 40;
    std::vector<ScopeLine> lines;
    grid_lines(w, lines);
    // The ticks reach two pixels either side of m_xCenter, 98 to 102, while those checked next
    // ignore m_yCenter = 40 and stay around 320 / 2 = 160.
    EXPECT_EQ(lines[11], (ScopeLine{98, 0, 102, 0}));
    EXPECT_EQ(lines[73], (ScopeLine{0, 158, 0, 162}));
}

TEST(ScaleSample, FractionalMultiplyFloorsTheQuotient)
{
    // The result is s * 40 / 8192 rounded down, not toward zero: 205 * 40 = 8200 gives 1 and 204 *
    // 40 = 8160 gives 0, but -8200 gives -2.
    const struct {
        const char *shows;
        int16_t s;
        int16_t expected;
    } rows[] = {
        {"largest positive to 159", 32767, 159},
        {"most negative to -160", -32768, -160},
        {"205 just reaches 1", 205, 1},
        {"204 stays 0", 204, 0},
        {"-1 floors to -1", -1, -1},
        {"-204 floors to -1", -204, -1},
        {"-205 floors to -2", -205, -2},
        {"zero", 0, 0},
    };
    for (const auto &r : rows) EXPECT_EQ(ScaleSample(r.s, 40), r.expected) << r.shows;
}

// The state is taken by value because its pointer leads into a vector that dies on return. The
// returned lines hold plain coordinates, so they stay valid.
std::vector<ScopeLine> trace_of(ScopeState w, int16_t value)
{
    std::vector<int16_t> samples(512, value);
    w.m_pSamples = samples.data();
    std::vector<ScopeLine> lines;
    trace_lines(w, lines);
    return lines;
}

TEST(ScopeTrace, ConstantBuffersLieOnOneRowAcrossTheGraticule)
{
    // A row is 160 minus the scaled sample. The positive end scales to 159 and stops at row 1,
    // while the negative end scales to -160 and reaches row 320.
    const struct {
        const char *shows;
        int16_t sample;
        int y;
    } rows[] = {
        {"zeros on the zero line", 0, 160},
        {"largest positive one below the top", 32767, 1},
        {"most negative on the bottom line", -32768, 320},
    };
    for (const auto &r : rows) {
        const auto lines = trace_of(defaults(), r.sample);
        ASSERT_EQ(lines.size(), 510u) << r.shows;
        EXPECT_EQ(lines.front(), (ScopeLine{0, r.y, 1, r.y})) << r.shows;
        EXPECT_EQ(lines.back(), (ScopeLine{509, r.y, 510, r.y})) << r.shows;
    }
}

TEST(ScopeTrace, SampleKIsPlottedAtKPlusOneAndTheLastTwoAreNeverRead)
{
    std::vector<int16_t> samples(510, 0);  // exactly m_width samples: 510 and 511 would overrun
    samples[0] = 32767;
    samples[5] = -32768;
    ScopeState w = defaults();
    w.m_pSamples = samples.data();
    std::vector<ScopeLine> lines;
    trace_lines(w, lines);
    EXPECT_EQ(lines[0], (ScopeLine{0, 1, 1, 1}));  // the first segment is flat
    // Sample 1, a zero, ends this segment at x = 2; likewise sample 5 ends segment 5 at x = 6.
    EXPECT_EQ(lines[1], (ScopeLine{1, 1, 2, 160}));
    EXPECT_EQ(lines[5], (ScopeLine{5, 160, 6, 320}));
}

// At rest the display is the first version's, 510 samples across; dragged
// left or zoomed to its end, the buffer's last two come into view as well.
TEST(ScopeTrace, TheLastTwoSamplesShowOnceTheTraceIsMovedOrZoomed)
{
    // At rest samples 510 and 511 would fall at x = 511 and 512, past the right edge at 510; ten
    // pixels left they come to 501 and 502. The other samples are zero, so their row cannot pass
    // for either level.
    std::vector<int16_t> samples(512, 0);
    samples[510] = 16384;
    samples[511] = -16384;
    const struct {
        const char *how;
        int xOffset;
        double zoom;
    } cases[] = {{"dragged 10 left", -10, 1.0}, {"zoomed 4x at the end", -1545, 4.0}};
    for (const auto &c : cases) {
        ScopeState w = defaults();
        w.m_pSamples = samples.data();
        w.m_xOffset = c.xOffset;
        w.m_zoom = c.zoom;
        std::vector<ScopeLine> lines;
        trace_lines(w, lines);
        bool high = false, low = false;
        for (const ScopeLine &l : lines) {
            high = high || l.y1 == w.LevelY(16384);
            low = low || l.y1 == w.LevelY(-16384);
        }
        EXPECT_TRUE(high && low) << c.how;
    }
}

TEST(ScopeTrace, ScaleUsesOnlyItsLow16Bits)
{
    ScopeState w = defaults();
    // The low 16 bits are again 40, so the largest sample still lands on row 1.
    w.m_scale = 0x10000 + 40;
    EXPECT_EQ(trace_of(w, 32767).front().y0, 1);
}

TEST(ScopeTrace, NoBufferNoTrace)
{
    // The vector starts with a stale line to show that a missing buffer also clears earlier
    // output.
    std::vector<ScopeLine> lines{{1, 2, 3, 4}};
    trace_lines(defaults(), lines);
    EXPECT_TRUE(lines.empty());
}

TEST(ScopeDrag, TenRightFiveDownShiftsTheTrace)
{
    ScopeState w = defaults();
    EXPECT_TRUE(w.DragPress(100, 100));
    w.DragMove(104, 103);
    w.DragMove(110, 105);
    EXPECT_TRUE(w.DragRelease());
    EXPECT_EQ(w.m_xOffset, 10);
    // Five pixels down is stored as -5, and the zero line then moves from row 160 to 165.
    EXPECT_EQ(w.m_yOffset, -5);
    EXPECT_EQ(trace_of(w, 0).front(), (ScopeLine{10, 165, 11, 165}));
}

TEST(ScopeDrag, MovesWithoutAPressAndSecondPressesChangeNothing)
{
    ScopeState w = defaults();
    w.DragMove(50, 50);
    EXPECT_FALSE(w.DragRelease());
    EXPECT_EQ(w.m_xOffset, 0);
    EXPECT_EQ(w.m_yOffset, 0);

    EXPECT_TRUE(w.DragPress(10, 10));
    EXPECT_FALSE(w.DragPress(90, 90));  // ignored: the drag goes on from (10, 10)
    // Measured from (10, 10) this is 2 right and 3 up; from the refused press at (90, 90) it would
    // be -78 and 83.
    w.DragMove(12, 7);
    EXPECT_EQ(w.m_xOffset, 2);
    EXPECT_EQ(w.m_yOffset, 3);
    w.DragRelease();
    w.DragMove(40, 40);
    EXPECT_EQ(w.m_xOffset, 2);
}

TEST(Rasterize, PaintsUpToButNotTheEndPoint)
{
    // Leaving out the end point lets joined segments meet without painting the shared pixel twice.
    // A run is x, y, width, height from its top left, so a line drawn leftward from 4 to 0 starts
    // its run at 1. The steep rise covers rows 160 to 2: 80 rows in column 1, then 79 in column 2.
    const struct {
        const char *shows;
        ScopeLine line;
        std::vector<PixelRun> runs;
    } rows[] = {
        {"horizontal", {0, 5, 4, 5}, {{0, 5, 4, 1}}},
        {"horizontal leftward", {4, 5, 0, 5}, {{1, 5, 4, 1}}},
        {"vertical", {7, 0, 7, 320}, {{7, 0, 1, 320}}},
        {"vertical upward", {7, 10, 7, 2}, {{7, 3, 1, 8}}},
        {"a point paints nothing", {3, 3, 3, 3}, {}},
        {"flat trace step", {8, 160, 9, 160}, {{8, 160, 1, 1}}},
        {"one-pixel rise stays in its column", {8, 160, 9, 159}, {{8, 160, 1, 1}}},
        {"steep rise splits at the middle", {1, 160, 2, 1}, {{1, 81, 1, 80}, {2, 2, 1, 79}}},
        {"steep fall", {1, 1, 2, 5}, {{1, 1, 1, 2}, {2, 3, 1, 2}}},
        {"diagonal", {0, 0, 3, 3}, {{0, 0, 1, 1}, {1, 1, 1, 1}, {2, 2, 1, 1}}},
    };
    for (const auto &r : rows) {
        std::vector<PixelRun> runs;
        rasterize(r.line, runs);
        EXPECT_EQ(runs, r.runs) << r.shows;
    }
}

}  // namespace
