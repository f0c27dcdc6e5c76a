#include "tramik_view.h"

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QInputDialog>
#include <QPainter>
#include <QResizeEvent>
#include <QSettings>
#include <QTimerEvent>

#include "aic_setup_dlg.h"
#include "command_map.h"
#include "dialog_builder.h"
#include "main_frame.h"
#include "program_settings.h"
#include "resources.h"
#include "tramik_doc.h"
#include "trigger_dlg.h"
#include "ui_messages.h"
#include "kbx/scope_core.h"

namespace {

namespace scope = kbx::scope;

constexpr int kTickMs = 50;
const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);
constexpr double kZoomStep = 1.25;
// The trigger's band around its level: wider than the board's noise.
constexpr int32_t kTriggerHysteresis = 512;
// The smallest display that still shows a graticule worth reading.
constexpr int kMinClientWidth = 101;
constexpr int kMinClientHeight = 61;

// Settings kept across runs, beside the recent files. The AIC settings are
// not among them: they start from their defaults every run.
constexpr const char *kTriggerOn = "Scope/TriggerOn";
constexpr const char *kTriggerMode = "Scope/TriggerMode";
constexpr const char *kTriggerSlope = "Scope/TriggerSlope";
constexpr const char *kTriggerLevel = "Scope/TriggerLevel";
constexpr const char *kFullScale = "Scope/FullScaleVolts";
constexpr const char *kShowMeasurements = "Scope/Measurements";
constexpr const char *kShowCursors = "Scope/Cursors";
constexpr const char *kShowSpectrum = "Scope/Spectrum";

// "6.55k": a bare count keeps its prefix on the number
QString number(double v) { return QString::fromStdString(engineering(v, "")).remove(QLatin1Char(' ')); }

}  // namespace

CTramikView::CTramikView(CTramikDoc *doc, QWidget *parent)
    : QWidget(parent),
      m_runDialog([](CAicSetupDlg &dlg) { return dlg.DoModal(); }),
      m_runTriggerDialog([](CTriggerDlg &dlg) { return dlg.DoModal(); }),
      m_askFullScale([this](double &volts) {
          bool ok = false;
          const double v = QInputDialog::getDouble(this, QStringLiteral("Full Scale"),
                                                   QStringLiteral("Volts of full scale (0: levels in codes):"), volts,
                                                   0, 1e6, 4, &ok);
          if (ok) volts = v;
          return ok;
      }),
      m_pDocument(doc)
{
    OnCreate();
    LoadSettings();
}

CTramikView::~CTramikView() { m_timer.stop(); }

void CTramikView::OnCreate()
{
    m_scope.Create(this, QRect(2, 2, m_scope.m_width + 3, m_scope.m_height + 3));
    m_scope.m_scale = m_scope.m_height / 8;

    const res::DialogUnits font = dialog_units(QApplication::font());
    const int cw = font.charWidth;
    const int ch = font.charHeight;
    const int hs = m_scope.ClientRect().height();
    // 12 average characters wide, ch + 8 high, 8 pixels below the display's client height
    m_freezeButton.setParent(this);
    m_freezeButton.setGeometry(2, hs + 8, 12 * cw, ch + 8);
    m_freezeButton.setText(QString::fromLatin1(res::kFreeze));
    m_freezeButton.show();
    connect(&m_freezeButton, &QPushButton::clicked, this, [this] { OnFreeze(); });

    // beside the button: what a division is worth
    m_scaleLabel.setParent(this);
    m_scaleLabel.setGeometry(m_freezeButton.geometry().right() + 8, hs + 8, 4 * 12 * cw, ch + 8);
    m_scaleLabel.show();
    // below the button row, while there is something to read: measurements, cursors
    m_readout.setParent(this);
    m_readout.hide();

    m_scope.m_onLevelDragged = [this](int32_t level) {
        m_triggerSettings.level = level;
        RemakeTrigger();
        SaveSettings();
    };
    m_scope.m_onCursorsMoved = [this] { UpdateLabels(); };
    m_scope.m_onViewChanged = [this] { UpdateLabels(); };

    m_timer.start(kTickMs, this);
}

QSize CTramikView::sizeHint() const
{
    // the first version's size: the display at its 512 x 320 and the button below
    const res::DialogUnits font = dialog_units(QApplication::font());
    return QSize(ScopeState{}.m_width + 7, ScopeState{}.m_height + 1 + font.charHeight + 24);
}

