// The view: holds the display window and the Freeze button, runs the 50 ms
// sampling timer and carries the scope's commands: the first version's, and
// the trigger, the measurements, the cursors, the spectrum and the zoom.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QBasicTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "kbx/analysis.h"
#include "scope_wnd.h"

class CAicSetupDlg;
class CMainFrame;
class CTramikDoc;
class CTriggerDlg;
class CommandMap;

class CTramikView : public QWidget {
public:
    CTramikView(CTramikDoc *doc, QWidget *parent = nullptr);
    ~CTramikView() override;  // stops the timer

    CScopeWnd m_scope;
    QPushButton m_freezeButton;
    int m_running = 1;

    CTramikDoc *GetDocument() const { return m_pDocument; }

    void OnInitialUpdate();
    void OnTimer();
    void OnLoopback();
    void OnFreeze();
    void OnAicSetup();
    void RegisterCommands(CommandMap &map);

    bool TimerRunning() const { return m_timer.isActive(); }

    // The document's buffer as it now stands (a file was opened), shown frozen
    // in Freeze's red: sampling stops until the user resumes it.
    void ShowFrozen();
    // The display as it is shown (the trace or the spectrum, with its labels
    // and markers), for an export or the clipboard.
    QImage DisplayImage() const;

    // Shows the setup dialog and returns how it closed; replaced by tests.
    std::function<int(CAicSetupDlg &)> m_runDialog;
    std::function<int(CTriggerDlg &)> m_runTriggerDialog;
    // Asks for the full-scale voltage (0: none); false when cancelled.
    std::function<bool(double &)> m_askFullScale;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // ---- the scope's own ----
    void OnTrigger();
    void OnFullScale();
    void OnViewMeasurements();
    void OnViewCursors();
    void OnViewSpectrum();
    void OnZoom(double factor);
    void OnZoomReset();

    // The trigger as set: none while it is off (free run, as the first version).
    struct TriggerSettings {
        kbx::scope::TriggerMode mode = kbx::scope::TriggerMode::automatic;
        kbx::scope::Slope slope = kbx::scope::Slope::rising;
        int32_t level = 0;
        bool on = false;
    };
    const TriggerSettings &Trigger() const { return m_triggerSettings; }
    void SetTrigger(const TriggerSettings &settings);
    std::optional<double> FullScale() const { return m_fullScale; }
    void SetFullScale(std::optional<double> volts);

    // The trace on display: the document's buffer, or with the trigger on its
    // aligned copy; empty while nothing has triggered yet.
    std::span<const int16_t> ShownSamples() const;

    // The samples per second of the buffer shown: an opened capture's, else
    // the settings in force.
    double Rate() const;
    // What the label beside the graticule says: time and amplitude per division.
    QString ScaleText() const;
    // The latest measurements, and their text for the status bar.
    const kbx::scope::Measurements &LastMeasurements() const { return m_measurements; }
    QString MeasurementText() const;
    QString CursorText() const;
    // The panel below the button row: the measurements and the cursors' line,
    // each while shown.
    QString ReadoutText() const;

    bool MeasurementsShown() const { return m_showMeasurements; }
    bool CursorsShown() const { return m_scope.m_cursorsOn; }
    bool SpectrumShown() const { return m_showSpectrum; }

    // Where the trigger puts its crossing in the displayed buffer: one division in.
    static constexpr std::size_t kPreTrigger = 51;

protected:
    void timerEvent(QTimerEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void OnCreate();
    void SetFreezeMenuText(const char *text);
    // A buffer came (or was opened): trigger, measure, show.
    void TakeBuffer();
    void ShowBuffer(std::span<const int16_t> samples);
    void UpdateLabels();
    void Layout();
    int ReadoutHeight() const;
    void LoadSettings();
    void SaveSettings() const;
    void RemakeTrigger();
    CMainFrame *Frame() const;

    CTramikDoc *m_pDocument;
    QBasicTimer m_timer;  // timer 1
    QLabel m_scaleLabel;
    QLabel m_readout;
    int m_laidOutReadout = 0;

    TriggerSettings m_triggerSettings;
    std::optional<kbx::scope::Trigger> m_trigger;
    std::optional<double> m_fullScale;
    bool m_showMeasurements = false;
    bool m_showSpectrum = false;
    kbx::scope::Measurements m_measurements;
    kbx::scope::SpectrumAnalyzer m_analyzer{512};
    kbx::scope::Spectrum m_spectrum;
    std::vector<int16_t> m_shown;  // the aligned buffer on display while the trigger is on
};
