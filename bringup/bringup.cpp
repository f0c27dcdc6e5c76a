#include <cstdio>
#include <cstring>

#include "kbx/bringup.h"
#include "kbx/bringup_layer.h"
#include "kbx/link.h"
#include "kbx/loader.h"
#include "kbx/loader_layer.h"
#include "kbx/monitor.h"
#include "kbx/status_layer.h"

extern "C" {
const char *KBX_KERNEL_IMAGE = kbx::loader::k_kernel_image;
}

namespace {

constexpr uint32_t kTestPattern = 0x005AC3E7;

const char *kernel_file()
{
    return KBX_KERNEL_IMAGE && *KBX_KERNEL_IMAGE ? KBX_KERNEL_IMAGE : kbx::loader::k_kernel_image;
}

struct KernelSymbol {
    const char *name;
    uint32_t *global;
    uint32_t fallback;
};

const KernelSymbol kKernelSymbols[] = {
    {"SIZELOC", &SIZELOC, KBX_DEFAULT_SIZELOC}, {"VECTLOC", &VECTLOC, KBX_DEFAULT_VECTLOC},
    {"DASMBGN", &DASMBGN, KBX_DEFAULT_DASMBGN}, {"STEPLOC", &STEPLOC, KBX_DEFAULT_STEPLOC},
    {"SP_DFLT", &SP_DFLT, KBX_DEFAULT_SP_DFLT},
};

struct RegisterName {
    const char *name;
    char type;
};

// Context words 0 to 36 in order, then the marker that closes the kernel's part.
const RegisterName kRegisterNames[] = {
    {"R0", 1},  {"R1", 1},
    {"R2", 1},  {"R3", 1},
    {"R4", 1},  {"R5", 1},
    {"R6", 1},  {"R7", 1},
    {"F0", 2},  {"F1", 2},
    {"F2", 2},  {"F3", 2},
    {"F4", 2},  {"F5", 2},
    {"F6", 2},  {"F7", 2},
    {"AR0", 1}, {"AR1", 1},
    {"AR2", 1}, {"AR3", 1},
    {"AR4", 1}, {"AR5", 1},
    {"AR6", 1}, {"AR7", 1},
    {"DP", 1},  {"IR0", 1},
    {"IR1", 1}, {"BK", 1},
    {"SP", 1},  {"ST", 1},
    {"IE", 1},  {"IF", 1},
    {"IOF", 1}, {"RS", 1},
    {"RE", 1},  {"RC", 1},
    {"PC", 1},  {">> End of Kernel<<", 1},
};

// Takes the five kernel symbols, or all five defaults unless every one of
// them resolves as a label or integer.
void take_kernel_symbols()
{
    int sum = 0;
    bool all_found = true;
    for (const KernelSymbol &k : kKernelSymbols) {
        char name[16];
        std::snprintf(name, sizeof name, "%s", k.name);  // ref_value may write into it
        int32_t value = static_cast<int32_t>(*k.global);
        const char kind = ref_value(name, &value);
        if (kind) *k.global = static_cast<uint32_t>(value);
        all_found = all_found && kind != 0;
        sum += static_cast<unsigned char>(kind);
    }
    // a missing symbol must not be made up for by another of a larger type
    if (sum != 5 || !all_found)
        for (const KernelSymbol &k : kKernelSymbols) *k.global = k.fallback;
}

// Whether a kernel answers: the word after the vector slots reads back what
// is written into it, and the width setting then succeeds.
bool kernel_answers()
{
    (void)get_buswidth();  // status ignored: the reads below decide
    const uint32_t probe = VECTLOC + 7;
    uint32_t held = 0;
    if (getmem(probe, 1, &held) != NO_ERR) return false;
    (void)putmem(probe, 1, &kTestPattern);  // status ignored: the read-back decides
    uint32_t back = 0;
    const bool echoed = getmem(probe, 1, &back) == NO_ERR && back == kTestPattern;
    const bool restored = putmem(probe, 1, &held) == NO_ERR;
    return restored && echoed && set_buswidth() == NO_ERR;
}

MSGS boot_kernel()
{
    const MSGS s = kbx::loader::load_kernel_file(kernel_file(), TASK_BOOT);
    if (s == NO_ERR) {
        (void)HALT_CPU();  // status ignored: attach shows whether the kernel answers
        return NO_ERR;
    }
    if (s == EXTMSG_FAIL || s == EXTMSG_PASS) enable_Mtask();
    return s;
}

MSGS attach()
{
    MSGS s = GET_DEBUG_CTXT();
    if (s != NO_ERR) return s;
    uint32_t state = 0;
    if ((s = getmem(DEBUG_CTXT + KBX_CTXT_STATE, 1, &state)) != NO_ERR) return s;
    if (state != 0) (void)HALT_CPU();  // status ignored: the context read follows
    if ((s = getmem(DEBUG_CTXT, KBX_CTXT_WORDS, CTXT)) != NO_ERR) return s;
    if ((s = SSTEP_NOP()) != NO_ERR) return s;
    (void)RUN_CPU();  // status ignored: nothing answers a run
    if ((s = kbx::loader::load_kernel_file(kernel_file(), TASK_SYMBOLS)) != NO_ERR) return s;
    for (const RegisterName &r : kRegisterNames)
        (void)add_label(r.name, 0, r.type, 1);  // statuses ignored: a full table keeps what fits
    mark_symbols();
    return GET_DEBUG_CTXT();
}

}  // namespace

extern "C" MSGS Init_Communication(int32_t mode)
{
    kbx::status::clear_detail();
    reset_symbols(0);
    enable_Mtask();
    const char *kernel = kernel_file();
    if (!kbx::loader::file_exists(kernel)) {
        if (std::strcmp(kernel, kbx::loader::k_kernel_image) == 0)
            std::snprintf(EXTMSG, sizeof EXTMSG, "%s",
                          "A copy of the V7X KBX communications kernel V7X.KBX needs to bein the current directory");
        else
            std::snprintf(EXTMSG, sizeof EXTMSG, "A copy of the V7X KBX communications kernel needs to be at %s",
                          kernel);
        return EXTMSG_FAIL;
    }
    MSGS s = kbx::loader::load_kernel_file(kernel, TASK_SYMBOLS);
    if (s != NO_ERR) return s;
    take_kernel_symbols();

    if (mode == 0) return APP_TIMEOUT;
    if (mode > 0 && !kernel_answers()) {
        if ((s = boot_kernel()) != NO_ERR) return s;
    }
    return attach();
}

namespace kbx::bringup {

void reset_state() { KBX_KERNEL_IMAGE = kbx::loader::k_kernel_image; }

}  // namespace kbx::bringup
