// The frame: menu, shortcuts and status bar built from the resources, the
// view inside, and the recent-file items of the File menu.
#pragma once

#include <map>

#include <QList>
#include <QMainWindow>
#include <QStringList>

#include "command_map.h"

class CTramikApp;
class CTramikDoc;
class CTramikView;
class QAction;
class QLabel;
class QMenu;

class CMainFrame : public QMainWindow {
public:
    // `app` may be null (the tests build a frame alone): its commands are then disabled.
    CMainFrame(CTramikDoc *doc, CTramikApp *app);

    CTramikView *GetActiveView() const { return m_view; }
    QAction *FindAction(int id) const;
    // The text of the message pane: "Ready", or the prompt being shown.
    QString MessageText() const;

    // Sets check marks from their handlers, as before a menu opens.
    void UpdateCommandUI();
    // The recent-file items, by display name; an empty list shows the greyed placeholder.
    void SetRecentFiles(const QStringList &names);
    void OnUpdateFrameTitle(const QString &docTitle);
    void OnViewStatusBar();

    // The status bar's field of the ADC rate.
    void SetRateText(const QString &text);
    QString RateText() const;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void OnCreate();
    void BuildMenu();
    QAction *MakeAction(int id, const QString &text, bool checked, bool grayed);
    void Run(int id);

    CTramikView *m_view;
    CommandMap m_commands;
    std::map<int, QAction *> m_actions;
    QLabel *m_messagePane = nullptr;
    QLabel *m_ratePane = nullptr;
    QMenu *m_fileMenu = nullptr;
    QAction *m_recentEnd = nullptr;  // the separator after the recent files
    QList<QAction *> m_recentItems;
};
