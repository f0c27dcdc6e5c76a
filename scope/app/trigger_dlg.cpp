/*
 * Runs a modal dialog over the public fields, which the caller sets before DoModal and reads after
 * it. UpdateData(false) copies the fields into the controls as the dialog opens; OK runs
 * UpdateData(true), which parses the texts into locals first and writes the fields only when all
 * are valid, so Cancel or a refused OK leaves them as they were. Meanwhile a change of the level
 * text runs UpdateVolts, which does nothing without m_fullScale. The parse helpers report failure
 * by their result alone; UpdateData chooses the message.
 */
#include "trigger_dlg.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialog_builder.h"
#include "resources.h"
#include "ui_messages.h"

namespace {

constexpr const char *kLevelName = "Level";  // its label, which names it in messages
constexpr int kLevelLow = std::numeric_limits<int16_t>::min();
constexpr int kLevelHigh = std::numeric_limits<int16_t>::max();

// An integer with optional sign, between optional blanks, that fits 64 bits:
// a long run of digits is out of range rather than not a number.
bool parse_integer(const QString &text, qlonglong &value)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    // Base 10 is fixed, so "010" is ten and "0x10" is refused. 70000 passes here and fails only
    // parse_level's range check, which lets UpdateData tell the two errors apart.
    value = t.toLongLong(&ok, 10);
    return ok;
}

// A plain decimal number within [low, high]; "nan" and "inf" are none.
bool parse_number(const QString &text, double low, double high, double &value)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < low || v > high) return false;
    value = v;
    return true;
}

struct NumberField {
    int id;
    const char *name;
    double low, high;
};
constexpr NumberField kPositionField{res::IDC_TRIGGER_POSITION, "Position", 0, 100};
constexpr NumberField kHoldoffField{res::IDC_TRIGGER_HOLDOFF, "Holdoff", 0, 10000};

bool parse_level(const QString &text, int &level)
{
    qlonglong v = 0;
    // The range is checked on the 64-bit value, before the cast: 4294967296 cut to 32 bits would
    // pass as level 0.
    if (!parse_integer(text, v) || v < kLevelLow || v > kLevelHigh) return false;
    level = static_cast<int>(v);
    return true;
}

}  // namespace

CTriggerDlg::CTriggerDlg(QWidget *parent) : QDialog(parent)
{
    // Fills the map that Control looks in, so it comes before the lookups below. Their casts rely
    // on each id having the widget class named there.
    m_controls = build_dialog(*this, res::trigger_setup(), false);
    // fixed lists: a typed text would be no mode at all
    for (int id : {res::IDC_TRIGGER_MODE, res::IDC_TRIGGER_SLOPE})
        static_cast<QComboBox *>(Control(id))->setEditable(false);
    connect(static_cast<QPushButton *>(Control(res::IDOK)), &QPushButton::clicked, this, &CTriggerDlg::OnOK);
    connect(static_cast<QPushButton *>(Control(res::IDCANCEL)), &QPushButton::clicked, this, &QDialog::reject);
    connect(static_cast<QLineEdit *>(Control(res::IDC_TRIGGER_LEVEL)), &QLineEdit::textChanged, this,
            &CTriggerDlg::UpdateVolts);
}

QWidget *CTriggerDlg::Control(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

QString CTriggerDlg::VoltsText(int level, double fullScale)
{
    // Rounded to whole millivolts first, so that the test for zero sees the final value: at 2 V,
    // level 16384 gives 1, while level -1 is -0.061 mV, which rounds to -0 and is then replaced.
    double volts = std::round(level * fullScale / 32768.0 * 1000.0) / 1000.0;
    if (volts == 0) volts = 0;  // no "-0.000" for a level just below 0
    char text[64];
    std::snprintf(text, sizeof text, res::kLevelVoltsFormat, volts);
    return QString::fromLatin1(text);
}

int CTriggerDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CTriggerDlg::OnInitDialog()
{
    UpdateData(false);
    Control(res::IDC_TRIGGER_VOLTS)->setVisible(m_fullScale.has_value());
    // setText signals only a changed text, so a second opening with the same level but another
    // full scale needs this call.
    UpdateVolts();
    Control(res::IDC_TRIGGER_MODE)->setFocus();
}

void CTriggerDlg::OnOK()
{
    if (UpdateData(true)) accept();
}

// A text that is no level yet (a lone "-" on the way to one) shows no volts.
void CTriggerDlg::UpdateVolts()
{
    if (!m_fullScale) return;
    int level = 0;
    const bool valid = parse_level(static_cast<QLineEdit *>(Control(res::IDC_TRIGGER_LEVEL))->text(), level);
    static_cast<QLabel *>(Control(res::IDC_TRIGGER_VOLTS))->setText(valid ? VoltsText(level, *m_fullScale) : QString());
}

bool CTriggerDlg::UpdateData(bool save)
{
    auto *mode = static_cast<QComboBox *>(Control(res::IDC_TRIGGER_MODE));
    auto *slope = static_cast<QComboBox *>(Control(res::IDC_TRIGGER_SLOPE));
    auto *level = static_cast<QLineEdit *>(Control(res::IDC_TRIGGER_LEVEL));
    if (!save) {
        // a value beyond the lists shows as the first item, which OK then takes
        mode->setCurrentIndex(m_mode >= 0 && m_mode < mode->count() ? m_mode : 0);
        slope->setCurrentIndex(m_slope >= 0 && m_slope < slope->count() ? m_slope : 0);
        level->setText(QString::number(m_level));
        // 'g' turns to an exponent when the digits run out: 4 are enough for a position of 100,
        // but would show a holdoff of 10000 as 1e+04, hence 6 there.
        static_cast<QLineEdit *>(Control(res::IDC_TRIGGER_POSITION))->setText(QString::number(m_position, 'g', 4));
        static_cast<QLineEdit *>(Control(res::IDC_TRIGGER_HOLDOFF))->setText(QString::number(m_holdoff, 'g', 6));
        return true;
    }
    int taken = 0;
    if (!parse_level(level->text(), taken)) {
        qlonglong v = 0;
        const QString name = QString::fromLatin1(kLevelName);
        ui::show_message(this, parse_integer(level->text(), v)
                                   ? QString::fromLatin1(res::kFieldRange).arg(name).arg(kLevelLow).arg(kLevelHigh)
                                   : QString::fromLatin1(res::kFieldNotAnInteger).arg(name));
        level->setFocus();
        level->selectAll();
        return false;
    }
    // Slot i belongs to fields[i]; the assignments at the end rely on position first, holdoff
    // second.
    double numbers[2] = {};
    const NumberField *fields[2] = {&kPositionField, &kHoldoffField};
    for (int i = 0; i < 2; ++i) {
        auto *edit = static_cast<QLineEdit *>(Control(fields[i]->id));
        if (parse_number(edit->text(), fields[i]->low, fields[i]->high, numbers[i])) continue;
        ui::show_message(this, QString::fromLatin1(res::kFieldNumberRange)
                                   .arg(QString::fromLatin1(fields[i]->name))
                                   .arg(fields[i]->low)
                                   .arg(fields[i]->high));
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    m_mode = mode->currentIndex();
    m_slope = slope->currentIndex();
    m_level = taken;
    m_position = numbers[0];
    m_holdoff = numbers[1];
    return true;
}
