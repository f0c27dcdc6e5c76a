// The single step with its vector patch and INT2 resynchronisation, and the
// trial step that leaves the context as it was.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/port_fixture.h"

namespace {

using kbx::test::StatusScript;
using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

constexpr uint32_t k_ctx = 0x809F00;
const Words k_saved{0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106};
const Words k_patch{0x6A000005, 0x6A000004, 0x102, 0x6A000002, 0x6A000001, 0x6A000000, 0x106};

// Expected data-register bytes: whole words, or the lone first byte of a
// word whose send was not acknowledged.
struct Wire {
    Bytes bytes;
    Wire &words(const Words &ws)
    {
        for (uint32_t w : ws)
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return *this;
    }
    Wire &failed(uint32_t w)
    {
        bytes.push_back(static_cast<uint8_t>(w));
        return *this;
    }
    Wire &read_slots() { return words({2, 7, KBX_DEFAULT_VECTLOC, 1}); }
    Wire &write_slots(const Words &ws)
    {
        words({1, 7, KBX_DEFAULT_VECTLOC, 1});
        return words(ws);
    }
};

StatusScript &read_slots(StatusScript &s)
{
    s.sends(4);
    for (uint32_t w : k_saved) s.word4(w);
    return s;
}

class SingleStep : public kbx::test::PortFixture {
protected:
    void SetUp() override
    {
        PortFixture::SetUp();
        use_base(0x278);  // delay reads stay off the data register
        bus_width = 7;
        bus_step = -4;
        MAX_WAIT = 4;
        DEBUG_CTXT = k_ctx;
    }
};

TEST_F(SingleStep, UnpatchedStepIsTheCommandTheAcknowledgeAndTheReply)
{
    port.push_status(StatusScript().sends(1).ack().word4(0).values);
    EXPECT_EQ(SSTEP_CPU(), NO_ERR);
    EXPECT_EQ(port.sent_words(), (Words{5}));
    EXPECT_EQ(port.status_reads(), 1u + 1u + 9u);
    EXPECT_EQ(port.status_left(), 0u);
}

struct StepCase {
    const char *name;
    StatusScript after_command;  // status reads once the command word is out
    MSGS status;
    Wire tail;  // data bytes after the command word
};

StepCase step_case(const char *name, StatusScript after, MSGS status, Wire tail)
{
    return {name, std::move(after), status, std::move(tail)};
}

class PatchedStep : public SingleStep, public ::testing::WithParamInterface<StepCase> {};

TEST_P(PatchedStep, PatchesAroundTheStepAndRestoresOnlyOnSuccessOrResynch)
{
    const StepCase &c = GetParam();
    StatusScript s;
    read_slots(s).sends(11).sends(1);
    s.values.insert(s.values.end(), c.after_command.values.begin(), c.after_command.values.end());
    port.push_status(s.values);
    Patch_Vect = 1;
    No_MTask = 0;

    EXPECT_EQ(SSTEP_CPU(), c.status);
    Wire expected;
    expected.read_slots().write_slots(k_patch).words({5});
    expected.bytes.insert(expected.bytes.end(), c.tail.bytes.begin(), c.tail.bytes.end());
    EXPECT_EQ(port.data_writes(), expected.bytes);
    EXPECT_EQ(No_MTask, 0);
    EXPECT_EQ(port.status_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchedStep,
    ::testing::Values(
        step_case("GoodStep", StatusScript().ack().word4(0).sends(11), NO_ERR, Wire().write_slots(k_saved)),
        step_case("ReplyNotZero", StatusScript().ack().word4(3), COMM_ERR, Wire()),
        step_case("ReplyNotReceived", StatusScript().ack().idle(4), COMM_ERR, Wire()),
        step_case("NoAckThenNoAckAfterInt2", StatusScript().idle(1000), SSTEP_RESYNCH_FAILED, Wire()),
        // after INT2: the halt is answered, the IE word is cleared, then the restore
        step_case("AckAfterInt2", StatusScript().idle(500).ack().sends(1).ack().word4(0x77).sends(5).sends(11),
                  SSTEP_RESYNCHED, Wire().words({6}).words({1, 1, k_ctx + 30, 1, 0}).write_slots(k_saved)),
        // the halt and the IE write fail; their statuses are ignored
        step_case("AckAfterInt2NestedCommandsFail", StatusScript().idle(500).ack().idle(4).idle(4).sends(11),
                  SSTEP_RESYNCHED, Wire().failed(6).failed(1).write_slots(k_saved))),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(SingleStep, CommandNotSentLeavesTheSlotsPatched)
{
    StatusScript s;
    read_slots(s).sends(11);
    port.push_status(s.values);
    Patch_Vect = 1;
    EXPECT_EQ(SSTEP_CPU(), HOST_XMIT_ERR);
    EXPECT_EQ(port.data_writes(), Wire().read_slots().write_slots(k_patch).failed(5).bytes);
}

TEST_F(SingleStep, UnreadableSlotsMeanAStepWithoutPatch)
{
    port.push_status(StatusScript().idle(4).sends(1).ack().word4(0).values);
    Patch_Vect = 1;
    EXPECT_EQ(SSTEP_CPU(), NO_ERR);
    EXPECT_EQ(port.data_writes(), Wire().failed(2).words({5}).bytes);
}

TEST_F(SingleStep, ResynchStrobesInt2BetweenTheTwoWaits)
{
    port.push_status(StatusScript().sends(1).idle(1000).values);
    ctrl_shadow = 0;
    EXPECT_EQ(SSTEP_CPU(), SSTEP_RESYNCH_FAILED);
    // 500 polls, each miss followed by a delay unit, HPSTB low, 500 more
    EXPECT_EQ(port.status_reads(), 1u + 1000u);
    EXPECT_EQ(port.reads_of(0x378), 1000u * 500u);
    const Bytes ctrl = port.control_writes();
    EXPECT_EQ(Bytes(ctrl.end() - 2, ctrl.end()), (Bytes{4, 5}));  // the send's release, then INT2
    EXPECT_EQ(port.last_control(), 5);  // left low on failure
}

// --- SSTEP_NOP ------------------------------------------------------------

// A kernel that answers every exchange of the trial step.
StatusScript good_trial_step(uint32_t pc, uint32_t step_word)
{
    StatusScript s;
    s.sends(4).word4(pc).sends(4).word4(step_word).sends(5);
    read_slots(s).sends(11).sends(1).ack().word4(0).sends(11);
    s.sends(5).sends(5);
    return s;
}

TEST_F(SingleStep, TrialStepRestoresPcAndStepWord)
{
    port.push_status(good_trial_step(0x809A00, 0x55).values);
    EXPECT_EQ(SSTEP_NOP(), NO_ERR);
    Wire expected;
    expected.words({2, 1, k_ctx + 36, 1})
        .words({2, 1, k_ctx + 38, 1})
        .words({1, 1, k_ctx + 36, 1, KBX_DEFAULT_STEPLOC})
        .read_slots()
        .write_slots(k_patch)
        .words({5})
        .write_slots(k_saved)
        .words({1, 1, k_ctx + 36, 1, 0x809A00})
        .words({1, 1, k_ctx + 38, 1, 0x55});
    EXPECT_EQ(port.data_writes(), expected.bytes);
    EXPECT_EQ(Patch_Vect, 0);
    EXPECT_EQ(port.status_left(), 0u);
}

TEST_F(SingleStep, TrialStepStopsAtTheFirstFailedExchange)
{
    struct Case {
        const char *name;
        StatusScript script;
        MSGS status;
        size_t bytes_sent;
    };
    const Case cases[] = {
        {"PcNotRead", StatusScript(), HOST_XMIT_ERR, 1},
        {"StepWordNotRead", StatusScript().sends(4).word4(1).sends(4), HOST_RECV_ERR, 16 + 16},
        // the step's reply is 3: nothing is written back, PC stays at STEPLOC
        {"StepFails",
         [] {
             StatusScript s;
             s.sends(4).word4(1).sends(4).word4(2).sends(5);
             read_slots(s).sends(11).sends(1).ack().word4(3);
             return s;
         }(),
         COMM_ERR, 16 + 16 + 20 + 16 + 44 + 4},
        {"LastWriteFails",
         [] {
             StatusScript s = good_trial_step(1, 2);
             s.values.resize(s.values.size() - 5);
             return s;
         }(),
         HOST_XMIT_ERR, 16 + 16 + 20 + 16 + 44 + 4 + 44 + 20 + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        port.clear_log();
        port.push_status(c.script.values);
        EXPECT_EQ(SSTEP_NOP(), c.status);
        EXPECT_EQ(port.data_writes().size(), c.bytes_sent);
        EXPECT_EQ(Patch_Vect, 0);
    }
}

}  // namespace
