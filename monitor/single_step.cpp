#include <array>

#include "monitor_internal.h"

using namespace kbx::monitor;

extern "C" {
int Patch_Vect = 0;
}

namespace {

constexpr uint32_t k_slots = 7;
using Slots = std::array<uint32_t, k_slots>;

// Branches to slot 6 (0x6A000000 + displacement, target = own address + 1 +
// displacement); INT2 in slot 2 and slot 6 itself keep their saved words.
Slots patched_slots(const Slots &saved)
{
    return {0x6A000005u, 0x6A000004u, saved[2], 0x6A000002u, 0x6A000001u, 0x6A000000u, saved[6]};
}

// The kernel missed the step: INT2 through HPSTB brings it back, then the
// processor is halted with interrupts off in its context. Runs inside the
// step's section, so the nested commands must not touch the guard.
MSGS resynchronise(uint32_t &reply)
{
    HPI_STRB(0);
    if (!wait_kernel_ack()) return SSTEP_RESYNCH_FAILED;
    const int saved_gate = No_MTask;
    No_MTask = 1;
    const uint32_t zero = 0;
    (void)HALT_CPU();  // status ignored: the step already failed
    (void)putmem(DEBUG_CTXT + KBX_CTXT_IE, 1, &zero);  // status ignored, as above
    No_MTask = saved_gate;
    reply = 0;
    return SSTEP_RESYNCHED;
}

}  // namespace

extern "C" {

MSGS SSTEP_CPU(void)
{
    Slots saved{};
    bool patched = false;
    if (Patch_Vect != 0 && getmem(VECTLOC, k_slots, saved.data()) == NO_ERR) {
        const Slots patch = patched_slots(saved);
        (void)putmem(VECTLOC, k_slots, patch.data());  // status ignored: the restore writes the slots again
        patched = true;
    }

    disable_Mtask();
    uint32_t reply = k_cmd_step;  // a failed receive leaves the command here
    MSGS s = xmit_long(reply);
    if (s != NO_ERR) {
        enable_Mtask();
        return s;
    }
    if (wait_kernel_ack()) {
        s = recv_long(&reply);
    } else {
        s = resynchronise(reply);
        if (s == SSTEP_RESYNCH_FAILED) {
            enable_Mtask();
            return s;
        }
    }
    enable_Mtask();

    if (reply != 0) return COMM_ERR;  // slots stay patched
    if (patched) (void)putmem(VECTLOC, k_slots, saved.data());  // status ignored
    return s;
}

MSGS SSTEP_NOP(void)
{
    uint32_t pc = 0;
    uint32_t step_word = 0;
    MSGS s = getmem(DEBUG_CTXT + KBX_CTXT_PC, 1, &pc);
    if (s != NO_ERR) return s;
    s = getmem(DEBUG_CTXT + KBX_CTXT_STEP, 1, &step_word);
    if (s != NO_ERR) return s;
    const uint32_t step_at = STEPLOC;
    s = putmem(DEBUG_CTXT + KBX_CTXT_PC, 1, &step_at);
    if (s != NO_ERR) return s;

    const int saved_patch = Patch_Vect;
    Patch_Vect = 1;
    s = SSTEP_CPU();
    Patch_Vect = saved_patch;
    if (s != NO_ERR) return s;

    s = putmem(DEBUG_CTXT + KBX_CTXT_PC, 1, &pc);
    if (s != NO_ERR) return s;
    return putmem(DEBUG_CTXT + KBX_CTXT_STEP, 1, &step_word);
}

}  // extern "C"
