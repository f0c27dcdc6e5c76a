#include "aic_setup_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTest>

#include "dialog_builder.h"
#include "resources.h"
#include "app_fixture.h"

namespace {

using kbx::test::AppFixture;

const QString kStale = QStringLiteral("not recomputed");

// The readout for counters a and b, those the converter runs on.
QString rate(int a, int b, int period) { return CAicSetupDlg::RateText(1.0 / ((2 * a * b) * (period * 8e-8))); }

class AicSetupDlgTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        dlg.TA = 10;
        dlg.TB = 14;
        dlg.RA = 10;
        dlg.RB = 14;
        dlg.m_timerPeriod = 1;
        dlg.m_loopback = 1;
        dlg.m_gainText = QStringLiteral("1X");
        dlg.OnInitDialog();
        dlg.show();
    }

    QLineEdit *edit(int id) { return static_cast<QLineEdit *>(dlg.Control(id)); }
    QString readout() { return static_cast<QLabel *>(dlg.Control(res::IDC_RATE))->text(); }
    // Tells a recomputed readout from one left as it was.
    void markStale() { static_cast<QLabel *>(dlg.Control(res::IDC_RATE))->setText(kStale); }
    QCheckBox *synch() { return static_cast<QCheckBox *>(dlg.Control(res::IDC_SYNCH)); }
    void type(int id, const QString &keys, bool replace)
    {
        if (replace) edit(id)->selectAll();
        QTest::keyClicks(edit(id), keys);
    }
    // Text set without change notifications, as if typed before the dialog looked.
    void preset(int id, const QString &text)
    {
        const QSignalBlocker quiet(edit(id));
        edit(id)->setText(text);
    }

    CAicSetupDlg dlg;
};

TEST_F(AicSetupDlgTest, OpeningShowsTheFieldsWithTheTemplateLayout)
{
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Analog Interface Circuit  (AIC)  Setup"));
    EXPECT_EQ(edit(res::IDC_TA)->text(), QStringLiteral("10"));
    EXPECT_EQ(edit(res::IDC_TB)->text(), QStringLiteral("14"));
    EXPECT_EQ(edit(res::IDC_RA)->text(), QStringLiteral("10"));
    EXPECT_EQ(edit(res::IDC_RB)->text(), QStringLiteral("14"));
    EXPECT_EQ(edit(res::IDC_TIMER_PERIOD)->text(), QStringLiteral("1"));
    EXPECT_TRUE(static_cast<QCheckBox *>(dlg.Control(res::IDC_LOOPBACK))->isChecked());
    for (int id : {res::IDC_SYNCH, res::IDC_AUXIN, res::IDC_BANDPASS})
        EXPECT_FALSE(static_cast<QCheckBox *>(dlg.Control(id))->isChecked()) << id;
    auto *gain = static_cast<QComboBox *>(dlg.Control(res::IDC_GAIN));
    EXPECT_EQ(gain->currentText(), QStringLiteral("1X"));
    EXPECT_EQ(gain->count(), 3);
    EXPECT_EQ(readout(), QStringLiteral("ADC sample rate: 44642.9 Hz"));

    const res::DialogUnits u = dialog_units(QApplication::font());
    EXPECT_EQ(dlg.size(), QSize(u.x(222), u.y(150)));
    EXPECT_EQ(dlg.Control(res::IDOK)->geometry(), QRect(u.x(59), u.y(129), u.x(50), u.y(14)));
    EXPECT_TRUE(static_cast<QPushButton *>(dlg.Control(res::IDOK))->isDefault());
}

TEST(AicReadout, DefaultsPrintWithSixSignificantDigitsAndAStoppedClockAsInfinite)
{
    EXPECT_EQ(CAicSetupDlg::RateText(1.0 / (2 * 10 * 14 * 8e-8)), QStringLiteral("ADC sample rate: 44642.9 Hz"));
    EXPECT_EQ(CAicSetupDlg::RateText(0.0), QStringLiteral("ADC sample rate: inf Hz"));
}

