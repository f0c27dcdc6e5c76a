// Register-level behaviour of the word and byte transfers and the line
// primitives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/port_fixture.h"

namespace {

using kbx::test::Access;
using kbx::test::AccessRun;
using kbx::test::Dir;
using kbx::test::k_status_ack;
using kbx::test::k_status_idle;
using kbx::test::nibble_status;
using kbx::test::StatusScript;
using Bytes = std::vector<uint8_t>;

// The registers sit at consecutive addresses from the base: data, status, control. Expected logs
// use these names at base 0x378; tests that move the port with use_base spell out addresses
// instead.
constexpr uint16_t k_data = 0x378, k_status = 0x379, k_ctrl = 0x37A;

// Each test scripts what the port will answer, calls one primitive and compares the log of
// accesses. Scripted values are read in the order they were pushed, and clear_log starts a new
// round where a test loops over cases.
class WordTransfer : public kbx::test::PortFixture {};

// --- xmit_long ------------------------------------------------------------

TEST_F(WordTransfer, SendPutsBytesOutLeastSignificantFirstWithOneHandshake)
{
    // Only the last control write carries the shadow: with 0xA0 it is 0xA0 | 4 = 0xA4, while the
    // writes before it stay plain 5 and 4 for both shadows.
    for (uint8_t shadow : {uint8_t{0}, uint8_t{0xA0}}) {
        SCOPED_TRACE(shadow);
        port.clear_log();
        port.push_status({k_status_ack});
        ctrl_shadow = shadow;
        ASSERT_EQ(xmit_long(0x44332211u), NO_ERR);
        // The whole log is compared, so order counts: a byte must be on the data lines before its
        // strobe goes low. The single status read shows that only the first byte waits for an
        // acknowledge; the other three are strobed without a poll.
        const std::vector<Access> expected{
            {k_data, Dir::Write, 0x11},
            {k_ctrl, Dir::Write, 5},
            {k_status, Dir::Read, k_status_ack},
            {k_ctrl, Dir::Write, 4},
            {k_data, Dir::Write, 0x22},
            {k_ctrl, Dir::Write, 5},
            {k_ctrl, Dir::Write, 4},
            {k_data, Dir::Write, 0x33},
            {k_ctrl, Dir::Write, 5},
            {k_ctrl, Dir::Write, 4},
            {k_data, Dir::Write, 0x44},
            {k_ctrl, Dir::Write, 5},
            {k_ctrl, Dir::Write, static_cast<uint8_t>(shadow | 4)},
        };
        EXPECT_EQ(port.log(), expected);
    }
}

// Shared by the send and the receive suite. status_reads counts the polls for the acknowledge
// only; the receive test adds its own nibble reads on top.
struct HandshakeCase {
    const char *name;
    int32_t max_wait;
    int misses;  // status reads with HPACK high before it goes low; -1: never low
    MSGS status;
    size_t status_reads;
};

class SendHandshake : public kbx::test::PortFixture, public ::testing::WithParamInterface<HandshakeCase> {};

// The budget counts status reads. With MAX_WAIT 7, six misses leave the seventh read for the
// acknowledge and the send succeeds; with seven misses the budget is spent before the acknowledge
// is reached, and the send gives up after its first byte.
TEST_P(SendHandshake, PollsTheFirstUnitWithinMaxWait)
{
    const HandshakeCase &c = GetParam();
    MAX_WAIT = c.max_wait;
    ctrl_shadow = 0xA0;
    // Nothing is queued for -1, and the port then reads as not acknowledged, which is what makes
    // the stuck case use up its full budget.
    if (c.misses >= 0) port.push_status(StatusScript().idle(c.misses).ack().values);
    EXPECT_EQ(xmit_long(0xA1B2C3D4u), c.status);
    EXPECT_EQ(port.status_reads(), c.status_reads);
    if (c.status == HOST_XMIT_ERR) {
        // HPSTB raised again with the shadow; the first byte stays on the lines
        EXPECT_EQ(port.control_writes(), (Bytes{5, 0xA4}));
        EXPECT_EQ(port.data_writes(), (Bytes{0xD4}));
    } else {
        EXPECT_EQ(port.data_writes(), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
    }
}

// A budget of zero or less means no wait at all, not an instant timeout: the send returns NO_ERR
// and puts out all four bytes without reading the status once.
INSTANTIATE_TEST_SUITE_P(Cases, SendHandshake,
                         ::testing::Values(HandshakeCase{"AckAtOnce", 100000, 0, NO_ERR, 1},
                                           HandshakeCase{"AckOnLastAllowedPoll", 7, 6, NO_ERR, 7},
                                           HandshakeCase{"AckOnePollTooLate", 7, 7, HOST_XMIT_ERR, 7},
                                           HandshakeCase{"StuckHighDefaultBudget", 100000, -1, HOST_XMIT_ERR, 100000},
                                           HandshakeCase{"ZeroBudgetNeverPolls", 0, -1, NO_ERR, 0},
                                           HandshakeCase{"NegativeBudgetNeverPolls", -5, -1, NO_ERR, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

// --- recv_long ------------------------------------------------------------

class ReceiveHandshake : public kbx::test::PortFixture, public ::testing::WithParamInterface<HandshakeCase> {};

// Same budget rule as for sending, but a timeout here must leave no trace: the caller's word is
// unchanged and no strobe has been written.
TEST_P(ReceiveHandshake, PollsTheFirstUnitWithinMaxWait)
{
    const HandshakeCase &c = GetParam();
    MAX_WAIT = c.max_wait;
    bus_step = -4;
    // The word's script is queued behind the misses and opens with its own acknowledge. That is
    // why the stuck case asks for 100000 misses: with -1 the acknowledge would be the first value
    // read.
    if (c.misses >= 0) port.push_status(StatusScript().idle(c.misses).values);
    // with no budget the first status read is already a nibble
    port.push_status(c.max_wait > 0 ? StatusScript().word4(0x12345678u).values
                                    : StatusScript().nibbles(0x12345678u).values);
    uint32_t word = 0xDEADBEEF;
    EXPECT_EQ(recv_long(&word), c.status);
    if (c.status == HOST_RECV_ERR) {
        EXPECT_EQ(word, 0xDEADBEEFu);
        EXPECT_TRUE(port.control_writes().empty());
        EXPECT_EQ(port.status_reads(), c.status_reads);
    } else {
        EXPECT_EQ(word, 0x12345678u);
        // A 32-bit word takes eight nibbles at four bits each, so a receive with one poll reads
        // the status nine times in all.
        EXPECT_EQ(port.status_reads(), c.status_reads + 8);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveHandshake,
                         ::testing::Values(HandshakeCase{"AckAtOnce", 100000, 0, NO_ERR, 1},
                                           HandshakeCase{"AckOnLastAllowedPoll", 7, 6, NO_ERR, 7},
                                           HandshakeCase{"AckOnePollTooLate", 7, 7, HOST_RECV_ERR, 7},
                                           HandshakeCase{"StuckHighDefaultBudget", 100000, 100000, HOST_RECV_ERR,
                                                         100000},
                                           HandshakeCase{"ZeroBudgetNeverPolls", 0, -1, NO_ERR, 0},
                                           HandshakeCase{"NegativeBudgetNeverPolls", -1, -1, NO_ERR, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

// The nibble is the upper half of the status with its top bit flipped: 0x78 gives 0111, flipped to
// 1111, so F; 0x00 gives 8; 0x87 gives 1000, flipped to 0, and its low bits drop out. Eight equal
// nibbles keep the nibble order out of this test.
TEST_F(WordTransfer, FourBitReceiveTakesTheNibbleWithBit7Inverted)
{
    struct Case {
        const char *name;
        uint8_t status;
        uint32_t word;
    } const cases[] = {
        {"AllOnesButBusy", 0x78, 0xFFFFFFFFu},
        {"OnlyBusy", 0x80, 0x00000000u},
        {"AllZero", 0x00, 0x88888888u},
        {"LowStatusBitsIgnored", 0x87, 0x00000000u},
    };
    bus_step = -4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        port.clear_log();
        // This value answers the one poll. Later reads are taken as data whatever bit 3 says: 0x78
        // has it set, which a poll would count as a miss.
        port.push_status({k_status_ack});
        port.push_status(Bytes(8, c.status));
        uint32_t word = 0;
        ASSERT_EQ(recv_long(&word), NO_ERR);
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(port.status_reads(), 9u);
    }
}

TEST_F(WordTransfer, FourBitReceiveStrobesEachNibble)
{
    bus_step = -4;
    port.push_status(StatusScript().word4(0x0FEDCBA9u).values);
    uint32_t word = 0;
    ASSERT_EQ(recv_long(&word), NO_ERR);
    EXPECT_EQ(word, 0x0FEDCBA9u);
    // the acknowledge, then per nibble: strobe, read, release (a release and
    // the next strobe show as one run of two writes)
    std::vector<AccessRun> expected{{k_status, Dir::Read, 1}, {k_ctrl, Dir::Write, 1}, {k_status, Dir::Read, 1}};
    // Seven more nibbles follow the first, each adding the release of the one before and its own
    // strobe. The release after the last nibble stands alone, giving 16 control writes for eight
    // nibbles.
    for (int i = 1; i < 8; ++i) {
        expected.push_back({k_ctrl, Dir::Write, 2});
        expected.push_back({k_status, Dir::Read, 1});
    }
    expected.push_back({k_ctrl, Dir::Write, 1});
    EXPECT_EQ(port.runs(), expected);
    for (uint8_t v : port.control_writes()) EXPECT_TRUE(v == 5 || v == 4) << int(v);
}

// The first byte read is the lowest: 01, 23, 45, 67 make 0x67452301. Unlike a send, each strobe
// and release here carries the shadow, and after the single poll the status register is not read
// again.
TEST_F(WordTransfer, EightBitReceiveReadsFourBytesFromTheDataRegister)
{
    bus_step = -8;
    ctrl_shadow = 0xA0;
    port.push_status({k_status_ack});
    port.push_data({0x01, 0x23, 0x45, 0x67});
    uint32_t word = 0;
    ASSERT_EQ(recv_long(&word), NO_ERR);
    EXPECT_EQ(word, 0x67452301u);
    EXPECT_EQ(port.reads_of(k_data), 4u);
    EXPECT_EQ(port.status_reads(), 1u);
    EXPECT_EQ(port.control_writes(), (Bytes{0xA5, 0xA4, 0xA5, 0xA4, 0xA5, 0xA4, 0xA5, 0xA4}));
}

// The receiving steps in use are -4 and -8. Zero or a positive step is turned down before the port
// is touched, so the log stays empty and the word keeps its old value.
TEST_F(WordTransfer, ReceiveRefusesAStepThatCannotFinishAWord)
{
    for (int32_t step : {0, 4, 8}) {
        SCOPED_TRACE(step);
        bus_step = step;
        uint32_t word = 0xDEADBEEF;
        EXPECT_EQ(recv_long(&word), HOST_RECV_ERR);
        EXPECT_EQ(word, 0xDEADBEEFu);
        EXPECT_TRUE(port.log().empty());
    }
}

// --- xmit_byte ------------------------------------------------------------

TEST_F(WordTransfer, BootBytePollsFiftyTimesWithADelayAfterEachMiss)
{
    // A delay is 500 reads of 0x378 and follows each miss, the last one included: 49 misses cost
    // 24500 reads, and a byte that is never acknowledged costs 25000.
    struct Case {
        const char *name;
        int misses;  // -1: never acknowledged
        MSGS status;
        size_t status_reads;
        size_t delay_reads;
    } const cases[] = {
        {"AckAlreadyLow", 0, NO_ERR, 1, 0},
        {"AckOnThirdPoll", 2, NO_ERR, 3, 1000},
        {"AckOnLastPoll", 49, NO_ERR, 50, 49 * 500},
        {"NeverAcknowledged", -1, HOST_XMIT_ERR, 50, 50 * 500},
    };
    use_base(0x278);  // keeps the delay reads apart from the registers
    ctrl_shadow = 0xA0;
    MAX_WAIT = 1;  // the boot byte's wait does not use it
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        port.clear_log();
        if (c.misses >= 0) port.push_status(StatusScript().idle(c.misses).ack().values);
        EXPECT_EQ(xmit_byte(static_cast<char>(0x9C)), c.status);
        EXPECT_EQ(port.data_writes(), (Bytes{0x9C}));
        // The strobe goes out plain and the release with the shadow, also when no acknowledge
        // came, so a failed boot byte does not leave the strobe low.
        EXPECT_EQ(port.control_writes(), (Bytes{5, 0xA4}));
        EXPECT_EQ(port.status_reads(), c.status_reads);
        EXPECT_EQ(port.reads_of(0x378), c.delay_reads);
    }
}

// --- lines, interlock, reset pulse, delay, ports ----------------------------

TEST_F(WordTransfer, StrobeLineCarriesTheShadow)
{
    // Level 0 sets bit 0 and gives 5; any other level tried, negative ones too, gives 4. The
    // shadow is then ORed in: 0xA0 with level 7 becomes 0xA4.
    struct Case {
        uint8_t shadow;
        int level;
        uint8_t written;
    } const cases[] = {{0, 0, 5}, {0, 1, 4}, {0, -1, 4}, {0xA0, 0, 0xA5}, {0xA0, 7, 0xA4}};
    for (const Case &c : cases) {
        port.clear_log();
        ctrl_shadow = c.shadow;
        HPI_STRB(c.level);
        EXPECT_EQ(port.log(), (std::vector<Access>{{k_ctrl, Dir::Write, c.written}}))
            << "shadow " << int(c.shadow) << " level " << c.level;
    }
}

TEST_F(WordTransfer, AcknowledgeLineIsStatusBit3Low)
{
    // 0xF7 has each bit but bit 3 and counts as acknowledged; 0x08 has bit 3 alone and does not.
    // The result is therefore the inverse of that one bit.
    struct Case {
        uint8_t status;
        char ack;
    } const cases[] = {{0xF7, 1}, {0x00, 1}, {0x08, 0}, {0xFF, 0}};
    for (const Case &c : cases) {
        port.clear_log();
        port.push_status({c.status});
        EXPECT_EQ(HPI_ACK(), c.ack) << int(c.status);
        EXPECT_EQ(port.status_reads(), 1u);
        EXPECT_TRUE(port.control_writes().empty());
    }
}

TEST_F(WordTransfer, InterlockHoldsTheStrobeUntilAcknowledged)
{
    // The strobe is written again before each status read, hence equal counts of both. 16001
    // misses still succeed on read 16002; one more miss is the timeout.
    struct Case {
        const char *name;
        int misses;  // -1: never
        MSGS status;
        size_t accesses_each;  // control writes and status reads
    } const cases[] = {
        {"AckAtOnce", 0, NO_ERR, 1},
        {"AckOnThirdRead", 2, NO_ERR, 3},
        {"AckOnLastRead", 16001, NO_ERR, 16002},
        {"NeverAcknowledged", -1, INTERLOCK_TIMEOUT, 16002},
    };
    ctrl_shadow = 0xA0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        port.clear_log();
        if (c.misses >= 0) port.push_status(StatusScript().idle(c.misses).ack().values);
        EXPECT_EQ(Interlock(), c.status);
        const Bytes writes = port.control_writes();
        EXPECT_EQ(writes, Bytes(c.accesses_each, 5));  // no shadow, HPSTB left low
        EXPECT_EQ(port.status_reads(), c.accesses_each);
    }
}

TEST_F(WordTransfer, ResetPulseIsTwoPlainWritesWithADelayUnitEach)
{
    ctrl_shadow = 0xA0;
    Pulse_Init();
    EXPECT_EQ(port.control_writes(), (Bytes{0, 4}));
    // The runs pin the order: each level is followed by its own delay of 500 reads, so neither
    // write can overtake the hold time of the other.
    EXPECT_EQ(port.runs(),
              (std::vector<AccessRun>{
                  {k_ctrl, Dir::Write, 1}, {0x378, Dir::Read, 500}, {k_ctrl, Dir::Write, 1}, {0x378, Dir::Read, 500}}));
}

TEST_F(WordTransfer, DelayReadsTheFirstPortWhicheverPortIsUsed)
{
    struct Case {
        int units;
        size_t reads;
    } const cases[] = {{0, 0}, {-3, 0}, {1, 500}, {20, 10000}};
    // With the port moved away, reads of 0x378 can only come from the delay. The log size must
    // equal their number, so the port in use is not touched.
    use_base(0x278);
    for (const Case &c : cases) {
        port.clear_log();
        io_delay(c.units);
        EXPECT_EQ(port.reads_of(0x378), c.reads) << c.units;
        EXPECT_EQ(port.log().size(), c.reads) << c.units;
    }
}

TEST_F(WordTransfer, PortsMovesTheRegistersAndNamesThePort)
{
    // An unknown base gets number 99 but still moves the registers: 0x3BD leaves them at 0x3BD,
    // 0x3BE and 0x3BF. A caller must check the number, as the old port is no longer set.
    struct Case {
        int base;
        int number;
    } const cases[] = {{0x378, 1}, {0x278, 2}, {0x3BC, 3}, {0x3BD, 99}, {0x2E0, 99}, {0, 99}};
    for (const Case &c : cases) {
        EXPECT_EQ(ports(c.base), c.number) << c.base;
        EXPECT_EQ(lpt_data, c.base);
        EXPECT_EQ(lpt_status, c.base + 1);
        EXPECT_EQ(lpt_ctrl, c.base + 2);
    }
    EXPECT_TRUE(port.log().empty());
}

TEST_F(WordTransfer, TransfersFollowThePortInUse)
{
    use_base(0x278);
    // The first acknowledge is for the send, which reads the status once; the scripted word brings
    // its own for the receive. A second poll in the send would shift the nibbles.
    port.push_status(StatusScript().ack().word4(0xCAFEF00Du).values);
    bus_step = -4;
    ASSERT_EQ(xmit_long(1), NO_ERR);
    uint32_t word = 0;
    ASSERT_EQ(recv_long(&word), NO_ERR);
    EXPECT_EQ(word, 0xCAFEF00Du);
    for (const Access &a : port.log()) EXPECT_TRUE(a.address >= 0x278 && a.address <= 0x27A) << a.address;
}

}  // namespace
