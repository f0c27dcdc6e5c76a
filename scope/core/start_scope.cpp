#include "scope/core/scope_core.h"

bool Start_Scope()
{
    AIC_CFG.SetDefaults();
    MSGS s = Init_Communication(10000);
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
