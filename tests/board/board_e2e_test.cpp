// The host library end to end against the simulated board: reset test, width
// negotiation, memory, run/halt/step, resynchronisation, and every wiring or
// kernel fault the board can be set to, each ending in its status within a
// bounded number of bus ticks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_fixture.h"
#include "support/scratch_dir.h"

namespace {

using namespace kbx::sim;
using kbx::test::BoardFixture;

// Compared as a whole, so the carriage returns and the order of the three lines are part of what
// is checked. The failure lines below are just searched for within a longer banner.
const char k_pass[] = " RESET/HPSTB/HPACK TEST - PASS\r\n"
                      " LOADING KERNEL/APPLICATION CODE\r\n"
                      " >>>> LOADING AND VERIFYING: PLEASE WAIT <<<<\r\n";
const char k_line_a[] = ">>>> HPACK (ERROR pin) did not go high during reset\r\n";
const char k_line_b[] = ">>>> HPACK toggled low without HPSTB pulse (noisy cable or bad power?)\r\n";
const char k_line_c[] = ">>>> HPACK did not respond (go low) to HPSTB falling (check LPT and power)\r\n";

// Well above any one operation's polls (MAX_WAIT is 100000), far below a hang.
constexpr uint64_t kTickBound = 2'000'000;

// ---------------------------------------------------------------- reset test

TEST_F(BoardFixture, ResetTestPassesOnAGoodBoardAndNamesEachWiringFault)
{
    struct Row {
        const char *settings;
        MSGS status;
        const char *text;  // the pass text, or the failure line within the banner
    };
    // The pair 501 and 502 pins the edge of the read budget: one more unit of latency turns a pass
    // into the same failure line that a stuck-high pin or an absent board gives.
    const Row rows[] = {
        {"", EXTMSG_PASS, k_pass},
        {"state=kernel", EXTMSG_PASS, k_pass},
        {"latency=501", EXTMSG_PASS, k_pass},  // the last read of the 500-read budget
        {"hpack=stuck-low", EXTMSG_FAIL, k_line_a},
        {"hpack=noisy", EXTMSG_FAIL, k_line_b},
        {"hpack=stuck-high", EXTMSG_FAIL, k_line_c},
        {"latency=502", EXTMSG_FAIL, k_line_c},
        {"state=absent", EXTMSG_FAIL, k_line_c},
    };
    for (const auto &row : rows) {
        Board &b = make_board(row.settings);
        EXPECT_EQ(KBX_reset(), row.status) << row.settings;
        EXPECT_LT(b.ticks(), kTickBound) << row.settings;
        // EXTMSG is read right after the reset, before another operation can overwrite it.
        if (row.status == EXTMSG_PASS)
            EXPECT_STREQ(EXTMSG, row.text) << row.settings;
        else
            EXPECT_NE(std::strstr(EXTMSG, row.text), nullptr) << row.settings << ":\n" << EXTMSG;
    }
}

TEST_F(BoardFixture, ResetTestAtAnotherBase)
{
    // The board stays at 0x278 for the whole test and just the host's port moves: the reset passes
    // there, then must fail at 0x378. This shows that the library follows the chosen base instead
    // of a fixed address.
    Board &b = make_board("base=0x278");
    (void)ports(0x278);
    EXPECT_EQ(KBX_reset(), EXTMSG_PASS);
    EXPECT_EQ(b.state(), BoardState::BootLoader);
    (void)ports(0x378);
    EXPECT_EQ(KBX_reset(), EXTMSG_FAIL) << "nothing answers at the first port";
}

// ---------------------------------------------------------------- width

struct WidthCase {
    // Becomes part of the test's name, so it must be unique within the suite and made of letters
    // and digits.
    const char *name;
    const char *settings;
    // -2 is this table's own marker and is not written to BW_force; the values that are passed on
    // are 0, 4 and 8.
    int force;  // BW_force for set_buswidth; -2: call get_buswidth only
    MSGS status;
    // Expected width and step hold for failures as well: a rejected negotiation must still leave
    // the nibble values 7 and -4 behind.
    int32_t width;
    int32_t step;
};

// googletest finds this by argument lookup and prints the name; without it a failure would show
// the struct's raw bytes.
void PrintTo(const WidthCase &c, std::ostream *os) { *os << c.name; }

class WidthNegotiation : public BoardFixture, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(WidthNegotiation, LandsInTheWidthTheKernelCanSend)
{
    const WidthCase &c = GetParam();
    Board &b = make_board(c.settings);
    MSGS s;
    // Two entry points share the checks below: asking the kernel for its width, or setting one
    // according to BW_force, which must be assigned before the call.
    if (c.force == -2) {
        s = get_buswidth();
    } else {
        BW_force = c.force;
        s = set_buswidth();
    }
    EXPECT_EQ(s, c.status);
    EXPECT_EQ(bus_width, c.width);
    EXPECT_EQ(bus_step, c.step);
    // The control shadow has to agree with the width: 0xA0 for bytes, 0 for nibbles, also after an
    // error.
    EXPECT_EQ(ctrl_shadow, c.width == 3 ? 0xA0 : 0);
    if (s == NO_ERR) {
        // The link works in the width it landed in.
        uint32_t words[2] = {};
        // Reads back the two words the kernel keeps at kSizeLoc. A matching status alone would not
        // show that both ends agree. The step is negative and compared as unsigned: -4 reads as
        // 0xFFFFFFFC and -8 as 0xFFFFFFF8.
        ASSERT_EQ(getmem(kSizeLoc, 2, words), NO_ERR);
        EXPECT_EQ(words[0], static_cast<uint32_t>(c.width));
        EXPECT_EQ(words[1], static_cast<uint32_t>(c.step));
    }
    EXPECT_LT(b.ticks(), kTickBound);
}

// The rows with bytes=off show what BW_force changes: 0 accepts the fallback to nibbles and
// returns NO_ERR, while 8 insists on bytes and returns COMM_ERR, with the link in nibbles either
// way. WordsClaimBytes is the case where the kernel's words say bytes but the line carries
// nibbles: the plain query reports it, the negotiation with 0 recovers.
INSTANTIATE_TEST_SUITE_P(
    Board, WidthNegotiation,
    ::testing::Values(WidthCase{"Nibbles", "state=kernel", -2, NO_ERR, 7, -4},
                      WidthCase{"Bytes", "state=kernel,width=8", -2, NO_ERR, 3, -8},
                      WidthCase{"ImposeBytes", "state=kernel", 8, NO_ERR, 3, -8},
                      WidthCase{"ImposeNibbles", "state=kernel,width=8", 4, NO_ERR, 7, -4},
                      WidthCase{"TryBytesGetThem", "state=kernel", 0, NO_ERR, 3, -8},
                      WidthCase{"TryBytesFallBack", "state=kernel,bytes=off", 0, NO_ERR, 7, -4},
                      WidthCase{"ImposeBytesOnNibbleKernel", "state=kernel,bytes=off", 8, COMM_ERR, 7, -4},
                      WidthCase{"WordsClaimBytesLineSendsNibbles", "state=kernel,width=8,bytes=off", -2, COMM_ERR, 7,
                                -4},
                      WidthCase{"WordsClaimBytesFallBack", "state=kernel,width=8,bytes=off", 0, NO_ERR, 7, -4},
                      WidthCase{"ReplyLaterThanTenPolls", "state=kernel,latency=11", -2, HOST_RECV_ERR, 7, -4},
                      WidthCase{"BootLoaderDoesNotAnswer", "", -2, HOST_RECV_ERR, 7, -4}),
    [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- memory

class MemoryRoundTrip : public BoardFixture, public ::testing::WithParamInterface<int> {};

// Runs once per width and covers both directions, first through the link and then by looking at
// the board itself.
TEST_P(MemoryRoundTrip, ThousandsOfWordsComeBackUnchanged)
{
    Board &b = make_board("state=kernel,width=" + std::to_string(GetParam()));
    ASSERT_EQ(get_buswidth(), NO_ERR);
    ASSERT_EQ(bus_width, GetParam() == 8 ? 3 : 7);
    std::vector<uint32_t> out(5000);
    uint32_t x = 0x12345678;
    // A linear congruential sequence from a fixed seed: x steps on and each word takes the new
    // value. Unsigned wrap-around is defined, so the data is the same in each run and a failure
    // can be repeated.
    for (auto &w : out) w = x = x * 1664525u + 1013904223u;
    // Set after the fill so that they are not overwritten: all bits clear, all bits set, and just
    // the highest and lowest bit.
    out[0] = 0, out[1] = 0xFFFFFFFF, out[2] = 0x80000001;
    for (uint32_t base : {0x000100u, 0x800000u, 0xE00000u}) {  // clear of the kernel
        ASSERT_EQ(putmem(base, static_cast<uint32_t>(out.size()), out.data()), NO_ERR);
        // Prefilled so that a word getmem left untouched shows up as a mismatch instead of passing
        // as a plausible zero.
        std::vector<uint32_t> in(out.size(), 0xDEADBEEF);
        ASSERT_EQ(getmem(base, static_cast<uint32_t>(in.size()), in.data()), NO_ERR);
        EXPECT_EQ(in, out) << std::hex << base;
        // Reads the last word from the board object, not over the link. A mistake that putmem and
        // getmem both make could cancel out in the comparison above, but not here.
        EXPECT_EQ(b.peek(base + 4999), out[4999]);
    }
    // The transfers must leave the kernel idle and ready for the next command.
    EXPECT_EQ(b.state(), BoardState::KernelIdle);
}

INSTANTIATE_TEST_SUITE_P(Board, MemoryRoundTrip, ::testing::Values(4, 8),
                         [](const auto &row) { return std::to_string(row.param) + "bit"; });

// ---------------------------------------------------------------- processor

class Processor : public BoardFixture {
protected:
    // The width comes first because fetching the context address already uses the link. The checks
    // are EXPECT, not ASSERT, since ASSERT needs a function that returns void.
    Board &attach(const std::string &settings)
    {
        Board &b = make_board(settings);
        EXPECT_EQ(get_buswidth(), NO_ERR);
        EXPECT_EQ(GET_DEBUG_CTXT(), NO_ERR);
        EXPECT_EQ(DEBUG_CTXT, kContextBlock);
        return b;
    }
    // A copy of the seven vector slots, taken from the board, to compare before and after a trial
    // step.
    std::vector<uint32_t> slots(Board &b)
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < 7; ++i) v.push_back(b.peek(kVectLoc + i));
        return v;
    }
};

TEST_F(Processor, RunHaltStepAndTrialStep)
{
    for (const char *width : {"4", "8"}) {
        Board &b = attach(std::string("state=kernel,width=") + width);
        // Word 36 of the context block is the PC and word 38 the step word; the checks below are
        // relative to this first value.
        const uint32_t pc = b.peek(kContextBlock + 36);

        EXPECT_EQ(SSTEP_CPU(), NO_ERR) << width;
        EXPECT_EQ(b.peek(kContextBlock + 36), pc + 1) << width;
        EXPECT_EQ(b.peek(kContextBlock + 38), 1u) << width;

        // Taken after the real step, so the trial step is measured against pc + 1 and a step word
        // of 1, and has to leave both as they were.
        const auto before = slots(b);
        EXPECT_EQ(SSTEP_NOP(), NO_ERR) << width;
        EXPECT_EQ(b.peek(kContextBlock + 36), pc + 1) << "trial step puts the PC back";
        EXPECT_EQ(b.peek(kContextBlock + 38), 1u) << "and the step word";
        EXPECT_EQ(slots(b), before) << "and the vector slots";
        EXPECT_EQ(Patch_Vect, 0);

        // The states are checked between the calls because run and halt both return NO_ERR; the
        // status alone would not show that the processor changed over.
        EXPECT_EQ(RUN_CPU(), NO_ERR) << width;
        EXPECT_EQ(b.state(), BoardState::AppRunning) << width;
        EXPECT_EQ(HALT_CPU(), NO_ERR) << width;
        EXPECT_EQ(b.state(), BoardState::KernelIdle) << width;
        EXPECT_EQ(HALT_CPU(), NO_ERR) << "halting a halted processor still answers";
    }
}

TEST_F(Processor, StepFaultsAndTheResynchronisation)
{
    struct Row {
        const char *settings;
        MSGS status;
        BoardState after;
    };
    // A wrong step reply costs just that command: the status is COMM_ERR and the kernel stays
    // idle. A step that needs INT2 is reported as resynchronised, and without an acknowledgement
    // the board is left not answering.
    const Row rows[] = {
        {"state=kernel", NO_ERR, BoardState::KernelIdle},
        {"state=kernel,step-reply=3", COMM_ERR, BoardState::KernelIdle},
        {"state=kernel,step=int2", SSTEP_RESYNCHED, BoardState::KernelIdle},
        {"state=kernel,step=int2,width=8", SSTEP_RESYNCHED, BoardState::KernelIdle},
        {"state=kernel,step=no-ack", SSTEP_RESYNCH_FAILED, BoardState::NotAnswering},
    };
    for (const auto &row : rows) {
        Board &b = attach(row.settings);
        // Set to a nonzero value beforehand, so that the zero expected after a resynchronisation
        // proves that it was cleared.
        b.poke(kContextBlock + 30, 0x7);  // IE
        EXPECT_EQ(SSTEP_CPU(), row.status) << row.settings;
        EXPECT_EQ(b.state(), row.after) << row.settings;
        EXPECT_LT(b.ticks(), kTickBound) << row.settings;
        if (row.status == SSTEP_RESYNCHED) {
            EXPECT_EQ(b.peek(kContextBlock + 30), 0u) << "IE cleared";
            // The value is not looked at; the read just has to succeed, in both widths.
            uint32_t w = 0;
            EXPECT_EQ(getmem(kSizeLoc, 1, &w), NO_ERR) << "kernel serves again: " << row.settings;
        }
    }
}

// ---------------------------------------------------------------- faults

struct Fault {
    const char *name;
    const char *settings;
    // A bare function pointer, so library calls fit directly and a lambda fits as long as it
    // captures nothing.
    MSGS (*operation)();
    MSGS status;
};

// Finds the width first, since getmem depends on it, and hands on that status if it fails. A fault
// can therefore surface in either call, and a row's status does not tell which one.
MSGS read_100_words()
{
    static uint32_t words[100];
    const MSGS s = get_buswidth();
    return s != NO_ERR ? s : getmem(0x809A00, 100, words);
}
MSGS write_100_words()
{
    static const uint32_t words[100] = {};
    const MSGS s = get_buswidth();
    return s != NO_ERR ? s : putmem(0x809A00, 100, words);
}

void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

class Faults : public BoardFixture, public ::testing::WithParamInterface<Fault> {};

// The tick bound matters as much as the status: it tells a fault that ends by its own limit from
// one that polls on far beyond it.
TEST_P(Faults, GiveTheirStatusWithinBoundedTicks)
{
    const Fault &f = GetParam();
    Board &b = make_board(f.settings);
    EXPECT_EQ(f.operation(), f.status);
    EXPECT_LT(b.ticks(), kTickBound);
}

// stop-after counts up through the width query: 3 ends in a send error, 4 in a receive error
// because the reply is missing, and 5 in a send error again, after the reply. With 60 the query is
// over and the stop falls inside the 100-word transfer, so reading and writing differ in their
// status.
INSTANTIATE_TEST_SUITE_P(
    Board, Faults,
    ::testing::Values(Fault{"StuckHighTakesNoWord", "state=kernel,hpack=stuck-high", get_buswidth, HOST_XMIT_ERR},
                      Fault{"LatencyBeyondMaxWait", "state=kernel,latency=100001", read_100_words, HOST_XMIT_ERR},
                      Fault{"LatencyWithinMaxWait", "state=kernel,latency=5000",
                            [] {
                                // Set here because the test body just makes the board and calls
                                // the operation; 0 lets the negotiation try bytes and fall back.
                                BW_force = 0;
                                return set_buswidth();
                            },
                            HOST_RECV_ERR},  // the width query's ten polls are the tightest budget
                      Fault{"StopsInsideTheQueryHeader", "state=kernel,stop-after=3", get_buswidth, HOST_XMIT_ERR},
                      Fault{"StopsBeforeTheQueryReply", "state=kernel,stop-after=4", get_buswidth, HOST_RECV_ERR},
                      Fault{"StopsAfterTheQueryReply", "state=kernel,stop-after=5", get_buswidth, HOST_XMIT_ERR},
                      Fault{"StopsInsideAMemoryRead", "state=kernel,stop-after=60", read_100_words, HOST_RECV_ERR},
                      Fault{"StopsInsideAMemoryWrite", "state=kernel,stop-after=60", write_100_words, HOST_XMIT_ERR},
                      Fault{"HaltNeverAcknowledged", "state=kernel,stop-after=1", HALT_CPU, HOST_RECV_ERR},
                      Fault{"NoBoardAtAll", "state=absent", get_buswidth, HOST_XMIT_ERR}),
    [](const auto &row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- our images

#ifdef KBX_IMAGES_DIR
// Bring-up from each state the board can start in, with the kernel image.
TEST_F(BoardFixture, BringUpWithTheKernelImage)
{
    struct Row {
        const char *settings;
        MSGS status;
        BoardState after;
    };
    // The status tells where bring-up gave up: EXTMSG_FAIL from the reset test, or
    // SSTEP_RESYNCH_FAILED once the kernel was reached. The state after it shows how far the board
    // got.
    const Row rows[] = {
        {"", NO_ERR, BoardState::AppRunning},
        {"state=kernel", NO_ERR, BoardState::AppRunning},
        {"state=kernel,width=8", NO_ERR, BoardState::AppRunning},
        {"state=absent", EXTMSG_FAIL, BoardState::Absent},
        {"hpack=stuck-low", EXTMSG_FAIL, BoardState::Reset},  // the probe reads garbage, the boot's reset test fails
        {"hpack=noisy", EXTMSG_FAIL, BoardState::BootLoader},
        {"state=kernel,step=no-ack", SSTEP_RESYNCH_FAILED, BoardState::NotAnswering},  // the trial step
    };
    // Made before the copy and kept until the loop ends: the image is copied to a bare file name,
    // which lands in the current folder, and Init_Communication is given no path.
    kbx::test::ScratchDir dir;
    std::filesystem::copy_file(std::filesystem::path(KBX_IMAGES_DIR) / "V7X.KBX", "V7X.KBX");
    for (const auto &row : rows) {
        // The rows run in one process and share the library's globals, so the state is reset
        // before each board is made.
        kbx_reset_state();
        Board &b = make_board(row.settings);
        EXPECT_EQ(Init_Communication(10000), row.status) << row.settings << "\n" << EXTMSG;
        EXPECT_EQ(b.state(), row.after) << row.settings;
        // Five times the usual bound, 10,000,000 ticks, because bring-up chains several
        // operations: probe, reset, load and trial step.
        EXPECT_LT(b.ticks(), 5 * kTickBound) << row.settings;
        // The context address is expected after a successful bring-up and left unchecked for the
        // failing rows.
        if (row.status == NO_ERR) {
            EXPECT_EQ(DEBUG_CTXT, kContextBlock) << row.settings;
        }
    }
}
#endif

}  // namespace
