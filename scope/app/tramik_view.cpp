#include "tramik_view.h"

#include <QAction>
#include <QApplication>
#include <QTimerEvent>

#include "aic_setup_dlg.h"
#include "command_map.h"
#include "dialog_builder.h"
#include "main_frame.h"
#include "resources.h"
#include "tramik_doc.h"
#include "ui_messages.h"
#include "kbx/scope_core.h"

namespace {

constexpr int kTickMs = 50;
const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);

}  // namespace

CTramikView::CTramikView(CTramikDoc *doc, QWidget *parent)
    : QWidget(parent), m_runDialog([](CAicSetupDlg &dlg) { return dlg.DoModal(); }), m_pDocument(doc)
{
    OnCreate();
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

    m_timer.start(kTickMs, this);
}

QSize CTramikView::sizeHint() const
{
    return QSize(m_scope.geometry().right() + 3, m_freezeButton.geometry().bottom() + 9);
}

void CTramikView::OnInitialUpdate() { m_scope.m_pSamples = m_pDocument->m_pSamples.get(); }

void CTramikView::timerEvent(QTimerEvent *) { OnTimer(); }

void CTramikView::OnTimer()
{
    // Under an open failure box this tick would only fail again and stack a box.
    if (ui::status_report_showing()) return;
    if (Poll_Capture(m_pDocument->m_pSamples.get(), m_pDocument->m_nSamples) == 0) m_scope.Redraw();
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
    dlg.m_rateText = CAicSetupDlg::RateText(AIC_CFG.SampleRate());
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
}