QSize CTramikView::minimumSizeHint() const
{
    // the Freeze button stays whole, and a graticule beside it
    const res::DialogUnits font = dialog_units(QApplication::font());
    return QSize(std::max(kMinClientWidth + 6, m_freezeButton.width() + 4), kMinClientHeight + font.charHeight + 24);
}

// The display takes what the button row and the readout leave; its graticule
// fits itself.
void CTramikView::resizeEvent(QResizeEvent *)
{
    Layout();
    UpdateLabels();
}

int CTramikView::ReadoutHeight() const
{
    const int rows = int(m_showMeasurements) + int(m_scope.m_cursorsOn && !m_showSpectrum);
    return rows ? rows * (dialog_units(QApplication::font()).charHeight + 3) + 4 : 0;
}

void CTramikView::Layout()
{
    const res::DialogUnits font = dialog_units(QApplication::font());
    const int ch = font.charHeight;
    const int readout = ReadoutHeight();
    const int outerWidth = std::max(width() - 4, kMinClientWidth + 2);
    const int outerHeight = std::max(height() - ch - 22 - readout, kMinClientHeight + 2);
    m_scope.setGeometry(2, 2, outerWidth, outerHeight);
    const int hs = outerHeight - 2;
    m_freezeButton.move(2, hs + 8);
    m_scaleLabel.setGeometry(m_freezeButton.geometry().right() + 8, hs + 8,
                             std::max(0, width() - m_freezeButton.geometry().right() - 10), ch + 8);
    m_readout.setGeometry(4, m_freezeButton.geometry().bottom() + 3, std::max(0, width() - 8), readout);
    m_readout.setVisible(readout > 0);
    m_laidOutReadout = readout;
}

void CTramikView::OnInitialUpdate()
{
    m_scope.m_pSamples = m_pDocument->m_pSamples.get();
    m_scope.m_nSamples = m_pDocument->m_nSamples;
    UpdateLabels();
}

void CTramikView::timerEvent(QTimerEvent *) { OnTimer(); }

void CTramikView::OnTimer()
{
    // Under an open failure box this tick would only fail again and stack a box.
    if (ui::status_report_showing()) return;
    if (Poll_Capture(m_pDocument->m_pSamples.get(), m_pDocument->m_nSamples) == 0) TakeBuffer();
}

void CTramikView::TakeBuffer()
{
    const std::span<const int16_t> raw(m_pDocument->m_pSamples.get(), static_cast<std::size_t>(m_pDocument->m_nSamples));
    const double rate = Rate();
    if (m_showMeasurements) m_measurements = scope::measure(raw, rate);
    if (m_showSpectrum) m_analyzer.compute(raw, rate, m_spectrum);
    if (!m_trigger) {
        // free run: the document's own buffer, as the first version showed it
        m_scope.m_pSamples = m_pDocument->m_pSamples.get();
        m_scope.m_nSamples = m_pDocument->m_nSamples;
        m_scope.m_triggerSample.reset();
    } else {
        const scope::Trigger::Shown shown = m_trigger->feed(raw);
        ShowBuffer(shown.samples);
        // Single has shown its one buffer: it stays, in Freeze's red
        if (m_trigger->stopped() && m_running) OnFreeze();
    }
    UpdateLabels();
    m_scope.Redraw();
}

void CTramikView::ShowBuffer(std::span<const int16_t> samples)
{
    if (samples.empty()) {
        // nothing triggered yet (normal, single): an empty trace, the markers only
        m_scope.m_pSamples = nullptr;
        m_scope.m_nSamples = 0;
        return;
    }
    m_shown.assign(samples.begin(), samples.end());
    m_scope.m_pSamples = m_shown.data();
    m_scope.m_nSamples = static_cast<int>(m_shown.size());
    m_scope.m_triggerSample = static_cast<double>(kPreTrigger);
}

void CTramikView::OnLoopback()
{
    AIC_CFG.SetLoopback(!AIC_CFG.Loopback());
    Send_Settings();
}

void CTramikView::SetFreezeMenuText(const char *text)
{
    auto *frame = dynamic_cast<CMainFrame *>(window());
    if (QAction *item = frame ? frame->FindAction(res::ID_VIEW_FREEZE) : nullptr)
        item->setText(QString::fromLatin1(text));
}

