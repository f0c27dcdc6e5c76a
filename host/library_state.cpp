// The library's state back to program load, layer by layer from the top.
#include "kbx/bringup.h"
#include "kbx/link.h"
#include "kbx/loader.h"
#include "kbx/monitor.h"
#include "kbx/status.h"
#include "kbxhost.h"

extern "C" void kbx_reset_state(void)
{
    kbx::bringup::reset_state();
    kbx::loader::reset_state();
    kbx::monitor::reset_state();
    kbx::link::reset_state();
    kbx::status::reset_state();
}
