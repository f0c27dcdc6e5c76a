// The window's form of a failure: the reset test's banner, written for
// another system's user, said in two lines, with the whole of it for the
// box's Details; every other failure as the library said it.
#include <gtest/gtest.h>

#include <QString>

#include "kbx/session.h"
#include "kbxhost.h"
#include "ui_messages.h"

namespace {

TEST(UiMessages, TheResetBannerIsTwoLinesWithTheWholeInDetails)
{
    kbx_reset_state();  // the empty port: HPACK never answers the strobe
    ASSERT_EQ(KBX_reset(), EXTMSG_FAIL);
    const std::string banner = EXTMSG;
    const ui::FailureText said = ui::failure_text({EXTMSG_FAIL, banner, {}, {}});
    EXPECT_EQ(said.text.count(QLatin1Char('\n')), 1) << said.text.toStdString();
    EXPECT_TRUE(said.text.startsWith(QStringLiteral("the board on the printer port at 0x378 (LPT1) failed the reset "
                                                    "test: HPACK did not respond (go low) to HPSTB falling")))
        << said.text.toStdString();
    EXPECT_TRUE(said.text.contains(QStringLiteral("/dev/parportN")) && said.text.contains(QStringLiteral("group lp")));
    EXPECT_FALSE(said.text.contains(QStringLiteral("AUTOEXEC.BAT")));
    EXPECT_TRUE(said.details.startsWith(QStringLiteral("   TESTING QV7x KBX RESET AT PORT 0x378 (LPT1)\n")));
    EXPECT_TRUE(said.details.contains(QStringLiteral("SELECT: 1) LPT1 - 0x378\n")));
    EXPECT_FALSE(said.details.contains(QLatin1Char('\r')));

    const ui::FailureText other = ui::failure_text({COMM_ERR, "Communication error", "at word 3", {}});
    EXPECT_EQ(other.text, QStringLiteral("Communication error\n\nat word 3"));
    EXPECT_TRUE(other.details.isEmpty());
    kbx_reset_state();
}

}  // namespace
