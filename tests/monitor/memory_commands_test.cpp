// The kernel's memory, context, run and halt commands on the wire.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/port_fixture.h"

namespace {

using kbx::test::AccessRun;
using kbx::test::Dir;
using kbx::test::StatusScript;
using Words = std::vector<uint32_t>;

class MemoryCommands : public kbx::test::PortFixture {
protected:
    void SetUp() override
    {
        PortFixture::SetUp();
        bus_width = 7;
        bus_step = -4;
    }
};

TEST_F(MemoryCommands, AddressGuard)
{
    struct Case {
        const char *name;
        uint32_t address;
        uint32_t count;
        bool refused;
    } const cases[] = {
        {"StartInTopBlock", 0xF00000, 1, true},        {"HighestAddress", 0xFFFFFF, 1, true},
        {"EndsAtTopBlock", 0xEFFFFF, 1, true},         {"EndsJustBelow", 0xEFFFFE, 1, false},
        {"EmptyRangeAtTopBlock", 0xF00000, 0, true},   {"LongRangeEndingInTopBlock", 0x800000, 0x700000, true},
        {"Bit24WithTopBlock", 0x1F00000, 1, true},     {"Bit24Alone", 0x1000000, 1, false},
        {"AddressWrapsPastZero", 0xFFFFFFFF, 1, true}, {"OrdinaryMemory", 0x809800, 0, false},
    };
    MAX_WAIT = 0;  // the allowed rows then need no handshake
    for (const Case &c : cases) {
        for (bool write : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (write ? " putmem" : " getmem"));
            kbx_set_port_io(&port.io());
            port.clear_log();
            uint32_t word = 0;
            const MSGS s = write ? putmem(c.address, c.count, &word) : getmem(c.address, c.count, &word);
            if (c.refused) {
                EXPECT_EQ(s, HPI_ADDR_INVALID);
                EXPECT_TRUE(port.log().empty());
            } else {
                EXPECT_EQ(s, NO_ERR);
                const Words header{write ? 1u : 2u, c.count, c.address, 1};
                const Words sent = port.sent_words();
                ASSERT_GE(sent.size(), 4u);
                EXPECT_EQ(Words(sent.begin(), sent.begin() + 4), header);
            }
        }
    }
}

TEST_F(MemoryCommands, ZeroCountSendsOnlyTheHeader)
{
    port.push_status(StatusScript().sends(8).values);
    EXPECT_EQ(putmem(0x809C00, 0, nullptr), NO_ERR);
    EXPECT_EQ(getmem(0x809C00, 0, nullptr), NO_ERR);
    EXPECT_EQ(port.sent_words(), (Words{1, 0, 0x809C00, 1, 2, 0, 0x809C00, 1}));
    EXPECT_EQ(port.status_left(), 0u);
}

TEST_F(MemoryCommands, PutmemSendsHeaderThenWordsInOrder)
{
    const uint32_t words[] = {0x11111111, 0xFFFFFFFF, 0};
    port.push_status(StatusScript().sends(7).values);
    EXPECT_EQ(putmem(0x809A00, 3, words), NO_ERR);
    EXPECT_EQ(port.sent_words(), (Words{1, 3, 0x809A00, 1, 0x11111111, 0xFFFFFFFF, 0}));
    EXPECT_EQ(port.reads_of(port.data_address()), 0u);  // nothing comes back
}

TEST_F(MemoryCommands, GetmemReceivesInOrderInTheCurrentWidth)
{
    port.push_status(StatusScript().sends(4).word4(0xAAAA0001).word4(0x5555FFFF).values);
    uint32_t words[2] = {};
    EXPECT_EQ(getmem(0x809900, 2, words), NO_ERR);
    EXPECT_EQ(words[0], 0xAAAA0001u);
    EXPECT_EQ(words[1], 0x5555FFFFu);
    EXPECT_EQ(port.sent_words(), (Words{2, 2, 0x809900, 1}));
}

TEST_F(MemoryCommands, PutmemStopsAtTheFirstWordNotTaken)
{
    struct Case {
        const char *name;
        int taken;  // words acknowledged before the board stops answering
    } const cases[] = {{"FirstHeaderWord", 0}, {"FixedHeaderWord", 3}, {"SecondDataWord", 5}};
    const uint32_t words[] = {10, 20, 30};
    MAX_WAIT = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        port.clear_log();
        port.push_status(StatusScript().sends(c.taken).values);
        EXPECT_EQ(putmem(0x809000, 3, words), HOST_XMIT_ERR);
        EXPECT_EQ(port.data_writes().size(), 4u * static_cast<unsigned>(c.taken) + 1);
    }
}

