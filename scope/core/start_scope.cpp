#include "kbx/scope_core.h"

MSGS bring_up_kernel() { return Init_Communication(10000); }

namespace {
constexpr const char *kScopeImage = "KBXTRM.KBX";
}

bool Start_Scope(const char *scope_image)
{
    if (!scope_image || !*scope_image) scope_image = kScopeImage;
    AIC_CFG.SetDefaults();
    MSGS s = bring_up_kernel();
    if (s == NO_ERR) {
        (void)HALT_CPU();  // not looked at: the load below fails if the kernel is gone
        s = Load_File(scope_image, TASK_LOAD);
    }
    if (s != NO_ERR) {
        report_status(s);
        return false;
    }
    (void)RUN_CPU();  // not looked at: the first poll shows whether the program runs
    return true;
}

bool Start_Scope() { return Start_Scope(kScopeImage); }

void reset_scope_state()
{
    kbx_reset_state();
    AIC_CFG.SetDefaults();
    set_reporter(nullptr, nullptr);
}
