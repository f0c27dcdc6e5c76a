// Negotiating and imposing the width of the kernel's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/port_fixture.h"

namespace {

using kbx::test::k_status_ack;
using kbx::test::nibble_status;
using kbx::test::StatusScript;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

// The link's three settings as one value to compare. k_start has a step of its own, -5, so an
// untouched link differs from both modes.
struct Row {
    int32_t width;
    int32_t step;
    uint8_t shadow;
    friend bool operator==(const Row &, const Row &) = default;
};
constexpr Row k_4bit{7, -4, 0};
constexpr Row k_8bit{3, -8, 0xA0};
constexpr Row k_start{3, -5, 0};

Row link_row() { return {bus_width, bus_step, ctrl_shadow}; }

// The test library finds this through the type's namespace, so a failed comparison prints the
// three numbers. The cast keeps the shadow from printing as a character.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << "(" << r.width << ", " << r.step << ", " << int(r.shadow) << ")";
}

// The query's answer read by hand: per unit, HPACK low on the first poll,
// then the nibble.
StatusScript &answer_units(StatusScript &s, uint32_t value, int units)
{
    // The lowest nibble goes first: 7 in eight units is a 7 and then seven zeros. Each unit costs
    // the host two status reads, which the counted cases below add up.
    for (int i = 0; i < units; ++i) {
        s.ack();
        s.values.push_back(nibble_status(value >> (4 * i)));
    }
    return s;
}

// A kernel answering the query with `answer` (the units the host takes of
// it) and the confirming read with `step` in the chosen width.
struct Kernel {
    StatusScript status;
    // Bytes arrive on the data lines and nibbles on the status lines, so a kernel answering in
    // 4-bit mode leaves this empty.
    Bytes data;
};

// The host takes four units of a 3 and eight of a 7, so this script holds four. The confirming
// query follows, and its answer comes as bytes.
Kernel kernel_8bit(uint32_t confirmed_step = 0xFFFFFFF8u)
{
    Kernel k;
    k.status.sends(4);
    answer_units(k.status, 3, 4);
    k.status.sends(4).ack();
    k.data = kbx::test::data_for_word8(confirmed_step);
    return k;
}

Kernel kernel_4bit(uint32_t answer = 7, uint32_t confirmed_step = 0xFFFFFFFCu)
{
    Kernel k;
    k.status.sends(4);
    answer_units(k.status, answer, 8);
    k.status.sends(4).word4(confirmed_step);
    return k;
}

// Two reads of one word, four words sent for each: first the width code at sizeloc, then the step
// at sizeloc + 1.
Words query_words(uint32_t sizeloc) { return {2, 1, sizeloc, 1, 2, 1, sizeloc + 1, 1}; }

class BusWidth : public kbx::test::PortFixture {
protected:
    void play(const Kernel &k)
    {
        port.push_status(k.status.values);
        port.push_data(k.data);
    }
};

TEST_F(BusWidth, KernelSendingBytesSetsEightBitMode)
{
    SIZELOC = 0x809F00;
    play(kernel_8bit());
    EXPECT_EQ(get_buswidth(), NO_ERR);
    EXPECT_EQ(link_row(), k_8bit);
    EXPECT_EQ(port.sent_words(), query_words(0x809F00));
    EXPECT_EQ(port.reads_of(port.data_address()), 4u);
    // the confirming receive strobes with the data lines turned around
    const Bytes ctrl = port.control_writes();
    // One strobe pair for each of the four bytes, with the 0xA0 of the 8-bit shadow kept in both
    // values.
    const Bytes tail(ctrl.end() - 8, ctrl.end());
    EXPECT_EQ(tail, (Bytes{0xA5, 0xA4, 0xA5, 0xA4, 0xA5, 0xA4, 0xA5, 0xA4}));
    EXPECT_EQ(port.status_left(), 0u);
}

TEST_F(BusWidth, KernelSendingNibblesSetsFourBitMode)
{
    play(kernel_4bit());
    EXPECT_EQ(get_buswidth(), NO_ERR);
    EXPECT_EQ(link_row(), k_4bit);
    EXPECT_EQ(port.sent_words(), query_words(KBX_DEFAULT_SIZELOC));
    EXPECT_EQ(port.reads_of(port.data_address()), 0u);
    for (uint8_t v : port.control_writes()) EXPECT_TRUE(v == 4 || v == 5) << int(v);
    EXPECT_EQ(port.status_left(), 0u);
}

