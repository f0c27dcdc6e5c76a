// The view: holds the display window and the Freeze button, runs the 50 ms
// sampling timer and carries the scope's commands.
#pragma once

#include <functional>

#include <QBasicTimer>
#include <QPushButton>
#include <QWidget>

#include "scope_wnd.h"

class CAicSetupDlg;
class CMainFrame;
class CTramikDoc;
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

    // Shows the setup dialog and returns how it closed; replaced by tests.
    std::function<int(CAicSetupDlg &)> m_runDialog;

    QSize sizeHint() const override;

protected:
    void timerEvent(QTimerEvent *e) override;

private:
    void OnCreate();
    void SetFreezeMenuText(const char *text);

    CTramikDoc *m_pDocument;
    QBasicTimer m_timer;  // timer 1
};
