#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "scope/core/scope_session.h"

namespace kbx::test {
namespace {

using BringUp = ScopeSession;

const char kMissingKernel[] = "A copy of the V7X KBX communications kernel V7X.KBX needs to bein the current directory";

std::string read_text(const char *name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const char *name, const std::string &text) { std::ofstream(name, std::ios::binary) << text; }

// Replaces the line of the kernel image that defines `symbol` (or drops it).
void edit_symbol(const char *symbol, const std::string &line)
{
    std::string text = read_text("V7X.KBX");
    const std::string key = std::string(">>>> ref ") + symbol + " ";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << symbol;
    const size_t end = text.find('\n', at);
    text.replace(at, end + 1 - at, line.empty() ? "" : line + "\n");
    write_text("V7X.KBX", text);
}

// What bring-up sends to a running 4-bit kernel from the probe on.
std::vector<Cmd> probe_commands(uint32_t held)
{
    const uint32_t at = VECTLOC + 7;
    return {read_cmd(SIZELOC),           read_cmd(SIZELOC + 1), read_cmd(at),
            write_cmd(at, {0x005AC3E7}), read_cmd(at),          write_cmd(at, {held})};
}

std::vector<Cmd> attach_commands(sim::Board &b, bool halt_for_state)
{
    const uint32_t ctx = sim::kContextBlock;
    std::vector<uint32_t> slots(7);
    for (uint32_t i = 0; i < 7; ++i) slots[i] = b.memory().read(VECTLOC + i);
    const std::vector<uint32_t> patch{0x6A000005, 0x6A000004, slots[2], 0x6A000002, 0x6A000001, 0x6A000000, slots[6]};
    std::vector<Cmd> c{{3}, read_cmd(ctx + 37)};
    if (halt_for_state) c.push_back({6});
    for (Cmd x : std::vector<Cmd>{read_cmd(ctx, 39),
                                  read_cmd(ctx + 36),
                                  read_cmd(ctx + 38),
                                  write_cmd(ctx + 36, {STEPLOC}),
                                  read_cmd(VECTLOC, 7),
                                  write_cmd(VECTLOC, patch),
                                  {5},
                                  write_cmd(VECTLOC, slots),
                                  write_cmd(ctx + 36, {b.memory().read(ctx + 36)}),
                                  write_cmd(ctx + 38, {b.memory().read(ctx + 38)}),
                                  {4},
                                  {3}})
        c.push_back(x);
    return c;
}

TEST_F(BringUp, MissingKernelFileIs179WithItsTextAndNothingSent)
{
    use_images();
    std::filesystem::remove("V7X.KBX");
    make_board("state=kernel");
    ASSERT_EQ(add_label("LEFTOVER", 1, 1, 1), NO_ERR);

    EXPECT_EQ(Init_Communication(10000), EXTMSG_FAIL);
    EXPECT_STREQ(EXTMSG, kMissingKernel);
    EXPECT_STREQ(Error_Strg(EXTMSG_FAIL), kMissingKernel);
    EXPECT_TRUE(board().log().empty());
    EXPECT_EQ(sym_count, 0);
}

struct SymbolCase {
    const char *shows;
    std::function<void()> edit;
    uint32_t sizeloc, vectloc, dasmbgn, steploc, sp_dflt;
};

TEST_F(BringUp, ModeZeroTakesTheKernelSymbolsOrAllDefaultsWithoutTraffic)
{
    use_images();
    make_board("state=kernel");
    const std::string original = read_text("V7X.KBX");
    // DASMBGN and SP_DFLT are not read by the board, so the image may move them
    const auto moved = [] {
        edit_symbol("DASMBGN", ">>>> ref DASMBGN   0x809810 1 1");
        edit_symbol("SP_DFLT", ">>>> ref SP_DFLT   0x809E00 1 1");
    };
    const SymbolCase cases[] = {
        {"all five resolve: the kernel's values", moved, 0x809FFE, 0x809FC1, 0x809810, 0x809FC3, 0x809E00},
        {"four resolve: all defaults, the found ones too",
         [&] {
             moved();
             edit_symbol("SP_DFLT", "");
         },
         0x809FFE, 0x809FC1, 0x809800, 0x809FC3, 0x809EFF},
        {"floating-point STEPLOC sums to 6: all defaults",
         [&] {
             moved();
             edit_symbol("STEPLOC", ">>>> ref STEPLOC   0x809FC3 2 0");
         },
         0x809FFE, 0x809FC1, 0x809800, 0x809FC3, 0x809EFF},
        {"one missing, one floating-point: the sum is 5, still all defaults",
         [&] {
             moved();
             edit_symbol("VECTLOC", ">>>> ref VECTLOC   0x809F00 2 0");
             edit_symbol("SP_DFLT", "");
         },
         0x809FFE, 0x809FC1, 0x809800, 0x809FC3, 0x809EFF},
    };
    for (const auto &c : cases) {
        write_text("V7X.KBX", original);
        c.edit();
        SIZELOC = VECTLOC = DASMBGN = STEPLOC = SP_DFLT = 0;
        board().clear_log();

        EXPECT_EQ(Init_Communication(0), APP_TIMEOUT) << c.shows;
        EXPECT_EQ(Error_Strg(APP_TIMEOUT), std::string("Application timout has occured"));
        EXPECT_TRUE(board().log().empty()) << c.shows;
        EXPECT_EQ(SIZELOC, c.sizeloc) << c.shows;
        EXPECT_EQ(VECTLOC, c.vectloc) << c.shows;
        EXPECT_EQ(DASMBGN, c.dasmbgn) << c.shows;
        EXPECT_EQ(STEPLOC, c.steploc) << c.shows;
        EXPECT_EQ(SP_DFLT, c.sp_dflt) << c.shows;
    }
}

struct AttachCase {
    const char *shows;
    int32_t mode;
    bool state_word_set;
};

TEST_F(BringUp, RunningKernelIsProbedAndAttachedInExactOrder)
{
    use_images();
    const AttachCase cases[] = {
        {"probe, no boot", 10000, false},
        {"state word set: one halt before the context read", 10000, true},
        {"negative mode: no width query, no probe", -1, false},
    };
    for (const auto &c : cases) {
        kbx_reset_state();
        sim::Board &b = make_board("state=kernel,clock=manual");
        b.poke(VECTLOC + 7, 0x1234);
        if (c.state_word_set) b.poke(sim::kContextBlock + 37, 1);
        if (c.mode < 0) {  // the width a previous bring-up left behind
            bus_width = 7;
            bus_step = -4;
        }
        std::vector<Cmd> want = c.mode > 0 ? probe_commands(0x1234) : std::vector<Cmd>{};
        for (const Cmd &x : attach_commands(b, c.state_word_set)) want.push_back(x);

        EXPECT_EQ(Init_Communication(c.mode), NO_ERR) << c.shows;

        const SentWords sent = sent_words(b.log());
        EXPECT_EQ(sent.boots, 0) << c.shows;
        EXPECT_EQ(commands(sent.words), want) << c.shows;
        EXPECT_EQ(b.memory().read(VECTLOC + 7), 0x1234u) << c.shows << ": probe word restored";
        EXPECT_EQ(DEBUG_CTXT, sim::kContextBlock) << c.shows;
        EXPECT_EQ(CTXT[36], sim::kKernelIdle) << c.shows;
    }
}

TEST_F(BringUp, BoardWithoutKernelIsBootedHaltedAndAttached)
{
    use_images();
    sim::Board &b = make_board("clock=manual");
    MAX_WAIT = 1000;  // the boot loader never answers a read: keep the probe's wait short

    EXPECT_EQ(Init_Communication(10000), NO_ERR);

    const SentWords sent = sent_words(b.log());
    ASSERT_EQ(sent.boots, 1);
    std::vector<Cmd> want{{6}};
    for (const Cmd &x : attach_commands(b, false)) want.push_back(x);
    EXPECT_EQ(commands(sent.words, after_boot_stream(sent.words, sent.boot_at)), want);
    EXPECT_EQ(DEBUG_CTXT, sim::kContextBlock);
    EXPECT_EQ(b.state(), sim::BoardState::AppRunning);
}

TEST_F(BringUp, AttachFailureIsReturnedAndEndsBringUpBeforeTheRun)
{
    use_images();
    struct Case {
        const char *shows;
        const char *board;
        int32_t mode;
        MSGS status;
    } const cases[] = {
        {"no board: the context-address command is not taken", "state=absent", -1, HOST_XMIT_ERR},
        {"trial step answered 3", "state=kernel,clock=manual,step-reply=3", 10000, COMM_ERR},
        {"trial step acknowledged only after INT2", "state=kernel,clock=manual,step=int2", 10000, SSTEP_RESYNCHED},
        {"trial step never acknowledged", "state=kernel,clock=manual,step=no-ack", 10000, SSTEP_RESYNCH_FAILED},
    };
    for (const auto &c : cases) {
        kbx_reset_state();
        sim::Board &b = make_board(c.board);
        MAX_WAIT = 1000;

        EXPECT_EQ(Init_Communication(c.mode), c.status) << c.shows;

        const std::vector<Cmd> sent = commands(sent_words(b.log()).words);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), Cmd{4}), 0) << c.shows << ": no run";
        EXPECT_EQ(sym_mark, 0) << c.shows << ": mark not set";
    }
}

