// The AIC setup dialog: four counters, four switches, the input gain and the
// timer period, with a sample-rate readout recomputed while the user types.
#pragma once

#include <map>

#include <QDialog>
#include <QString>

class CAicSetupDlg : public QDialog {
public:
    explicit CAicSetupDlg(QWidget *parent = nullptr);

    // Fields, in the order of the data exchange.
    int m_auxIn = 0;
    int m_loopback = 0;
    int m_bandpass = 0;
    QString m_gainText;
    int TA = 0;
    int m_synch = 0;
    int TB = 0;
    int RA = 0;
    int RB = 0;
    QString m_rateText;
    int m_timerPeriod = 0;

    // Fills the controls from the fields, then shows the dialog modally.
    int DoModal();
    // The opening exchange, towards the controls, with the readout of the
    // fields handed in (m_rateText is recomputed, not taken).
    void OnInitDialog();
    // Takes the values from the controls and closes only when all are valid.
    void OnOK();
    // Takes the values from the controls and shows the resulting rate.
    void UpdateRate();
    // The rate the converter samples at with the fields as they stand.
    double AdcRate() const;

    // save true: from the controls, stopping at the first bad field with the
    // standard message and the focus on that control; false: towards them.
    bool UpdateData(bool save);

    QWidget *Control(int id) const;

    // The readout text for a rate. A rate of 0, adc_rate's answer for a timer
    // period of 0, reads "inf": one over a period of 0.
    static QString RateText(double hz);

private:
    bool DoDataExchange(bool save);
    bool ExchangeInt(int id, int &value, bool save);
    bool CheckRange(int id, int value, int lo, int hi);
    void Fail(int id, const QString &message);
    void OnEditChange(int id, int threshold);

    std::map<int, QWidget *> m_controls;
    bool m_inExchange = false;  // change notifications are not acted on meanwhile
};
