// The library's state back to program load, layer by layer from the top.
#include "kbx/bringup_layer.h"
#include "kbx/host.h"
#include "kbx/link_layer.h"
#include "kbx/loader_layer.h"
#include "kbx/monitor_layer.h"
#include "kbx/status_layer.h"

extern "C" void kbx_reset_state(void)
{
    kbx::bringup::reset_state();
    kbx::loader::reset_state();
    kbx::monitor::reset_state();
    kbx::link::reset_state();
    kbx::status::reset_state();
}
