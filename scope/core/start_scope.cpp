#include "kbx/scope_core.h"

MSGS bring_up_kernel() { return Init_Communication(10000); }

bool Start_Scope()
{
    AIC_CFG.SetDefaults();
    MSGS s = bring_up_kernel();
    if (s == NO_ERR) {
        (void)HALT_CPU();  // not looked at: the load below fails if the kernel is gone
        s = Load_File("KBXTRM.KBX", TASK_LOAD);
    }
    if (s != NO_ERR) {
        report_status(s);
        return false;
    }
    (void)RUN_CPU();  // not looked at: the first poll shows whether the program runs
    return true;
}

void reset_scope_state()
{
    kbx_reset_state();
    AIC_CFG.SetDefaults();
    set_reporter(nullptr, nullptr);
}
