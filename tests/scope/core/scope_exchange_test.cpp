/*
 * Checks the scope's mailbox exchange command by command, on success and on failure. On the
 * simulated kernel, a test pokes the mailbox, makes one library call, and compares the commands
 * cut from the access log with the expected list, then looks at what was left in memory and in
 * AIC_CFG. The failure tests silence the kernel part way or script a port double, and check where
 * the exchange stopped and that one report was made. Logs are cleared before a measured call,
 * since the comparisons cover everything logged.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "scope/core/scope_session.h"
#include "support/port_fixture.h"

namespace kbx::test {
namespace {

// A resident kernel with nothing running: the mailbox is whatever the test
// pokes, so every word the exchange moves is known.
class ExchangeOnKernel : public ScopeSession {
protected:
    void SetUp() override
    {
        ScopeSession::SetUp();
        make_board("state=kernel,clock=manual");
        // The width query sends commands of its own, so it runs before the log is cleared and
        // stays out of sent().
        ASSERT_EQ(get_buswidth(), NO_ERR);
        board().clear_log();
    }
    std::vector<Cmd> sent() { return commands(sent_words(board().log()).words); }
};

struct PollCase {
    const char *shows;
    uint32_t status_word;
    int count;
    int result;
    std::vector<Cmd> exchange;
};

TEST_F(ExchangeOnKernel, PollReadsTheStatusWordAndCopiesOnlyAFullBuffer)
{
    const PollCase cases[] = {
        {"target still busy", 2, 512, 2, {read_cmd(kMailboxStatus)}},
        {"status 0 reads no buffer", 0, 512, 0, {read_cmd(kMailboxStatus)}},
        {"full buffer: 256 words, then 0 and 2",
         1,
         512,
         0,
         {read_cmd(kMailboxStatus), read_cmd(kSampleBuffer, 256), write_cmd(kMailboxAck, {0}),
          write_cmd(kMailboxStatus, {2})}},
        {"odd count drops its last sample",
         1,
         511,
         0,
         {read_cmd(kMailboxStatus), read_cmd(kSampleBuffer, 255), write_cmd(kMailboxAck, {0}),
          write_cmd(kMailboxStatus, {2})}},
    };
    for (const auto &c : cases) {
        board().clear_log();
        board().poke(kMailboxStatus, c.status_word);
        // A value the exchange never writes, so the 0 of the hand-back can be told from an
        // untouched word.
        board().poke(kMailboxAck, 0x55);
        // The low half is the earlier sample: k = 3 gives 0xFFFC0003, so sample 6 is 3 and sample
        // 7 is -4. No two samples are equal, so a swapped or shifted copy would show.
        for (uint32_t k = 0; k < 256; ++k)  // sample 2k = k, sample 2k+1 = -k - 1
            board().poke(kSampleBuffer + k, k | (0xFFFFu - k) << 16);
        int16_t buffer[512];
        // Lies outside the pattern's range of -256 to 255, so samples the poll left alone can be
        // recognised.
        std::fill(std::begin(buffer), std::end(buffer), int16_t{0x7777});

        EXPECT_EQ(Poll_Capture(buffer, c.count), c.result) << c.shows;
        EXPECT_EQ(sent(), c.exchange) << c.shows;
        EXPECT_TRUE(reports.empty()) << c.shows;
        // the attention strobe comes first
        ASSERT_FALSE(board().log().empty());
        EXPECT_TRUE(board().log()[0].write && board().log()[0].address == 0x37A && board().log()[0].value == 5)
            << c.shows;

        // More than one command means the buffer was read. Samples travel in pairs: a count of 511
        // gives 255 words and 510 samples, and the last two places keep their fill.
        const int copied = c.exchange.size() > 1 ? c.count / 2 * 2 : 0;
        for (int i = 0; i < 512; ++i) {
            const int16_t want = i < copied ? static_cast<int16_t>(i % 2 ? -(i / 2) - 1 : i / 2) : int16_t{0x7777};
            ASSERT_EQ(buffer[i], want) << c.shows << ", sample " << i;
        }
        if (copied) {
            EXPECT_EQ(board().peek(kMailboxStatus), 2u) << c.shows;
            EXPECT_EQ(board().peek(kMailboxAck), 0u) << c.shows;
        }
    }
}

TEST_F(ExchangeOnKernel, CaptureStatusReadsTheStatusWordAlone)
{
    // Word 1 is the telling case: Poll_Capture would go on to read the buffer and hand it back,
    // while this call must leave the mailbox as it was.
    for (const uint32_t word : {0u, 1u, 2u}) {
        board().clear_log();
        board().poke(kMailboxStatus, word);
        uint32_t status = 0x55;
        EXPECT_EQ(read_capture_status(&status), NO_ERR) << word;
        EXPECT_EQ(status, word);
        EXPECT_EQ(sent(), (std::vector<Cmd>{read_cmd(kMailboxStatus)})) << word << ": nothing handed back";
        EXPECT_EQ(board().peek(kMailboxStatus), word);
    }
}

struct PushCase {
    const char *shows;
    int32_t ta, tb;
    bool primary_first;
    int32_t ta_after;
};

// The last case pins when the comparison is made. 40 against 35 puts the TB/RB word first; had TA
// been clamped to 31 beforehand, 31 < 35 would have chosen the other order.
TEST_F(ExchangeOnKernel, SettingsPushOrderFollowsTheCountersAsTheyStand)
{
    const PushCase cases[] = {
        {"TA < TB: TA/RA word first", 10, 14, true, 10},
        {"TA > TB: TB/RB word first", 31, 12, false, 31},
        {"TA = TB: TB/RB word first", 14, 14, false, 14},
        {"unclamped 40 >= 35 decides, then TA is clamped", 40, 35, false, 31},
    };
    for (const auto &c : cases) {
        board().clear_log();
        AIC_CFG.SetDefaults();
        AIC_CFG.TA = c.ta;
        AIC_CFG.TB = c.tb;
        AIC_CFG.TimerPeriod = 3;
        AIC_CFG.SetLoopback(0);
        // The expected words are built on a copy, so AIC_CFG still holds the raw counters when
        // Send_Settings compares them.
        AIC_SETTINGS clamped = AIC_CFG;
        const uint32_t primary = clamped.PrimaryWord(), secondary = clamped.SecondaryWord();

        Send_Settings();

        // Order matters in this list: both timers are set first, then the sync word is zeroed, the
        // two AIC words follow, and the control word goes last.
        const std::vector<Cmd> want{
            write_cmd(kTimer0Period, {3}),
            write_cmd(kTimer0Counter, {0}),
            write_cmd(kTimer1Period, {3}),
            write_cmd(kTimer1Counter, {0}),
            write_cmd(kMailboxAicSync, {0}),
            write_cmd(kMailboxAic1, {c.primary_first ? primary : secondary}),
            write_cmd(kMailboxAic2, {c.primary_first ? secondary : primary}),
            write_cmd(kMailboxControl, {3}),
        };
        EXPECT_EQ(sent(), want) << c.shows;
        EXPECT_EQ(AIC_CFG.TA, c.ta_after) << c.shows;
        EXPECT_TRUE(reports.empty()) << c.shows;
    }
}

TEST_F(ExchangeOnKernel, DefaultPushWritesTheDocumentedWords)
{
    Send_Settings();
    std::vector<uint32_t> values;
    // Each command of a push carries one data word, which is therefore its last.
    for (const Cmd &c : sent()) values.push_back(c.back());
    // The timers take 1, 0, 1, 0 and the sync word 0. Then come 5160 from TA and RA of 10, 7226
    // from TB and RB of 14, and control 11; TA < TB puts 5160 first.
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 0, 1, 0, 0, 10 * 512 + 10 * 4, 14 * 512 + 14 * 4 + 2, 11}));
}

using ExchangeStops = ScopeSession;

// The budget adds up as 10 + 5 + 4 + 3 = 22 words, so a change in the number of words in any
// earlier exchange moves the point of silence and needs a new stop-after.
TEST_F(ExchangeStops, KernelFallingSilentInTheBufferReadStopsThePollBeforeTheHandBack)
{
    // The kernel's words from its start: the width query and its confirming
    // read (4 + 1 each), the poll's status read (4 + 1), the buffer read's
    // header (4); it answers three buffer words more, then falls silent.
    make_board("state=kernel,clock=manual,stop-after=22");
    ASSERT_EQ(get_buswidth(), NO_ERR);
    MAX_WAIT = 200;
    // Status 1 announces a full buffer, without which the poll would end before the read that is
    // meant to fail.
    board().poke(kMailboxStatus, 1);
    board().poke(kMailboxAck, 0x55);
    int16_t buffer[512] = {};

    EXPECT_EQ(Poll_Capture(buffer, 512), -1);

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, HOST_RECV_ERR);
    EXPECT_EQ(reports[0].text, Error_Strg(HOST_RECV_ERR));
    EXPECT_EQ(board().memory().read(kMailboxAck), 0x55u) << "no hand-back after a failed read";
    EXPECT_EQ(board().memory().read(kMailboxStatus), 1u);
    const auto cmds = commands(sent_words(board().log()).words);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back(), read_cmd(kSampleBuffer, 256)) << "the buffer read was the last command";
}

// Faults are scripted on the port double: the exact number of polls and
// which bytes left the host are what matter.
class ExchangeFaults : public PortFixture {
protected:
    void SetUp() override
    {
        PortFixture::SetUp();
        reset_scope_state();
        kbx_set_port_io(&port.io());
        // The reporter is a plain function pointer, so the lambda captures nothing and gets the
        // fixture back through self.
        set_reporter(
            [](void *self, MSGS s, const char *text) {
                static_cast<ExchangeFaults *>(self)->reports.push_back({s, text});
            },
            this);
    }
    void TearDown() override
    {
        reset_scope_state();
        PortFixture::TearDown();
    }
    std::vector<Report> reports;
};

TEST_F(ExchangeFaults, SilentBoardIsReportedAfterABoundedAttentionWait)
{
    struct {
        const char *shows;
        int (*run)();
    } cases[] = {
        {"poll",
         [] {
             int16_t buffer[512] = {};
             return Poll_Capture(buffer, 512);
         }},
        {"settings push",
         [] {
             // Send_Settings returns nothing; the -1 only lets both cases share one check, and the
             // report is what shows the failure.
             Send_Settings();
             return -1;
         }},
    };
    for (const auto &c : cases) {
        port.clear_log();
        reports.clear();
        EXPECT_EQ(c.run(), -1) << c.shows;
        // The wait is counted in status reads, so the exact number can be checked without a clock.
        EXPECT_EQ(port.status_reads(), static_cast<size_t>(kAttentionPolls)) << c.shows;
        EXPECT_TRUE(port.data_writes().empty()) << c.shows << ": nothing sent";
        EXPECT_EQ(port.control_writes(), (std::vector<uint8_t>{5, 4})) << c.shows << ": strobe released";
        ASSERT_EQ(reports.size(), 1u) << c.shows;
        EXPECT_EQ(reports[0].status, EXTMSG_FAIL) << c.shows;
        EXPECT_EQ(reports[0].text, "The board did not answer the attention strobe (HPACK stayed high)") << c.shows;
        EXPECT_EQ(reports[0].text, Error_Strg(EXTMSG_FAIL)) << c.shows;
    }
}

TEST_F(ExchangeFaults, FailedFirstWriteOfAPushStopsItUnclamped)
{
    MAX_WAIT = 10;
    // One acknowledge gets the push past the attention, so the failure falls on its first data
    // byte: 1, the low byte of the write command's header word.
    port.push_status({k_status_ack});  // the attention is answered, then nothing
    AIC_CFG.TA = 40;
    AIC_CFG.RB = 1;

    Send_Settings();

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, HOST_XMIT_ERR);
    EXPECT_EQ(reports[0].text, Error_Strg(HOST_XMIT_ERR));
    EXPECT_EQ(port.data_writes(), (std::vector<uint8_t>{1})) << "only the first byte of the first header word";
    // A push that gets through would leave 31 here; the raw value shows that the failure came
    // before the clamping.
    EXPECT_EQ(AIC_CFG.TA, 40);
    EXPECT_EQ(AIC_CFG.RB, 1);
}

TEST_F(ExchangeFaults, FailedStatusReadReturnsMinusOne)
{
    MAX_WAIT = 10;
    // Every byte sent is acknowledged, so the failure moves to the receiving side: HOST_RECV_ERR
    // here, against HOST_XMIT_ERR when the bytes are not taken.
    port.set_responder(acks_while_strobed(port));  // takes the command, never answers it
    int16_t buffer[512] = {};
    EXPECT_EQ(Poll_Capture(buffer, 512), -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, HOST_RECV_ERR);
}

}  // namespace
}  // namespace kbx::test
