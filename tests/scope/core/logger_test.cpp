// The logger on a clock the test drives and a made-up board: a day of rows
// in a moment, the rows as written, a failure, and a row that runs late.
#include "kbx/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scope/core/tones.h"

namespace kbx::scope {
namespace {

using namespace std::chrono_literals;

const auto kStart = std::chrono::sys_days{std::chrono::year{2026} / 12 / 24};

// Buffers of a 1 kHz sine with a harmonic and noise at the converter's
// default rate (or silence), target words of known values; a buffer's read
// costs `delay` on the clock.
class FakeBoard : public LogSource {
public:
    // The board and the logger share one clock, so a slow read here makes the logger late. The
    // clock must outlive the board.
    explicit FakeBoard(ManualLogClock &clock) : clock_(clock) {}

    bool buffer(LogBuffer &out, std::string &error) override
    {
        // Looks at the number the read would get, so fail_at_ = 3 lets two buffers through. It
        // leaves sequence_ as it was, and 0 stands for no failure.
        if (fail_at_ && sequence_ + 1 == fail_at_) {
            error = "the board went away";
            return false;
        }
        // Stamped before the clock advances, so a buffer's time is when its read began, even if
        // the read stalls.
        out = {silent_ ? silence_ : tone_, ++sequence_, clock_.wall(), kRate};
        clock_.advance(delay_);
        return true;
    }
    bool words(std::span<const target::Range> ranges, std::vector<uint32_t> &out, std::string &) override
    {
        // One word for each address, range after range in the order asked for, with nothing left
        // from an earlier call.
        out.clear();
        for (const target::Range &r : ranges)
            for (uint32_t k = 0; k < r.count; ++k) out.push_back(word_for(r.address + k));
        return true;
    }
    // Fixed values by address, so the tests can write out the rows in full. The packed word has
    // its low half first, which gives PAIR[0] = 1 and PAIR[1] = -1, and 42 prints as 0x0000002A.
    static uint32_t word_for(uint32_t address)
    {
        switch (address) {
        case 0x809850: return 0xFF000000;  // 0.5 in the DSP's float
        case 0x809851: return 0xFFFF0001;  // 1 and -1 packed
        default: return 42;
        }
    }