TEST_F(MemoryCommands, GetmemKeepsWordsReceivedBeforeATimeout)
{
    MAX_WAIT = 4;
    port.push_status(StatusScript().sends(4).word4(1).word4(2).values);
    std::array<uint32_t, 5> words;
    words.fill(0xEEEEEEEE);
    EXPECT_EQ(getmem(0x809000, 5, words.data()), HOST_RECV_ERR);
    EXPECT_EQ(words, (std::array<uint32_t, 5>{1, 2, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE}));
}

TEST_F(MemoryCommands, ContextAddressCommand)
{
    struct Case {
        const char *name;
        StatusScript script;
        MSGS status;
        uint32_t address;
    };
    const Case cases[] = {
        {"Answered", StatusScript().sends(1).word4(0x809F00), NO_ERR, 0x809F00},
        {"CommandNotTaken", StatusScript(), HOST_XMIT_ERR, 0x1234},
        {"NoAnswer", StatusScript().sends(1), HOST_RECV_ERR, 0x1234},
    };
    MAX_WAIT = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DEBUG_CTXT = 0x1234;
        port.clear_log();
        port.push_status(c.script.values);
        EXPECT_EQ(GET_DEBUG_CTXT(), c.status);
        EXPECT_EQ(DEBUG_CTXT, c.address);
        EXPECT_EQ(port.data_writes().front(), 3);
    }
}

TEST_F(MemoryCommands, RunWaitsTwentyUnitsEvenAfterAFailedSend)
{
    use_base(0x278);
    MAX_WAIT = 4;
    struct Case {
        const char *name;
        int acks;
        MSGS status;
    } const cases[] = {{"Sent", 1, NO_ERR}, {"NotSent", 0, HOST_XMIT_ERR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        port.clear_log();
        port.push_status(StatusScript().sends(c.acks).values);
        EXPECT_EQ(RUN_CPU(), c.status);
        EXPECT_EQ(port.data_writes().front(), 4);
        EXPECT_EQ(port.runs().back(), (AccessRun{0x378, Dir::Read, 10000}));
    }
}

struct HaltCase {
    const char *name;
    StatusScript script;
    MSGS status;
    size_t status_reads;
    size_t delay_units;
};

class Halt : public MemoryCommands, public ::testing::WithParamInterface<HaltCase> {};

TEST_P(Halt, PollsUpToFiveHundredTimes)
{
    const HaltCase &c = GetParam();
    use_base(0x278);
    MAX_WAIT = 4;
    port.push_status(c.script.values);
    EXPECT_EQ(HALT_CPU(), c.status);
    EXPECT_EQ(port.data_writes().front(), 6);
    EXPECT_EQ(port.status_reads(), c.status_reads);
    EXPECT_EQ(port.reads_of(0x378), 500 * c.delay_units);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Halt,
    ::testing::Values(HaltCase{"AnsweredAtOnce", StatusScript().sends(1).ack().word4(0xFFFF), NO_ERR, 1 + 1 + 9, 0},
                      HaltCase{"AnsweredOnLastPoll", StatusScript().sends(1).idle(499).ack().word4(0), NO_ERR,
                               1 + 500 + 9, 499},
                      HaltCase{"NeverAcknowledged", StatusScript().sends(1), HOST_RECV_ERR, 1 + 500, 500},
                      // a halt that cannot even be sent still reports the receive error
                      HaltCase{"CommandNotSent", StatusScript(), HOST_RECV_ERR, 4, 0},
                      HaltCase{"ReplyNotReceived", StatusScript().sends(1).ack(), HOST_RECV_ERR, 1 + 1 + 4, 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(MemoryCommands, HaltFollowsEveryMissedPollWithOneDelayUnit)
{
    use_base(0x278);
    port.push_status(StatusScript().sends(1).values);
    ASSERT_EQ(HALT_CPU(), HOST_RECV_ERR);
    const std::vector<AccessRun> runs = port.runs();
    ASSERT_GE(runs.size(), 1000u);
    for (size_t i = runs.size() - 1000; i < runs.size(); i += 2) {
        EXPECT_EQ(runs[i], (AccessRun{0x279, Dir::Read, 1}));
        EXPECT_EQ(runs[i + 1], (AccessRun{0x378, Dir::Read, 500}));
    }
    EXPECT_EQ(runs[runs.size() - 1001].address, 0x27A);  // the send's last strobe release
}

}  // namespace
