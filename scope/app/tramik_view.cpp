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
#include "program_settings.h"
#include "resources.h"
#include "session_client.h"
#include "tramik_doc.h"
#include "trigger_dlg.h"
#include "ui_messages.h"
#include "kbx/scope_core.h"

namespace {

namespace scope = kbx::scope;

const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);
constexpr double kZoomStep = 1.25;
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

QString text(const std::string &s) { return QString::fromStdString(s); }

}  // namespace

CTramikView::CTramikView(CTramikDoc *doc, CSessionClient *client, QWidget *parent)
    : QWidget(parent),
      m_pDocument(doc),
      m_client(client),
      m_runDialog([](CAicSetupDlg &dlg) { return dlg.DoModal(); }),
      m_runTriggerDialog([](CTriggerDlg &dlg) { return dlg.DoModal(); }),
      m_askFullScale([this](double &volts) {
          bool ok = false;
          const double v = QInputDialog::getDouble(this, QStringLiteral("Full Scale"),
                                                   QStringLiteral("Volts of full scale (0: levels in codes):"), volts,
                                                   0, 1e6, 4, &ok);
          if (ok) volts = v;
          return ok;
      })
{
    if (m_client) {
        connect(m_client, &CSessionClient::Polled, this, &CTramikView::OnPolled);
        connect(m_client, &CSessionClient::Pushed, this, &CTramikView::OnPushed);
    }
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
        m_controller.SetTriggerLevel(level);
        ShowTriggerMarkers();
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
    const int rows = m_controller.ReadoutRows(m_scope.m_cursorsOn);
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

std::span<const int16_t> CTramikView::DocumentSamples() const
{
    return {m_pDocument->m_pSamples.get(), static_cast<std::size_t>(m_pDocument->m_nSamples)};
}

void CTramikView::OnInitialUpdate()
{
    m_scope.SetTrace(DocumentSamples());
    UpdateLabels();
}

void CTramikView::timerEvent(QTimerEvent *) { OnTimer(); }

void CTramikView::OnTimer()
{
    // Under an open failure box this tick would only fail again and stack a box.
    if (ui::status_report_showing()) return;
    // A slow port answers later than a tick: one poll at a time.
    if (!m_client || !m_scopeRunning || m_client->Polling()) return;
    m_client->Poll();
}

void CTramikView::OnPolled(const kbx::session::PollReply &reply)
{
    if (!reply.outcome.ok()) {
        ui::report_failure(reply.outcome);
        return;
    }
    // 0 redraws, as it always did; a buffer that comes after a freeze is not shown
    if (reply.result != 0 || !m_controller.Running()) return;
    if (reply.buffer)
        std::copy(reply.buffer->samples.begin(), reply.buffer->samples.end(), m_pDocument->m_pSamples.get());
    TakeBuffer();
}

void CTramikView::OnPushed(const kbx::session::Reply &reply)
{
    if (!reply.outcome.ok()) ui::report_failure(reply.outcome);
}

void CTramikView::PushSettings(const AIC_SETTINGS &settings)
{
    if (m_client) m_client->PushSettings(settings);
}

AIC_SETTINGS CTramikView::Settings() const { return m_client ? m_client->Session().settings() : aic::kDefaults; }

void CTramikView::TakeBuffer()
{
    const ScopeController::Shown shown = m_controller.Take(DocumentSamples(), Rate());
    m_scope.SetTrace(shown.trace);
    m_scope.m_triggerSample = shown.triggerSample;
    if (shown.freeze) OnFreeze();  // Single has shown its one buffer: it stays, in Freeze's red
    UpdateLabels();
    m_scope.Redraw();
}

void CTramikView::OnLoopback()
{
    AIC_SETTINGS settings = Settings();
    settings.SetLoopback(!settings.Loopback());
    PushSettings(settings);
}

void CTramikView::OnFreeze()
{
    if (m_controller.Running()) {
        m_timer.stop();
        m_freezeButton.setText(QString::fromLatin1(res::kSample));
        m_controller.Freeze();
        emit FreezeChanged(false);
        m_scope.m_traceColor = kRed;
        m_scope.Redraw();  // the last capture stays on screen, in red
    } else {
        m_timer.start(kTickMs, this);
        m_freezeButton.setText(QString::fromLatin1(res::kFreeze));
        m_scope.m_traceColor = kWhite;
        m_controller.Resume();  // Single arms again
        emit FreezeChanged(true);
        m_pDocument->ForgetFileInfo();  // the buffer is the board's again
        UpdateLabels();
    }
}

void CTramikView::OnAicSetup()
{
    const AIC_SETTINGS cfg = Settings();
    CAicSetupDlg dlg(nullptr);
    dlg.TA = cfg.TA;
    dlg.TB = cfg.TB;
    dlg.RA = cfg.RA;
    dlg.RB = cfg.RB;
    dlg.m_timerPeriod = cfg.TimerPeriod;
    dlg.m_synch = (cfg.Control & aic::kSynch) != 0;
    dlg.m_loopback = (cfg.Control & aic::kLoopback) != 0;
    dlg.m_auxIn = (cfg.Control & aic::kAuxIn) != 0;
    dlg.m_bandpass = (cfg.Control & aic::kBandpass) != 0;
    dlg.m_gainText = QString::asprintf(res::kGainFormat, cfg.Gain());
    if (m_runDialog(dlg) != QDialog::Accepted) return;

    AIC_SETTINGS settings = cfg;
    settings.TA = dlg.TA;
    settings.TB = dlg.TB;
    settings.RA = dlg.RA;
    settings.RB = dlg.RB;
    settings.TimerPeriod = dlg.m_timerPeriod;
    // the gain bits start cleared
    settings.Control = (dlg.m_synch ? aic::kSynch : 0) | (dlg.m_loopback ? aic::kLoopback : 0) |
                       (dlg.m_bandpass ? aic::kBandpass : 0) | (dlg.m_auxIn ? aic::kAuxIn : 0) | aic::kControlMark;
    const QChar first = dlg.m_gainText.isEmpty() ? QChar() : dlg.m_gainText.front();
    settings.SetGain(first == QLatin1Char('2') ? 2 : first == QLatin1Char('4') ? 4 : 1);
    PushSettings(settings);
}

void CTramikView::RegisterCommands(CommandMap &map)
{
    map.on(
        res::ID_SETUP_LOOPBACK, [this] { OnLoopback(); },
        [this](QAction &item) { item.setChecked(Settings().Loopback() == 1); });
    map.on(res::ID_VIEW_FREEZE, [this] { OnFreeze(); });
    map.on(res::ID_EDIT_AIC_SETUP, [this] { OnAicSetup(); });
    map.on(res::ID_SETUP_TRIGGER, [this] { OnTrigger(); });
    map.on(res::ID_SETUP_FULL_SCALE, [this] { OnFullScale(); });
    map.on(
        res::ID_VIEW_MEASUREMENTS, [this] { OnViewMeasurements(); },
        [this](QAction &item) { item.setChecked(m_controller.MeasurementsShown()); });
    map.on(
        res::ID_VIEW_CURSORS, [this] { OnViewCursors(); },
        [this](QAction &item) { item.setChecked(m_scope.m_cursorsOn); });
    map.on(
        res::ID_VIEW_SPECTRUM, [this] { OnViewSpectrum(); },
        [this](QAction &item) { item.setChecked(m_controller.SpectrumShown()); });
    map.on(res::ID_VIEW_ZOOM_IN, [this] { OnZoom(kZoomStep); });
    map.on(res::ID_VIEW_ZOOM_OUT, [this] { OnZoom(1 / kZoomStep); });
    map.on(res::ID_VIEW_ZOOM_RESET, [this] { OnZoomReset(); });
}

void CTramikView::ShowFrozen()
{
    if (m_controller.Running()) OnFreeze();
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

// An opened capture that told its rate is shown at that rate, not the board's.
double CTramikView::Rate() const
{
    if (m_pDocument->m_rate) return *m_pDocument->m_rate;
    return m_client ? m_client->Session().adc_rate() : scope::adc_rate(aic::kDefaults);
}

QString CTramikView::ScaleText() const { return text(m_controller.ScaleText(m_scope, Rate())); }

QString CTramikView::MeasurementText() const { return text(m_controller.MeasurementText()); }

QString CTramikView::CursorText() const
{
    return text(m_controller.CursorText(m_scope.m_cursorT, m_scope.m_cursorL, Rate()));
}

QString CTramikView::ReadoutText() const
{
    return text(m_controller.ReadoutText(m_scope.m_cursorsOn, m_scope.m_cursorT, m_scope.m_cursorL, Rate()));
}

void CTramikView::UpdateLabels()
{
    m_scaleLabel.setText(ScaleText());
    m_readout.setText(ReadoutText());
    if (ReadoutHeight() != m_laidOutReadout) Layout();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g Hz", Rate());
    emit RateChanged(QString::fromLatin1(rate));
}

void CTramikView::ShowTriggerMarkers()
{
    const TriggerSettings &t = m_controller.Trigger();
    m_scope.m_triggerLevel = t.on ? std::optional<int32_t>(t.level) : std::nullopt;
    if (!t.on) m_scope.m_triggerSample.reset();
}

void CTramikView::SetTrigger(const TriggerSettings &s)
{
    m_controller.SetTrigger(s);
    ShowTriggerMarkers();
    SaveSettings();
    m_scope.update();
}

void CTramikView::SetFullScale(std::optional<double> volts)
{
    m_controller.SetFullScale(volts);
    SaveSettings();
    UpdateLabels();
}

void CTramikView::OnTrigger()
{
    CTriggerDlg dlg(nullptr);
    const TriggerSettings &t = m_controller.Trigger();
    dlg.m_mode = trigger_choice(t);
    dlg.m_slope = t.slope == scope::Slope::rising ? CTriggerDlg::kRising : CTriggerDlg::kFalling;
    dlg.m_level = t.level;
    dlg.m_fullScale = m_controller.FullScale();
    if (m_runTriggerDialog(dlg) != QDialog::Accepted) return;
    TriggerSettings s = with_trigger_choice(t, dlg.m_mode);
    s.slope = dlg.m_slope == CTriggerDlg::kRising ? scope::Slope::rising : scope::Slope::falling;
    s.level = dlg.m_level;
    SetTrigger(s);
}

void CTramikView::OnFullScale()
{
    double volts = m_controller.FullScale().value_or(0);
    if (!m_askFullScale(volts)) return;
    SetFullScale(volts > 0 ? std::optional<double>(volts) : std::nullopt);
}

void CTramikView::OnViewMeasurements()
{
    m_controller.ShowMeasurements(!m_controller.MeasurementsShown(), DocumentSamples(), Rate());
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
    m_controller.ShowSpectrum(!m_controller.SpectrumShown(), DocumentSamples(), Rate());
    m_scope.m_pSpectrum = m_controller.SpectrumShown() ? &m_controller.LastSpectrum() : nullptr;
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
    TriggerSettings t;
    t.on = s.value(QString::fromLatin1(kTriggerOn), false).toBool();
    t.mode = stored_trigger_mode(s.value(QString::fromLatin1(kTriggerMode), 0).toInt());
    t.slope =
        s.value(QString::fromLatin1(kTriggerSlope), 0).toInt() == 1 ? scope::Slope::falling : scope::Slope::rising;
    t.level = s.value(QString::fromLatin1(kTriggerLevel), 0).toInt();
    m_controller.SetTrigger(t);
    const double volts = s.value(QString::fromLatin1(kFullScale), 0.0).toDouble();
    if (volts > 0) m_controller.SetFullScale(volts);
    m_controller.ShowMeasurements(s.value(QString::fromLatin1(kShowMeasurements), false).toBool(), DocumentSamples(),
                                  Rate());
    m_scope.m_cursorsOn = s.value(QString::fromLatin1(kShowCursors), false).toBool();
    m_controller.ShowSpectrum(s.value(QString::fromLatin1(kShowSpectrum), false).toBool(), DocumentSamples(), Rate());
    if (m_controller.SpectrumShown()) m_scope.m_pSpectrum = &m_controller.LastSpectrum();
    ShowTriggerMarkers();
}

void CTramikView::SaveSettings() const
{
    QSettings s = program_settings();
    const TriggerSettings &t = m_controller.Trigger();
    s.setValue(QString::fromLatin1(kTriggerOn), t.on);
    s.setValue(QString::fromLatin1(kTriggerMode), stored_trigger_number(t.mode));
    s.setValue(QString::fromLatin1(kTriggerSlope), t.slope == scope::Slope::falling ? 1 : 0);
    s.setValue(QString::fromLatin1(kTriggerLevel), t.level);
    s.setValue(QString::fromLatin1(kFullScale), m_controller.FullScale().value_or(0.0));
    s.setValue(QString::fromLatin1(kShowMeasurements), m_controller.MeasurementsShown());
    s.setValue(QString::fromLatin1(kShowCursors), m_scope.m_cursorsOn);
    s.setValue(QString::fromLatin1(kShowSpectrum), m_controller.SpectrumShown());
}