TEST_F(AicSetupDlgTest, OpeningReadoutIsTheAdcRateOfTheSettingsHandedIn)
{
    const struct {
        const char *shows;
        int ra, rb, period, synch;
        const char *readout;
    } rows[] = {
        {"receive counters differ: they set the rate", 10, 28, 1, 0, "ADC sample rate: 22321.4 Hz"},
        {"synchronous: the transmit counters set it", 10, 28, 1, 1, "ADC sample rate: 44642.9 Hz"},
        {"receive counters and period", 5, 20, 3, 0, "ADC sample rate: 20833.3 Hz"},
        {"a period of 0 stops the clock", 10, 14, 0, 0, "ADC sample rate: inf Hz"},
    };
    for (const auto &r : rows) {
        CAicSetupDlg opened;
        opened.TA = 10;
        opened.TB = 14;
        opened.RA = r.ra;
        opened.RB = r.rb;
        opened.m_timerPeriod = r.period;
        opened.m_synch = r.synch;
        opened.m_rateText = kStale;  // handed in, and not what is shown
        opened.OnInitDialog();
        EXPECT_EQ(static_cast<QLabel *>(opened.Control(res::IDC_RATE))->text(), QString::fromLatin1(r.readout))
            << r.shows;
        EXPECT_EQ(opened.m_rateText, QString::fromLatin1(r.readout)) << r.shows;
    }
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(AicSetupDlgTest, TypingTbRecomputesOnlyOnceItReachesTwelve)
{
    dlg.TB = 20;
    markStale();
    type(res::IDC_TB, QStringLiteral("1"), true);
    EXPECT_EQ(readout(), kStale);
    EXPECT_EQ(dlg.TB, 20);
    type(res::IDC_TB, QStringLiteral("4"), false);
    EXPECT_EQ(readout(), rate(10, 14, 1));
    EXPECT_EQ(dlg.TB, 14);
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(AicSetupDlgTest, TypingFortyIntoTaRecomputesAtFourThenRefusesForty)
{
    type(res::IDC_TA, QStringLiteral("4"), true);
    EXPECT_EQ(readout(), rate(10, 14, 1));
    EXPECT_EQ(dlg.TA, 4);
    EXPECT_TRUE(messages_.isEmpty());

    preset(res::IDC_RB, QStringLiteral("28"));
    type(res::IDC_TA, QStringLiteral("0"), false);
    EXPECT_EQ(messages_, QStringList{QStringLiteral("TA: enter an integer between 3 and 31.")});
    EXPECT_EQ(dlg.TA, 40);  // the field takes the value before its range is checked
    EXPECT_EQ(dlg.RB, 14);  // fields after the bad one keep theirs
    EXPECT_EQ(readout(), rate(10, 14, 1));
    EXPECT_EQ(dlg.focusWidget(), edit(res::IDC_TA));
}

TEST_F(AicSetupDlgTest, LiveReadoutUsesTheReceiveCounters)
{
    preset(res::IDC_TA, QStringLiteral("3"));
    preset(res::IDC_TB, QStringLiteral("12"));
    type(res::IDC_RB, QStringLiteral("28"), true);
    EXPECT_EQ(readout(), rate(10, 28, 1));
    EXPECT_EQ(readout(), QStringLiteral("ADC sample rate: 22321.4 Hz"));
}

// The readout is the rate the converter runs at: RA and RB, or TA and TB
// once Synch is on, whichever field was typed last.
TEST_F(AicSetupDlgTest, LiveReadoutFollowsTheCountersSynchPicks)
{
    const struct {
        const char *shows;
        bool synch;
        int id;
        const char *text;
        QString readout;
    } rows[] = {
        {"TA alone, asynchronous: still the receive rate", false, res::IDC_TA, "20", rate(10, 14, 1)},
        {"TA alone, synchronous: the new transmit rate", true, res::IDC_TA, "20", rate(20, 14, 1)},
        {"TB, synchronous", true, res::IDC_TB, "28", rate(10, 28, 1)},
        {"RB, synchronous: no change", true, res::IDC_RB, "28", rate(10, 14, 1)},
        {"RA, asynchronous", false, res::IDC_RA, "5", rate(5, 14, 1)},
    };
    for (const auto &r : rows) {
        preset(res::IDC_TA, QStringLiteral("10"));
        preset(res::IDC_TB, QStringLiteral("14"));
        preset(res::IDC_RA, QStringLiteral("10"));
        preset(res::IDC_RB, QStringLiteral("14"));
        {
            const QSignalBlocker quiet(synch());
            synch()->setChecked(r.synch);
        }
        markStale();
        type(r.id, QString::fromLatin1(r.text), true);
        EXPECT_EQ(readout(), r.readout) << r.shows;
    }
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(AicSetupDlgTest, TogglingSynchRecomputes)
{
    preset(res::IDC_RB, QStringLiteral("28"));
    markStale();
    synch()->click();
    EXPECT_EQ(readout(), rate(10, 14, 1));
    EXPECT_EQ(dlg.m_synch, 1);
    synch()->click();
    EXPECT_EQ(readout(), rate(10, 28, 1));
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(AicSetupDlgTest, TimerPeriodRecomputesOnEveryChangeAndZeroReadsInfinite)
{
    type(res::IDC_TIMER_PERIOD, QStringLiteral("0"), true);
    EXPECT_EQ(readout(), QStringLiteral("ADC sample rate: inf Hz"));
    EXPECT_EQ(dlg.m_timerPeriod, 0);
    type(res::IDC_TIMER_PERIOD, QStringLiteral("2"), false);
    EXPECT_EQ(readout(), rate(10, 14, 2));
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(AicSetupDlgTest, OkRefusesABadFieldAndStaysOpen)
{
    const struct {
        const char *shows;
        int id;
        const char *text;
        const char *message;
    } rows[] = {
        {"text in TA", res::IDC_TA, "ten", "TA: enter an integer."},
        {"TA below 3", res::IDC_TA, "2", "TA: enter an integer between 3 and 31."},
        {"empty TB", res::IDC_TB, "", "TB: enter an integer."},
        {"TB below the dialog's 12", res::IDC_TB, "11", "TB: enter an integer between 12 and 63."},
        {"RA above 31", res::IDC_RA, "32", "RA: enter an integer between 3 and 31."},
        {"a fraction in RA", res::IDC_RA, "10.5", "RA: enter an integer."},
        {"RB above 63", res::IDC_RB, " 64 ", "RB: enter an integer between 12 and 63."},
        {"timer period beyond 32 bits", res::IDC_TIMER_PERIOD, "4294967296", "Timer Period: enter an integer."},
        {"timer period 0 stops the converter", res::IDC_TIMER_PERIOD, "0",
         "Timer Period: enter an integer between 1 and 2147483647."},
        {"negative timer period", res::IDC_TIMER_PERIOD, "-5",
         "Timer Period: enter an integer between 1 and 2147483647."},
    };
    for (const auto &r : rows) {
        dlg.setResult(0);
        messages_.clear();
        preset(res::IDC_TA, QStringLiteral("10"));
        preset(res::IDC_TB, QStringLiteral("14"));
        preset(res::IDC_RA, QStringLiteral("10"));
        preset(res::IDC_RB, QStringLiteral("14"));
        preset(r.id, QString::fromLatin1(r.text));
        preset(res::IDC_TIMER_PERIOD,
               r.id == res::IDC_TIMER_PERIOD ? QString::fromLatin1(r.text) : QStringLiteral("7"));
        static_cast<QPushButton *>(dlg.Control(res::IDOK))->click();
        EXPECT_EQ(messages_, QStringList{QString::fromLatin1(r.message)}) << r.shows;
        EXPECT_TRUE(dlg.isVisible()) << r.shows;
        EXPECT_NE(dlg.result(), QDialog::Accepted) << r.shows;
        EXPECT_EQ(dlg.focusWidget(), edit(r.id)) << r.shows;
        if (r.id != res::IDC_TIMER_PERIOD) {
            EXPECT_EQ(dlg.m_timerPeriod, 1) << r.shows;  // after the bad one
        }
    }
}

TEST_F(AicSetupDlgTest, EnterPressesTheFocusedButtonElseOk)
{
    const struct {
        const char *shows;
        int focus;
        int result;
    } rows[] = {
        {"in an edit", res::IDC_TA, QDialog::Accepted},
        {"on a check box", res::IDC_SYNCH, QDialog::Accepted},
        {"on Cancel", res::IDCANCEL, QDialog::Rejected},
        {"on OK", res::IDOK, QDialog::Accepted},
    };
    for (const auto &r : rows) {
        dlg.show();
        dlg.setResult(-1);
        dlg.Control(r.focus)->setFocus();
        QTest::keyClick(dlg.Control(r.focus), Qt::Key_Return);
        EXPECT_EQ(dlg.result(), r.result) << r.shows;
    }
}

TEST_F(AicSetupDlgTest, OkTakesEveryFieldAndCloses)
{
    preset(res::IDC_TA, QStringLiteral("+3"));
    preset(res::IDC_RB, QStringLiteral("63"));
    preset(res::IDC_TIMER_PERIOD, QStringLiteral("7"));
    static_cast<QCheckBox *>(dlg.Control(res::IDC_SYNCH))->setChecked(true);
    static_cast<QComboBox *>(dlg.Control(res::IDC_GAIN))->setEditText(QStringLiteral("8X"));
    static_cast<QPushButton *>(dlg.Control(res::IDOK))->click();
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.TA, 3);
    EXPECT_EQ(dlg.RB, 63);
    EXPECT_EQ(dlg.m_timerPeriod, 7);
    EXPECT_EQ(dlg.m_synch, 1);
    EXPECT_EQ(dlg.m_gainText, QStringLiteral("8X"));
}

}  // namespace