    static constexpr double kRate = 44642.857142857145;
    const std::vector<int16_t> tone_ = test::make_tone({.cycles = 11.47, .harmonics_dbc = {-40}, .noise = 0.001});
    const std::vector<int16_t> silence_ = std::vector<int16_t>(kBufferSamples);
    uint64_t sequence_ = 0;
    uint64_t fail_at_ = 0;
    bool silent_ = false;
    std::chrono::steady_clock::duration delay_{};

private:
    ManualLogClock &clock_;
};

const std::vector<target::Symbol> kSymbols = {{"GAIN", 0x809850, 2, 1, true, false},
                                              {"PAIR", 0x809851, 1, 1, true, false}};

// A text that does not parse is reported with its reason, but the helper goes on, so the test that
// called it may show further errors that follow from it.
std::vector<LogItem> items_of(std::initializer_list<const char *> texts)
{
    std::vector<LogItem> items;
    for (const char *t : texts) {
        LogItem item;
        std::string error;
        EXPECT_TRUE(parse_log_item(t, kSymbols, item, error)) << t << ": " << error;
        items.push_back(item);
    }
    return items;
}

struct Written {
    std::vector<std::string> lines;
    // The function returned refers to this object, which must therefore stay in place until the
    // run is over. Returning true lets the run go on.
    Logger::Write to()
    {
        return [this](std::string_view line, std::string &) {
            lines.emplace_back(line);
            return true;
        };
    }
};

TEST(Logger, ADayOfRowsAtOneASecond)
{
    ManualLogClock clock(kStart);
    FakeBoard board(clock);
    Logger logger(items_of({"freq", "rms", "thd", "snr", "GAIN:dspfloat"}), {1000ms, 86400, LogFormat::csv}, clock,
                  board);
    uint64_t lines = 0, reported = 0;
    std::string last, error;
    // Keeps a count and the last line only, so a day of rows needs no room for 86401 strings.
    const auto count = [&](std::string_view line, std::string &) {
        ++lines;
        // Copied, because the view is only known to be good during the call.
        last = line;
        return true;
    };
    // The waits go by the manual clock, so the day passes as fast as the rows can be made.
    ASSERT_TRUE(logger.run(count, error, [&](uint64_t rows) { reported = rows; })) << error;
    EXPECT_EQ(logger.rows(), 86400u);
    EXPECT_EQ(reported, 86400u);
    EXPECT_EQ(lines, 86401u) << "the header and a line a row";
    // The first row is at 00:00:00, so row n comes n - 1 seconds later. The 37 characters are the
    // row and its comma (6), the time (24), another comma and the sequence with its comma (6);
    // what follows depends on the noise.
    EXPECT_EQ(last.substr(0, 37), "86400,2026-12-24T23:59:59.000Z,86400,")
        << "a second a row, the last at the day's end";
}

TEST(Logger, RowsAsCsvAndJsonLines)
{
    // What can't be measured is an empty field in CSV and null in JSON, so a reader can tell it
    // from 0. A packed word fills two columns in CSV but one array in JSON, and an address without
    // a format prints as hex.
    const struct {
        LogFormat format;
        std::vector<std::string> lines;
    } cases[] = {
        {LogFormat::csv,
         {"row,time,sequence,freq,duty,thd,GAIN,PAIR[0],PAIR[1],0x809900\n",
          "1,2026-12-24T00:00:00.000Z,1,,,,0.5,1,-1,0x0000002A\n",
          "2,2026-12-24T00:00:00.250Z,2,,,,0.5,1,-1,0x0000002A\n"}},
        {LogFormat::jsonl,
         {"{\"row\":1,\"time\":\"2026-12-24T00:00:00.000Z\",\"sequence\":1,\"freq\":null,\"duty\":null,\"thd\":null,"
          "\"GAIN\":0.5,\"PAIR\":[1,-1],\"0x809900\":\"0x0000002A\"}\n",
          "{\"row\":2,\"time\":\"2026-12-24T00:00:00.250Z\",\"sequence\":2,\"freq\":null,\"duty\":null,\"thd\":null,"
          "\"GAIN\":0.5,\"PAIR\":[1,-1],\"0x809900\":\"0x0000002A\"}\n"}},
    };
    for (const auto &c : cases) {
        ManualLogClock clock(kStart);
        FakeBoard board(clock);
        board.silent_ = true;  // silence has no frequency, duty or tone
        Logger logger(items_of({"freq", "duty", "thd", "GAIN:dspfloat", "PAIR:int16x2", "0x809900"}),
                      {250ms, 2, c.format}, clock, board);
        Written w;
        std::string error;
        ASSERT_TRUE(logger.run(w.to(), error)) << error;
        EXPECT_EQ(w.lines, c.lines);
    }
}

TEST(Logger, WordsAloneTakeNoBufferAndKeepTheClocksTime)
{
    ManualLogClock clock(kStart + 1h);
    FakeBoard board(clock);
    Logger logger(items_of({"GAIN:dspfloat"}), {100ms, 2, LogFormat::csv}, clock, board);
    // No item is a measurement, so no buffer is read. The rows then have no sequence column and
    // take their time from the clock.
    EXPECT_FALSE(logger.takes_buffers());
    Written w;
    std::string error;
    ASSERT_TRUE(logger.run(w.to(), error)) << error;
    EXPECT_EQ(w.lines, (std::vector<std::string>{"row,time,GAIN\n", "1,2026-12-24T01:00:00.000Z,0.5\n",
                                                 "2,2026-12-24T01:00:00.100Z,0.5\n"}));
    // The board's count of buffers is still 0: buffer was not called with success even once.
    EXPECT_EQ(board.sequence_, 0u);
}

TEST(Logger, AFailedRowEndsTheRunWithItsReason)
{
    ManualLogClock clock(kStart);
    FakeBoard board(clock);
    board.fail_at_ = 3;
    // A row count of 0 sets no limit, so it is the failed read that ends this run.
    Logger logger(items_of({"rms"}), {10ms, 0, LogFormat::csv}, clock, board);
    Written w;
    std::string error;
    EXPECT_FALSE(logger.run(w.to(), error));
    EXPECT_EQ(error, "the board went away");
    EXPECT_EQ(logger.rows(), 2u);
    // The header and the two good rows: the row that failed leaves no partial line behind.
    EXPECT_EQ(w.lines.size(), 3u);

    // and a write that fails ends it too
    FakeBoard working(clock);
    Logger again(items_of({"rms"}), {10ms, 5, LogFormat::csv}, clock, working);
    int writes = 0;
    EXPECT_FALSE(again.run(
        [&](std::string_view, std::string &why) {
            why = "disk full";
            // The first write, the header, succeeds and the second, the first row, fails. The
            // reason is set both times, but counts only when false is returned.
            return ++writes < 2;
        },
        error));
    EXPECT_EQ(error, "disk full");
}

// A read that stalls for 2.5 s: the next row comes at once, and the rows
// then keep to the slots of the interval without a burst to catch up.
TEST(Logger, ALateRowSkipsTheSlotsItMissed)
{
    ManualLogClock clock(kStart);
    FakeBoard board(clock);
    Logger logger(items_of({"rms"}), {1000ms, 5, LogFormat::csv}, clock, board);
    std::vector<std::string> times;
    std::string error;
    const auto take = [&](std::string_view line, std::string &) {
        if (line.starts_with("row")) return true;
        // Skips the comma and the 11 characters of "2026-12-24T", then takes the 12 of the time of
        // day.
        times.emplace_back(line.substr(line.find(',') + 12, 12));
        // Set while row 1 is being written, so it is the next read that stalls, and cleared again
        // when row 2 arrives.
        board.delay_ = times.size() == 1 ? 2500ms : 0ms;  // row 2's read
        return true;
    };
    ASSERT_TRUE(logger.run(take, error)) << error;
    // Row 2 starts at 1 s and its read ends at 3.5 s. The slots at 2 and 3 s are lost, row 3 comes
    // at once, and row 4 is back on its slot at 4 s, not a full interval later at 4.5 s.
    EXPECT_EQ(times, (std::vector<std::string>{"00:00:00.000", "00:00:01.000", "00:00:03.500", "00:00:04.000",
                                               "00:00:05.000"}));
}

TEST(Logger, ItemsAndFileNames)
{
    LogItem item;
    std::string error;
    ASSERT_TRUE(parse_log_item("snr", kSymbols, item, error));
    EXPECT_EQ(item.quantity, Quantity::snr);
    ASSERT_TRUE(parse_log_item("GAIN", kSymbols, item, error));
    // The item still held snr from the parse before, so this also shows that a new parse clears
    // the old quantity. An item without one is a watch on memory.
    EXPECT_FALSE(item.quantity.has_value());
    EXPECT_EQ(item.watch.address, 0x809850u);
    EXPECT_FALSE(parse_log_item("GIAN", kSymbols, item, error));
    EXPECT_NE(error.find("GAIN"), std::string::npos) << "the closest name: " << error;
    EXPECT_NE(error.find("freq, period"), std::string::npos) << "and the measurements: " << error;

    // A bare measurement name means the measurement; with a format behind it, as in rms:hex, the
    // same name means a symbol. A number needs no symbol in either form.
    EXPECT_FALSE(names_symbol("thd"));
    EXPECT_FALSE(names_symbol("0x809900:int32"));
    EXPECT_TRUE(names_symbol("GAIN:dspfloat"));
    EXPECT_TRUE(names_symbol("rms:hex")) << "a symbol named like a measurement";

    LogFormat f{};
    EXPECT_TRUE(log_format_of("day.jsonl", f));
    EXPECT_EQ(f, LogFormat::jsonl);
    EXPECT_TRUE(log_format_of("day.csv", f));
    EXPECT_EQ(f, LogFormat::csv);
    // Only the two known endings are accepted; .json is not taken as a short form of .jsonl.
    EXPECT_FALSE(log_format_of("day.json", f));
}

}  // namespace
}  // namespace kbx::scope
