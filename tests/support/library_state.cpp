/*
 * Sets the host library's globals back one by one: the port backend first, then the link, the
 * monitor and the loader. A global that gets no line here keeps its value from one test to the
 * next.
 */
#include "tests/support/library_state.h"

#include <algorithm>
#include <iterator>

#include "kbxhost.h"

namespace kbx::test {

void reset_library_state()
{
    // Done first, so that the ports() call below no longer runs with a test's own backend
    // installed.
    kbx_set_port_io(nullptr);

    // link
    (void)ports(0x378);
    bus_width = 3;
    bus_step = -5;
    ctrl_shadow = 0;
    MAX_WAIT = 100000;
    No_MTask = 0;
    Windows_Detected = 0;
    BW_force = -1;

    // monitor
    std::fill(std::begin(EXTMSG), std::end(EXTMSG), '\0');
    DEBUG_CTXT = 0;
    std::fill(std::begin(CTXT), std::end(CTXT), 0u);
    Patch_Vect = 0;
    SIZELOC = KBX_DEFAULT_SIZELOC;
    VECTLOC = KBX_DEFAULT_VECTLOC;
    DASMBGN = KBX_DEFAULT_DASMBGN;
    STEPLOC = KBX_DEFAULT_STEPLOC;
    SP_DFLT = KBX_DEFAULT_SP_DFLT;

    // loader
    reset_symbols(0);
    std::fill(std::begin(SYM), std::end(SYM), XREF_TABLE{});
    ENTRY = 0;
    PC_Appli = 0;
    scan_pos = 0;
    cur_section = TEXT_SECTION{};
}

}  // namespace kbx::test
