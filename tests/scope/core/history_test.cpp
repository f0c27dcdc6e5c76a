// The history of buffers: the ring, recall by index and number, pins that
// outlive the ring, a range exported as captures, and reference traces.
#include "kbx/history.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace kbx::scope {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

const Time kStart = Time{} + std::chrono::hours(24 * 20813);  // 2026-12-24

// Buffer `sequence`: its samples say its number, so that a mixed-up slot shows.
std::vector<int16_t> samples_of(uint64_t sequence)
{
    // Neighbouring numbers shift the samples by 7, and two buffers are alike only when their
    // numbers are a multiple of 30000 apart, more than any test here pushes. The remainder also
    // keeps the values within 16 bits.
    std::vector<int16_t> s(kBufferSamples);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((sequence * 7 + i) % 30000);
    return s;
}

const BufferRecord &push(History &h, uint64_t sequence, std::string_view program = "KBXTRM.KBX")
{
    // This vector is gone when push returns, while later checks compare the samples, so the
    // history has to hold a copy of its own.
    const std::vector<int16_t> s = samples_of(sequence);
    AIC_SETTINGS aic = aic::kDefaults;
    // Runs from 3 to 22 and repeats every 20 buffers, so that settings kept in the wrong slot show
    // as well as samples.
    aic.TA = static_cast<int32_t>(3 + sequence % 20);
    return h.push({s, sequence, kStart + std::chrono::milliseconds(11 * sequence), 44642.857, aic, program});
}

bool holds(const BufferRecord *r, uint64_t sequence)
{
    // Takes a null record as "does not hold", so the results of at, find and newest can be passed
    // in directly.
    if (!r || r->sequence != sequence) return false;
    const std::vector<int16_t> s = samples_of(sequence);
    // With both ends given, std::equal also fails when the lengths differ.
    return std::equal(s.begin(), s.end(), r->samples().begin(), r->samples().end()) &&
           r->taken == kStart + std::chrono::milliseconds(11 * sequence) &&
           r->aic.TA == static_cast<int32_t>(3 + sequence % 20);
}

TEST(History, ARingOfTheLastBuffersRecalledByIndexOrNumber)
{
    History h;  // the default ten thousand
    EXPECT_EQ(h.capacity(), 10000u);
    EXPECT_EQ(h.newest(), nullptr);
    // 2345 more than the ring holds, so the oldest left is 12345 - 10000 + 1 = 2346.
    for (uint64_t s = 1; s <= 12345; ++s) push(h, s);
    EXPECT_EQ(h.size(), 10000u);
    EXPECT_TRUE(holds(h.at(0), 2346)) << "the oldest kept";
    EXPECT_TRUE(holds(h.at(9999), 12345));
    EXPECT_TRUE(holds(h.newest(), 12345));
    EXPECT_EQ(h.at(10000), nullptr);
    for (const uint64_t s : {2346u, 5000u, 12345u}) {
        EXPECT_TRUE(holds(h.find(s), s)) << s;
        // True only because the numbers have no gaps here; the next test has them.
        EXPECT_EQ(h.index_of(s), s - 2346) << s;
    }
    EXPECT_EQ(h.find(2345), nullptr) << "gone from the ring";
    EXPECT_EQ(h.find(12346), nullptr);
    EXPECT_EQ(h.program(*h.newest()), "KBXTRM.KBX");
}

TEST(History, GapsInTheNumbersAndAProgramChange)
{
    History h(8);
    // With gaps, a buffer's place can't be worked out from its distance to the newest number: 9
    // comes third, not seventh. The numbers looked up in vain below lie just inside the gaps.
    for (const uint64_t s : {3u, 4u, 9u, 10u, 11u, 40u}) push(h, s, s < 10 ? "KBXTRM.KBX" : "FIRDEMO.KBX");
    for (const uint64_t s : {3u, 9u, 11u, 40u}) EXPECT_TRUE(holds(h.find(s), s)) << s;
    for (const uint64_t s : {5u, 8u, 12u, 39u}) EXPECT_EQ(h.find(s), nullptr) << s;
    // The program belongs to the buffer it came with, so the change at 10 must not rename the
    // earlier ones.
    EXPECT_EQ(h.program(*h.find(9)), "KBXTRM.KBX");
    EXPECT_EQ(h.program(*h.find(40)), "FIRDEMO.KBX");
}