TEST_F(BusWidth, AnswerUnitsEachHaveTenPolls)
{
    // misses before each of the eight units: 9 is still in budget
    StatusScript s;
    s.sends(4);
    for (int i = 0; i < 8; ++i) {
        // The tenth poll succeeds. The count starts anew with each unit, since the eight units
        // take 80 such polls in all.
        s.idle(9).ack();
        s.values.push_back(nibble_status(7u >> (4 * i)));
    }
    s.sends(4).word4(0xFFFFFFFCu);
    port.push_status(s.values);
    EXPECT_EQ(get_buswidth(), NO_ERR);
    EXPECT_EQ(link_row(), k_4bit);
}

struct Failure {
    const char *name;
    Kernel kernel;
    MSGS status;
    size_t status_reads;  // 0: not checked
};

Kernel query_not_taken() { return {}; }

Kernel answer_never_signalled()
{
    Kernel k;
    k.status.sends(4);
    return k;
}

Kernel unit_times_out(int good_units, uint32_t value)
{
    Kernel k;
    k.status.sends(4);
    answer_units(k.status, value, good_units);
    return k;
}

Kernel answer_of(uint32_t value, int units)
{
    Kernel k;
    k.status.sends(4);
    answer_units(k.status, value, units);
    return k;
}

Kernel confirm_not_sent_8bit()
{
    Kernel k = answer_of(3, 4);
    return k;
}

Kernel confirm_not_answered_4bit()
{
    Kernel k = answer_of(7, 8);
    k.status.sends(4);
    return k;
}

class BusWidthFailure : public BusWidth, public ::testing::WithParamInterface<Failure> {};

TEST_P(BusWidthFailure, LeavesTheLinkInFourBitMode)
{
    const Failure &f = GetParam();
    // MAX_WAIT bounds the polls while sending and in the confirming receive; the ten per answer
    // unit do not depend on it. The link starts in 8-bit mode, so the 4-bit row at the end must
    // have been set by the negotiation itself.
    MAX_WAIT = 5;
    bus_width = 3;
    bus_step = -8;
    ctrl_shadow = 0xA0;
    play(f.kernel);
    EXPECT_EQ(get_buswidth(), f.status);
    EXPECT_EQ(link_row(), k_4bit);
    if (f.status_reads) {
        EXPECT_EQ(port.status_reads(), f.status_reads);
    }
}

// The sums are status reads: one per word sent, two per unit received, then the polls of the step
// that fails. A third unit that times out gives 4 + 2 * 2 + 10 = 18. The low half of 0x00010007 is
// 7, which makes the host read the other four units, and the 1 found there spoils the answer. In
// the two confirmed cases the step does not belong to the width announced.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusWidthFailure,
    ::testing::Values(Failure{"QueryNotTaken", query_not_taken(), HOST_XMIT_ERR, 5},
                      Failure{"AnswerNeverSignalled", answer_never_signalled(), HOST_RECV_ERR, 4 + 10},
                      Failure{"ThirdUnitTimesOut", unit_times_out(2, 7), HOST_RECV_ERR, 4 + 2 * 2 + 10},
                      Failure{"UpperHalfUnitTimesOut", unit_times_out(5, 7), HOST_RECV_ERR, 4 + 5 * 2 + 10},
                      Failure{"AnswerNeitherThreeNorSeven", answer_of(5, 4), COMM_ERR, 4 + 8},
                      Failure{"AnswerSevenWithUpperHalfSet", answer_of(0x00010007u, 8), COMM_ERR, 4 + 16},
                      Failure{"AnswerThreeConfirmedMinusFour", kernel_8bit(0xFFFFFFFCu), COMM_ERR, 0},
                      Failure{"AnswerSevenConfirmedMinusEight", kernel_4bit(7, 0xFFFFFFF8u), COMM_ERR, 0},
                      Failure{"ConfirmNotSent", confirm_not_sent_8bit(), HOST_XMIT_ERR, 4 + 8 + 5},
                      Failure{"ConfirmNotAnswered", confirm_not_answered_4bit(), HOST_RECV_ERR, 4 + 16 + 4 + 5}),
    [](const auto &row) { return std::string(row.param.name); });

// --- set_buswidth -----------------------------------------------------------

