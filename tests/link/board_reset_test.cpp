// The board reset and its three-check self-test, with the texts it composes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "support/port_fixture.h"

namespace {

using kbx::test::k_status_ack;
using kbx::test::k_status_idle;
using kbx::test::PortDouble;
using kbx::test::ReadQuery;
using Bytes = std::vector<uint8_t>;

const std::string k_pass = " RESET/HPSTB/HPACK TEST - PASS\r\n"
                           " LOADING KERNEL/APPLICATION CODE\r\n"
                           " >>>> LOADING AND VERIFYING: PLEASE WAIT <<<<\r\n";

// These three lines follow the order of the checks, made after control values 0, 4 and 5. The
// first check that fails ends the run, so a report holds just one of them.
const std::string k_line_a = ">>>> HPACK (ERROR pin) did not go high during reset\r\n";
const std::string k_line_b = ">>>> HPACK toggled low without HPSTB pulse (noisy cable or bad power?)\r\n";
const std::string k_line_c = ">>>> HPACK did not respond (go low) to HPSTB falling (check LPT and power)\r\n";

// Builds the whole failure report for comparison with EXTMSG. The line passed in already ends in
// CR LF, so the one added after it makes a blank line.
std::string banner(const std::string &port, int number, const std::string &line)
{
    return "   TESTING QV7x KBX RESET AT PORT " + port + " (LPT" + std::to_string(number) + ")\r\n" + "   " + line +
           "\r\n" +
           "SELECT: 1) LPT1 - 0x378\r\n"
           "        2) LPT2 - 0x278\r\n"
           "        3) LPT3 - 0x3BC\r\n"
           "        H) More help\r\n"
           "\r\n"
           "CHECK: TARGET POWER INDICATOR LED\r\n"
           "       LPTx PORT SELECT\r\n"
           "       I/O CONNECTIONS AND CABLES\r\n"
           "       LPTx POWER DOWN SOFTWARE (LAPTOPS)\r\n"
           "       AUTOEXEC.BAT, CONFIG.SYS AND BIOS\r\n"
           "       DAUGHTER CARDS\r\n"
           "       THE LED CYCLES R-Y-G IF THE KERNEL LOADS\r\n" +
           std::string(71, '-') + "\r\n" +
           "  The operating system assigns each LPTx I/O address a name or handle.\r\n"
           "The KBX uses LPT1=0x378, LPT2=0x278 and LPT3=0x3BC, which may not match\r\n"
           "your OS or BIOS.  Try the other ports.\r\n";
}

// How the board's HPACK behaves against the three control values.
enum class Board { StuckLow, StuckHigh, LowOnceReleased, AnswersStrobe };

// Makes HPACK depend on the control value in force: AnswersStrobe is high at 0 and 4 and low at 5,
// where bit 0 is set, while LowOnceReleased is already low at 4. The responder keeps a reference
// to the port, which must outlive it. Other addresses give nullopt, so the model decides nothing
// about the delay reads.
PortDouble::Responder board_model(const PortDouble &port, Board board)
{
    return [&port, board](const ReadQuery &q) -> std::optional<uint8_t> {
        if (q.address != port.status_address()) return std::nullopt;
        bool low = false;
        switch (board) {
        case Board::StuckLow: low = true; break;
        case Board::StuckHigh: low = false; break;
        case Board::LowOnceReleased: low = q.control != 0; break;
        case Board::AnswersStrobe: low = (q.control & 1) != 0; break;
        }
        return low ? k_status_ack : k_status_idle;
    };
}

// One row: the board's behaviour and the trace it must leave. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct Outcome {
    const char *name;
    Board board;
    MSGS status;
    Bytes control_writes;
    // The delays add up check by check: 10000 reads after writing 0, 10000 more after 4 and 500
    // after 5, which makes 20500 for a full run.
    size_t delay_reads;
    const std::string *line;  // nullptr: the pass text
};

