// The trigger dialog: mode, slope and level, the level also in volts while
// it is typed when the full scale is known; where the crossing lands on the
// screen, and the holdoff.
#pragma once

#include <map>
#include <optional>

#include <QDialog>
#include <QString>

class CTriggerDlg : public QDialog {
public:
    explicit CTriggerDlg(QWidget *parent = nullptr);

    // The mode list's order.
    enum Mode : int { kOff, kAuto, kNormal, kSingle };  // kOff: free run, no trigger
    enum Slope : int { kRising, kFalling };

    // Fields, handed in and taken back on OK.
    int m_mode = kOff;
    int m_slope = kRising;
    int m_level = 0;  // codes
    std::optional<double> m_fullScale;  // volts of code 32768; none: no volts shown
    double m_position = 10;  // % of the screen's width where the crossing lands, 0 to 100
    double m_holdoff = 0;  // ms after a trigger before the next, 0 to 10000

    // Fills the controls from the fields, then shows the dialog modally.
    int DoModal();
    // The opening exchange, towards the controls.
    void OnInitDialog();
    // Takes the values and closes only when the level is valid.
    void OnOK();

    // save true: from the controls, all or none: a bad level has its message
    // and the focus, and every field keeps its value; false: towards them.
    bool UpdateData(bool save);

    QWidget *Control(int id) const;

    // "= 0.500 V" for a level against the volts of code 32768.
    static QString VoltsText(int level, double fullScale);

private:
    void UpdateVolts();

    std::map<int, QWidget *> m_controls;
};