TEST(History, PinnedBuffersOutliveTheRingAndANewSession)
{
    History h(4);
    for (uint64_t s = 1; s <= 3; ++s) push(h, s);
    EXPECT_TRUE(h.pin(2));
    EXPECT_TRUE(h.pin(2)) << "pinned twice is pinned once";
    EXPECT_FALSE(h.pin(99));
    // A ring of four now holds 17 to 20, and number 2 is left only as a pin.
    for (uint64_t s = 4; s <= 20; ++s) push(h, s);
    // index_of speaks of the ring alone, whereas find looks among the pins too.
    EXPECT_EQ(h.index_of(2), std::nullopt);
    EXPECT_TRUE(holds(h.find(2), 2)) << "kept aside";
    ASSERT_EQ(h.pins().size(), 1u);

    // a new session numbers from 1 again: its buffers are a ring of their own
    push(h, 1);
    // A number lower than the newest empties the ring, as 1 after 20 does here, but leaves the
    // pins.
    EXPECT_EQ(h.size(), 1u);
    EXPECT_TRUE(holds(h.find(1), 1));
    EXPECT_TRUE(h.pinned(2));
    EXPECT_TRUE(holds(h.find(2), 2));
    EXPECT_TRUE(h.unpin(2));
    EXPECT_FALSE(h.unpin(2));
    // The pin was the last copy, so letting go of it loses the buffer.
    EXPECT_EQ(h.find(2), nullptr);
}

TEST(History, ARangeIsExportedAsCapturesThatReadBack)
{
    const test::ScratchDir dir;
    History h(16);
    for (uint64_t s = 100; s < 110; ++s) push(h, s);
    std::string error;
    const std::string pattern = (dir.path() / "buf%d.csv").string();
    // Starts at index 2 and takes three buffers, 102 to 104. The %d in the pattern becomes the
    // buffer's number, not its index.
    ASSERT_EQ(export_range(h, 2, 3, pattern, FileFormat::csv, 2.5, error), 3u) << error;
    for (const uint64_t s : {102u, 103u, 104u}) {
        std::ifstream in(dir.path() / ("buf" + std::to_string(s) + ".csv"));
        std::stringstream text;
        text << in.rdbuf();
        capture::Contents c;
        ASSERT_TRUE(capture::parse(text.str(), kBufferSamples, true, c, error)) << error;
        EXPECT_EQ(c.samples, samples_of(s));
        EXPECT_EQ(c.sequence, s);
        EXPECT_EQ(c.taken, kStart + std::chrono::milliseconds(11 * s));
        EXPECT_EQ(c.program, "KBXTRM.KBX");
        EXPECT_EQ(c.aic->TA, static_cast<int32_t>(3 + s % 20));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "buf105.csv"));

    // Of ten buffers only indices 8 and 9 remain. Those two are still written and counted, and the
    // error names the first index that was not there, so a caller must look at the count as well
    // as the error.
    EXPECT_EQ(export_range(h, 8, 5, pattern, FileFormat::txt, {}, error), 2u) << "the ring ends after two";
    EXPECT_NE(error.find("no buffer 10"), std::string::npos) << error;
    // Without a %d several buffers would go to one name and overwrite each other, and the pattern
    // is refused even for a single one.
    EXPECT_EQ(export_range(h, 0, 1, (dir.path() / "no-number.csv").string(), FileFormat::csv, {}, error), 0u);
    EXPECT_NE(error.find("%d"), std::string::npos) << error;
    // A missing directory is not created; the write fails with the path in the error.
    EXPECT_EQ(export_range(h, 0, 1, (dir.path() / "missing" / "b%d.txt").string(), FileFormat::txt, {}, error), 0u);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(References, FourNamedCopiesAndTheDifferenceFromOne)
{
    History h;
    const BufferRecord &r = push(h, 7);
    References refs;
    EXPECT_EQ(refs.free_slot(), 0u);
    refs.set(0, make_reference("before the fix", r));
    capture::Contents file;
    file.samples = {10, 20, 30};
    file.rate = 8000;
    refs.set(2, make_reference("from a file", file));
    // The lowest free slot is given out, so the gap at 1 comes before 3.
    EXPECT_EQ(refs.free_slot(), 1u);
    for (std::size_t k : {1u, 3u}) refs.set(k, make_reference("more", r));
    EXPECT_EQ(refs.free_slot(), std::nullopt);
    // An index past the fourth slot is ignored without an error.
    refs.set(4, make_reference("no fifth", r));
    EXPECT_EQ(refs.get(4), nullptr);
    EXPECT_EQ(refs.get(0)->name, "before the fix");
    EXPECT_EQ(refs.get(0)->sequence, 7u);
    EXPECT_DOUBLE_EQ(refs.get(2)->rate, 8000);

    const std::vector<int16_t> live = {32767, -32768, 5, 99};
    // Live minus reference: -32768 - 20 = -32788 does not fit 16 bits, which is why the result is
    // 32 bits wide. The fourth live sample has no partner and is left out.
    const std::span<const int32_t> d = refs.difference(live, 2);
    EXPECT_EQ(std::vector<int32_t>(d.begin(), d.end()), (std::vector<int32_t>{32757, -32788, -25}))
        << "over the samples both have, without wrapping at 16 bits";
    refs.clear(2);
    EXPECT_TRUE(refs.difference(live, 2).empty());
    EXPECT_EQ(refs.free_slot(), 2u);
}

}  // namespace
}  // namespace kbx::scope