// The TEST_F tests below share this fixture but have no parameter, so they must not call GetParam.
class BoardReset : public kbx::test::PortFixture, public ::testing::WithParamInterface<Outcome> {};

TEST_P(BoardReset, RunsTheChecksAndComposesTheReport)
{
    const Outcome &o = GetParam();
    use_base(0x278);  // delay reads of 0x378 stay apart from the registers
    ctrl_shadow = 0xA0;  // the test writes plain values whatever the width
    port.set_responder(board_model(port, o.board));

    EXPECT_EQ(KBX_reset(), o.status);
    EXPECT_EQ(port.control_writes(), o.control_writes);
    EXPECT_EQ(port.last_control(), o.control_writes.back());
    // Each control write is followed by exactly one look at HPACK.
    EXPECT_EQ(port.status_reads(), o.control_writes.size());
    EXPECT_EQ(port.reads_of(0x378), o.delay_reads);
    EXPECT_EQ(std::string(EXTMSG), o.line ? banner("0x278", 2, *o.line) : k_pass);
    // Both sides are pointers, so this asks for the EXTMSG buffer itself and not merely an equal
    // text.
    EXPECT_EQ(Error_Strg(o.status), static_cast<const char *>(EXTMSG));
    // the port and width state are left alone
    EXPECT_EQ(lpt_data, 0x278);
    EXPECT_EQ(lpt_ctrl, 0x27A);
    EXPECT_EQ(bus_width, 3);
    EXPECT_EQ(bus_step, -5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardReset,
    ::testing::Values(Outcome{"HpackLowInReset", Board::StuckLow, EXTMSG_FAIL, {0}, 10000, &k_line_a},
                      Outcome{"HpackLowBeforeStrobe", Board::LowOnceReleased, EXTMSG_FAIL, {0, 4}, 20000, &k_line_b},
                      Outcome{"NoAnswerToStrobe", Board::StuckHigh, EXTMSG_FAIL, {0, 4, 5}, 20500, &k_line_c},
                      Outcome{"Pass", Board::AnswersStrobe, EXTMSG_PASS, {0, 4, 5}, 20500, nullptr}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(BoardReset, BannerNamesThePortInLowerCaseHex)
{
    // A base other than the three usual ones is reported as LPT99, and the address is padded to
    // three digits, as 0x0ab shows.
    struct Case {
        int base;
        const char *shown;
        int number;
    } const cases[] = {
        {0x378, "0x378", 1}, {0x278, "0x278", 2}, {0x3BC, "0x3bc", 3}, {0x2E0, "0x2e0", 99}, {0x0AB, "0x0ab", 99}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        use_base(static_cast<uint16_t>(c.base));
        EXPECT_EQ(KBX_reset(), EXTMSG_FAIL);  // nothing answers the strobe
        EXPECT_EQ(std::string(EXTMSG), banner(c.shown, c.number, k_line_c));
        EXPECT_EQ(lpt_data, c.base);
        EXPECT_EQ(lpt_status, c.base + 1);
    }
}

TEST_F(BoardReset, EachCallRunsAgainAndReplacesTheText)
{
    port.set_status_default(k_status_ack);  // stuck low: fails in reset
    ASSERT_EQ(KBX_reset(), EXTMSG_FAIL);
    ASSERT_EQ(std::string(EXTMSG), banner("0x378", 1, k_line_a));
    // Drops the first run's writes, so that the trace below belongs to the second call alone.
    port.clear_log();
    port.set_responder(board_model(port, Board::AnswersStrobe));
    EXPECT_EQ(KBX_reset(), EXTMSG_PASS);
    EXPECT_EQ(port.control_writes(), (Bytes{0, 4, 5}));
    EXPECT_EQ(std::string(EXTMSG), k_pass);  // nothing of the longer banner is left
    EXPECT_EQ(std::strlen(EXTMSG), k_pass.size());
}

}  // namespace