TEST_F(BusWidth, ForceSettingsThatSendNothing)
{
    // -1 leaves the link alone and succeeds; the other values are refused before anything changes.
    struct Case {
        int force;
        MSGS status;
    } const cases[] = {{-1, NO_ERR}, {2, COMM_ERR}, {1, COMM_ERR}, {16, COMM_ERR}, {-2, COMM_ERR}};
    for (const Case &c : cases) {
        BW_force = c.force;
        EXPECT_EQ(set_buswidth(), c.status) << c.force;
        EXPECT_EQ(link_row(), k_start) << c.force;
    }
    EXPECT_TRUE(port.log().empty());
}

// The two one-word writes of an imposed width.
Words width_writes(uint32_t sizeloc, uint32_t code, uint32_t step)
{
    // Five words for each write, so a kernel that takes both needs ten sends.
    return {1, 1, sizeloc, 1, code, 1, 1, sizeloc + 1, 1, step};
}

Words concat(std::initializer_list<Words> parts)
{
    Words out;
    for (const Words &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(BusWidth, ForceWritesTheAdoptedWidthThenNegotiates)
{
    struct Case {
        int force;
        Kernel kernel;
        Words writes;
        Row row;
    };
    const Case cases[] = {
        {8, kernel_8bit(), width_writes(SIZELOC, 3, 0xFFFFFFF8u), k_8bit},
        {4, kernel_4bit(), width_writes(SIZELOC, 7, 0xFFFFFFFCu), k_4bit},
        {0, kernel_8bit(), width_writes(SIZELOC, 3, 0xFFFFFFF8u), k_8bit},
    };
    // There is no reset between the cases: 4 is imposed on a link left in 8-bit mode, and 0 tries
    // 8 bits first on one left in 4-bit mode. A status value left over would reach the next case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.force);
        port.clear_log();
        BW_force = c.force;
        port.push_status(StatusScript().sends(10).values);
        play(c.kernel);
        EXPECT_EQ(set_buswidth(), NO_ERR);
        EXPECT_EQ(link_row(), c.row);
        EXPECT_EQ(port.sent_words(), concat({c.writes, query_words(SIZELOC)}));
        EXPECT_EQ(port.status_left(), 0u);
    }
}

TEST_F(BusWidth, ForceZeroFallsBackToFourBitWhenBytesFail)
{
    // The kernel takes the 8-bit words but keeps sending nibbles: its answer
    // reads as 3, the confirming read in bytes gives garbage.
    BW_force = 0;
    StatusScript s;
    s.sends(10).sends(4);
    answer_units(s, 3, 4);
    s.sends(4).ack();
    // Ten more words for the 4-bit writes, after which the kernel played below answers a whole new
    // negotiation.
    s.sends(10);
    port.push_status(s.values);
    play(kernel_4bit());
    EXPECT_EQ(set_buswidth(), NO_ERR);
    EXPECT_EQ(link_row(), k_4bit);
    EXPECT_EQ(port.sent_words(), concat({width_writes(SIZELOC, 3, 0xFFFFFFF8u), query_words(SIZELOC),
                                         width_writes(SIZELOC, 7, 0xFFFFFFFCu), query_words(SIZELOC)}));
}

TEST_F(BusWidth, FailedWriteEndsTheForceWithoutFallback)
{
    struct Case {
        int force;
        int good_sends;  // words the kernel takes before it stops answering
        Row row;
    } const cases[] = {{8, 0, k_8bit}, {0, 0, k_8bit}, {0, 7, k_8bit}, {4, 3, k_4bit}};
    MAX_WAIT = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.force << "/" << c.good_sends);
        // The reset returns the link to its start values, so the port and the short wait are set
        // again after it.
        kbx_reset_state();
        kbx_set_port_io(&port.io());
        MAX_WAIT = 3;
        port.clear_log();
        BW_force = c.force;
        port.push_status(StatusScript().sends(c.good_sends).values);
        EXPECT_EQ(set_buswidth(), HOST_XMIT_ERR);
        // The width is adopted before the first word goes out, so it stands even when none was
        // taken. With 0 a failed write does not lead on to 4 bits, not even after seven words.
        EXPECT_EQ(link_row(), c.row);
        // the failed word put out its first byte and nothing followed it
        EXPECT_EQ(port.data_writes().size(), 4u * static_cast<unsigned>(c.good_sends) + 1);
    }
}

}  // namespace