void CTramikView::OnFreeze()
{
    if (m_running) {
        m_timer.stop();
        m_freezeButton.setText(QString::fromLatin1(res::kSample));
        SetFreezeMenuText(res::kSampleMenu);
        m_running = 0;
        m_scope.m_traceColor = kRed;
        m_scope.Redraw();  // the last capture stays on screen, in red
    } else {
        m_timer.start(kTickMs, this);
        m_freezeButton.setText(QString::fromLatin1(res::kFreeze));
        SetFreezeMenuText(res::kFreezeMenu);
        m_scope.m_traceColor = kWhite;
        m_running = 1;
        m_pDocument->ForgetFileInfo();  // the buffer is the board's again
        if (m_trigger) m_trigger->rearm();  // Single arms again
        UpdateLabels();
    }
}

void CTramikView::OnAicSetup()
{
    CAicSetupDlg dlg(nullptr);
    dlg.TA = AIC_CFG.TA;
    dlg.TB = AIC_CFG.TB;
    dlg.RA = AIC_CFG.RA;
    dlg.RB = AIC_CFG.RB;
    dlg.m_timerPeriod = AIC_CFG.TimerPeriod;
    const int32_t control = AIC_CFG.Control;
    dlg.m_synch = (control & aic::kSynch) != 0;
    dlg.m_loopback = (control & aic::kLoopback) != 0;
    dlg.m_auxIn = (control & aic::kAuxIn) != 0;
    dlg.m_bandpass = (control & aic::kBandpass) != 0;
    dlg.m_gainText = QString::asprintf(res::kGainFormat, AIC_CFG.Gain());
    if (m_runDialog(dlg) != QDialog::Accepted) return;

    AIC_CFG.TA = dlg.TA;
    AIC_CFG.TB = dlg.TB;
    AIC_CFG.RA = dlg.RA;
    AIC_CFG.RB = dlg.RB;
    AIC_CFG.TimerPeriod = dlg.m_timerPeriod;
    // the gain bits start cleared
    AIC_CFG.Control = (dlg.m_synch ? aic::kSynch : 0) | (dlg.m_loopback ? aic::kLoopback : 0) |
                      (dlg.m_bandpass ? aic::kBandpass : 0) | (dlg.m_auxIn ? aic::kAuxIn : 0) | aic::kControlMark;
    const QChar first = dlg.m_gainText.isEmpty() ? QChar() : dlg.m_gainText.front();
    AIC_CFG.SetGain(first == QLatin1Char('2') ? 2 : first == QLatin1Char('4') ? 4 : 1);
    Send_Settings();
}

void CTramikView::RegisterCommands(CommandMap &map)
{
    map.on(res::ID_SETUP_LOOPBACK, [this] { OnLoopback(); },
           [](QAction &item) { item.setChecked(AIC_CFG.Loopback() == 1); });
    map.on(res::ID_VIEW_FREEZE, [this] { OnFreeze(); });
    map.on(res::ID_EDIT_AIC_SETUP, [this] { OnAicSetup(); });
    map.on(res::ID_SETUP_TRIGGER, [this] { OnTrigger(); });
    map.on(res::ID_SETUP_FULL_SCALE, [this] { OnFullScale(); });
    map.on(res::ID_VIEW_MEASUREMENTS, [this] { OnViewMeasurements(); },
           [this](QAction &item) { item.setChecked(m_showMeasurements); });
    map.on(res::ID_VIEW_CURSORS, [this] { OnViewCursors(); },
           [this](QAction &item) { item.setChecked(m_scope.m_cursorsOn); });
    map.on(res::ID_VIEW_SPECTRUM, [this] { OnViewSpectrum(); },
           [this](QAction &item) { item.setChecked(m_showSpectrum); });
    map.on(res::ID_VIEW_ZOOM_IN, [this] { OnZoom(kZoomStep); });
    map.on(res::ID_VIEW_ZOOM_OUT, [this] { OnZoom(1 / kZoomStep); });
    map.on(res::ID_VIEW_ZOOM_RESET, [this] { OnZoomReset(); });
}

void CTramikView::ShowFrozen()
{
    if (m_running) OnFreeze();
    TakeBuffer();
}

