/*
 * Resets the board through the port's control lines and tests the handshake in three steps whose
 * order matters: HPACK must be high while reset is held, still high once it is released, and low
 * after HPSTB falls. The first step that fails ends the sequence, with the control register left
 * at that step's value. Pass or fail, EXTMSG is overwritten with text for the user.
 */
#include <cstdio>
#include <cstring>

#include "link_internal.h"
#include "port_io.h"

using namespace kbx::link;

namespace {

constexpr const char *k_line_stuck_low = ">>>> HPACK (ERROR pin) did not go high during reset\r\n";
constexpr const char *k_line_noise = ">>>> HPACK toggled low without HPSTB pulse (noisy cable or bad power?)\r\n";
constexpr const char *k_line_no_answer =
    ">>>> HPACK did not respond (go low) to HPSTB falling (check LPT and power)\r\n";

constexpr const char *k_pass_text = " RESET/HPSTB/HPACK TEST - PASS\r\n"
                                    " LOADING KERNEL/APPLICATION CODE\r\n"
                                    " >>>> LOADING AND VERIFYING: PLEASE WAIT <<<<\r\n";

// Base, port number, failure line (which keeps its own CR LF).
constexpr const char *k_banner_format = "   TESTING QV7x KBX RESET AT PORT 0x%03x (LPT%d)\r\n"
                                        "   %s\r\n"
                                        "SELECT: 1) LPT1 - 0x378\r\n"
                                        "        2) LPT2 - 0x278\r\n"
                                        "        3) LPT3 - 0x3BC\r\n"
                                        "        H) More help\r\n"
                                        "\r\n"
                                        "CHECK: TARGET POWER INDICATOR LED\r\n"
                                        "       LPTx PORT SELECT\r\n"
                                        "       I/O CONNECTIONS AND CABLES\r\n"
                                        "       LPTx POWER DOWN SOFTWARE (LAPTOPS)\r\n"
                                        "       AUTOEXEC.BAT, CONFIG.SYS AND BIOS\r\n"
                                        "       DAUGHTER CARDS\r\n"
                                        "       THE LED CYCLES R-Y-G IF THE KERNEL LOADS\r\n"
                                        "-----------------------------------------------------------------------\r\n"
                                        "  The operating system assigns each LPTx I/O address a name or handle.\r\n"
                                        "The KBX uses LPT1=0x378, LPT2=0x278 and LPT3=0x3BC, which may not match\r\n"
                                        "your OS or BIOS.  Try the other ports.\r\n";

// One write to the control register, a settling delay, then HPACK's level.
bool hpack_low_after(uint8_t control, int delay_units)
{
    kbx::port_write(lpt_ctrl, control);
    // At 500 port reads a unit, 20 units are 10,000 reads and 1 unit is 500. HPACK is then sampled
    // once, not polled, so a later change goes unseen.
    io_delay(delay_units);
    return hpack_low(kbx::port_read(lpt_status));
}

// The line must not point into EXTMSG, which is being written here; text beyond the buffer's size
// is cut off.
MSGS report_failure(const char *line)
{
    const unsigned base = lpt_data;
    // A base of 0x278 gives 2; one outside the three known gives 99, shown as LPT99.
    const int number = ports(lpt_data);  // same base again: only the number is wanted
    std::snprintf(EXTMSG, sizeof EXTMSG, k_banner_format, base, number, line);
    return EXTMSG_FAIL;
}

}  // namespace

extern "C" MSGS KBX_reset(void)
{
    // plain control values: the receive shadow plays no part in a reset
    if (hpack_low_after(k_ctrl_reset, 20)) return report_failure(k_line_stuck_low);
    // Only the reset bit changes here (0x00 to 0x04), so a low HPACK cannot be an answer to HPSTB.
    if (hpack_low_after(k_ctrl_idle, 20)) return report_failure(k_line_noise);
    // HPSTB stays low after a pass: the first boot byte's send raises it
    if (!hpack_low_after(k_ctrl_strobe, 1)) return report_failure(k_line_no_answer);
    std::snprintf(EXTMSG, sizeof EXTMSG, "%s", k_pass_text);
    return EXTMSG_PASS;
}