TEST_F(BringUp, FailedResetTestReturns179WithTheBanner)
{
    use_images();
    make_board("hpack=stuck-high");
    MAX_WAIT = 1000;

    EXPECT_EQ(Init_Communication(10000), EXTMSG_FAIL);
    EXPECT_EQ(std::string(EXTMSG).rfind("   TESTING QV7x KBX RESET AT PORT 0x378 (LPT1)\r\n"
                                        "   >>>> HPACK did not respond (go low) to HPSTB falling",
                                        0),
              0u)
        << EXTMSG;
}

TEST_F(BringUp, RegisterNamesAndMarkerAreMarkedAndSurviveAnApplicationLoad)
{
    use_images();
    make_board("state=kernel,clock=manual");
    ASSERT_EQ(Init_Communication(10000), NO_ERR);

    static const char *const names[] = {"R0",  "R1",
                                        "R2",  "R3",
                                        "R4",  "R5",
                                        "R6",  "R7",
                                        "F0",  "F1",
                                        "F2",  "F3",
                                        "F4",  "F5",
                                        "F6",  "F7",
                                        "AR0", "AR1",
                                        "AR2", "AR3",
                                        "AR4", "AR5",
                                        "AR6", "AR7",
                                        "DP",  "IR0",
                                        "IR1", "BK",
                                        "SP",  "ST",
                                        "IE",  "IF",
                                        "IOF", "RS",
                                        "RE",  "RC",
                                        "PC",  ">> End of Kernel<<"};
    const int first = sym_count - 38;
    ASSERT_GE(first, 5);
    EXPECT_EQ(sym_mark, sym_count);
    for (int i = 0; i < 38; ++i) {
        EXPECT_STREQ(SYM[first + i].name, names[i]);
        EXPECT_EQ(SYM[first + i].value, 0);
        EXPECT_EQ(SYM[first + i].type, (i >= 8 && i < 16) ? 2 : 1) << names[i];
        EXPECT_EQ(SYM[first + i].sclass, 1) << names[i];
    }

    ASSERT_EQ(Load_File("KBXTRM.KBX", TASK_LOAD), NO_ERR);
    EXPECT_EQ(ref_offs("PC"), first + 36);
    EXPECT_EQ(ref_offs(">> End of Kernel<<"), first + 37);
    EXPECT_GE(ref_offs("SIZELOC"), 0);
}

}  // namespace
}  // namespace kbx::test