QImage CTramikView::DisplayImage() const
{
    const qreal ratio = m_scope.devicePixelRatioF();
    QImage image((QSizeF(m_scope.size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    m_scope.DrawAll(p);
    return image;
}

CMainFrame *CTramikView::Frame() const { return dynamic_cast<CMainFrame *>(window()); }

// An opened capture that told its rate is shown at that rate, not the board's.
double CTramikView::Rate() const { return m_pDocument->m_rate.value_or(scope::adc_rate(AIC_CFG)); }

std::span<const int16_t> CTramikView::ShownSamples() const
{
    if (!m_scope.m_pSamples) return {};
    return {m_scope.m_pSamples, static_cast<std::size_t>(m_scope.m_nSamples)};
}

QString CTramikView::ScaleText() const
{
    if (m_showSpectrum) {
        const double nyquist = Rate() / 2;
        return QString::fromStdString(engineering(nyquist / 10, "Hz")) + QStringLiteral("/div  10 dB/div");
    }
    const double codes = codes_per_division(m_scope);
    QString amplitude = m_fullScale ? QString::fromStdString(engineering(scope::to_volts(codes, *m_fullScale), "V"))
                                    : number(codes) + QStringLiteral(" codes");
    return QString::fromStdString(engineering(seconds_per_division(m_scope, Rate()), "s")) +
           QStringLiteral("/div  ") + amplitude + QStringLiteral("/div");
}

QString CTramikView::MeasurementText() const
{
    const scope::Measurements &m = m_measurements;
    auto amplitude = [this](double codes) {
        return m_fullScale ? QString::fromStdString(engineering(scope::to_volts(codes, *m_fullScale), "V"))
                           : number(codes);
    };
    const QString frequency = m.frequency ? QString::fromStdString(engineering(*m.frequency, "Hz")) : QStringLiteral("none");
    const QString period = m.period ? QString::fromStdString(engineering(*m.period, "s")) : QStringLiteral("none");
    return QStringLiteral("f %1  T %2  pp %3  mean %4  rms %5")
        .arg(frequency, period, amplitude(m.peak_to_peak), amplitude(m.mean), amplitude(m.rms));
}

QString CTramikView::CursorText() const
{
    const double rate = Rate();
    const double dt = rate > 0 ? std::abs(m_scope.m_cursorT[1] - m_scope.m_cursorT[0]) / rate : 0;
    const double dl = std::abs(double(m_scope.m_cursorL[1]) - m_scope.m_cursorL[0]);
    const QString level = m_fullScale ? QString::fromStdString(engineering(scope::to_volts(dl, *m_fullScale), "V"))
                                      : number(dl) + QStringLiteral(" codes");
    return QStringLiteral("dt %1  1/dt %2  dL %3")
        .arg(QString::fromStdString(engineering(dt, "s")),
             dt > 0 ? QString::fromStdString(engineering(1 / dt, "Hz")) : QStringLiteral("none"), level);
}

QString CTramikView::ReadoutText() const
{
    QStringList lines;
    if (m_showMeasurements) lines << MeasurementText();
    if (m_scope.m_cursorsOn && !m_showSpectrum) lines << CursorText();
    return lines.join(QLatin1Char('\n'));
}

void CTramikView::UpdateLabels()
{
    m_scaleLabel.setText(ScaleText());
    m_readout.setText(ReadoutText());
    if (ReadoutHeight() != m_laidOutReadout) Layout();
    if (CMainFrame *frame = Frame()) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g Hz", Rate());
        frame->SetRateText(QString::fromLatin1(rate));
    }
}

void CTramikView::RemakeTrigger()
{
    if (!m_triggerSettings.on) {
        m_trigger.reset();
        m_scope.m_triggerLevel.reset();
        m_scope.m_triggerSample.reset();
        return;
    }
    scope::TriggerSpec spec;
    spec.slope = m_triggerSettings.slope;
    spec.level = m_triggerSettings.level;
    spec.hysteresis = kTriggerHysteresis;
    spec.pre = kPreTrigger;
    m_trigger.emplace(spec, m_triggerSettings.mode);
    m_scope.m_triggerLevel = m_triggerSettings.level;
}

void CTramikView::SetTrigger(const TriggerSettings &s)
{
    m_triggerSettings = s;
    RemakeTrigger();
    SaveSettings();
    m_scope.update();
}

void CTramikView::SetFullScale(std::optional<double> volts)
{
    m_fullScale = volts;
    SaveSettings();
    UpdateLabels();
}

void CTramikView::OnTrigger()
{
    CTriggerDlg dlg(nullptr);
    const TriggerSettings &t = m_triggerSettings;
    dlg.m_mode = !t.on ? 0 : t.mode == scope::TriggerMode::automatic ? 1 : t.mode == scope::TriggerMode::normal ? 2 : 3;
    dlg.m_slope = t.slope == scope::Slope::rising ? 0 : 1;
    dlg.m_level = t.level;
    dlg.m_fullScale = m_fullScale;
    if (m_runTriggerDialog(dlg) != QDialog::Accepted) return;
    TriggerSettings s;
    s.on = dlg.m_mode != 0;
    s.mode = dlg.m_mode == 2 ? scope::TriggerMode::normal
             : dlg.m_mode == 3 ? scope::TriggerMode::single
                               : scope::TriggerMode::automatic;
    s.slope = dlg.m_slope == 0 ? scope::Slope::rising : scope::Slope::falling;
    s.level = dlg.m_level;
    SetTrigger(s);
}

void CTramikView::OnFullScale()
{
    double volts = m_fullScale.value_or(0);
    if (!m_askFullScale(volts)) return;
    SetFullScale(volts > 0 ? std::optional<double>(volts) : std::nullopt);
}

void CTramikView::OnViewMeasurements()
{
    m_showMeasurements = !m_showMeasurements;
    if (m_showMeasurements)
        m_measurements = scope::measure({m_pDocument->m_pSamples.get(), static_cast<std::size_t>(m_pDocument->m_nSamples)}, Rate());
    SaveSettings();
    UpdateLabels();
}

void CTramikView::OnViewCursors()
{
    m_scope.m_cursorsOn = !m_scope.m_cursorsOn;
    SaveSettings();
    UpdateLabels();
    m_scope.update();
}

void CTramikView::OnViewSpectrum()
{
    m_showSpectrum = !m_showSpectrum;
    if (m_showSpectrum) {
        m_analyzer.compute({m_pDocument->m_pSamples.get(), static_cast<std::size_t>(m_pDocument->m_nSamples)}, Rate(),
                           m_spectrum);
        m_scope.m_pSpectrum = &m_spectrum;
    } else {
        m_scope.m_pSpectrum = nullptr;
    }
    SaveSettings();
    UpdateLabels();
    m_scope.update();
}

// Around the mouse when it is over the display (as the wheel), else the middle.
void CTramikView::OnZoom(double factor)
{
    const QPoint mouse = m_scope.mapFromGlobal(QCursor::pos()) - QPoint(1, 1);  // inside the border
    const bool over = m_scope.ClientRect().contains(mouse);
    m_scope.ZoomAround(over ? mouse.x() : m_scope.m_width / 2, factor);
    UpdateLabels();
    m_scope.update();
}

void CTramikView::OnZoomReset()
{
    m_scope.ResetView();
    UpdateLabels();
    m_scope.update();
}

void CTramikView::LoadSettings()
{
    const QSettings s = program_settings();
    m_triggerSettings.on = s.value(QString::fromLatin1(kTriggerOn), false).toBool();
    const int mode = s.value(QString::fromLatin1(kTriggerMode), 0).toInt();
    m_triggerSettings.mode = mode == 1 ? scope::TriggerMode::normal
                             : mode == 2 ? scope::TriggerMode::single
                                         : scope::TriggerMode::automatic;
    m_triggerSettings.slope = s.value(QString::fromLatin1(kTriggerSlope), 0).toInt() == 1 ? scope::Slope::falling
                                                                                       : scope::Slope::rising;
    m_triggerSettings.level = std::clamp(s.value(QString::fromLatin1(kTriggerLevel), 0).toInt(), INT16_MIN, INT16_MAX);
    const double volts = s.value(QString::fromLatin1(kFullScale), 0.0).toDouble();
    if (volts > 0) m_fullScale = volts;
    m_showMeasurements = s.value(QString::fromLatin1(kShowMeasurements), false).toBool();
    m_scope.m_cursorsOn = s.value(QString::fromLatin1(kShowCursors), false).toBool();
    m_showSpectrum = s.value(QString::fromLatin1(kShowSpectrum), false).toBool();
    if (m_showSpectrum) m_scope.m_pSpectrum = &m_spectrum;
    RemakeTrigger();
}

void CTramikView::SaveSettings() const
{
    QSettings s = program_settings();
    s.setValue(QString::fromLatin1(kTriggerOn), m_triggerSettings.on);
    const int mode = m_triggerSettings.mode == scope::TriggerMode::normal   ? 1
                     : m_triggerSettings.mode == scope::TriggerMode::single ? 2
                                                                           : 0;
    s.setValue(QString::fromLatin1(kTriggerMode), mode);
    s.setValue(QString::fromLatin1(kTriggerSlope), m_triggerSettings.slope == scope::Slope::falling ? 1 : 0);
    s.setValue(QString::fromLatin1(kTriggerLevel), m_triggerSettings.level);
    s.setValue(QString::fromLatin1(kFullScale), m_fullScale.value_or(0.0));
    s.setValue(QString::fromLatin1(kShowMeasurements), m_showMeasurements);
    s.setValue(QString::fromLatin1(kShowCursors), m_scope.m_cursorsOn);
    s.setValue(QString::fromLatin1(kShowSpectrum), m_showSpectrum);
}
