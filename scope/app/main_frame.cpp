#include "main_frame.h"

#include <vector>

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>

#include "dialog_builder.h"
#include "program_settings.h"
#include "resources.h"
#include "tramik_app.h"
#include "tramik_view.h"

namespace {

QString res_text(int id) { return QString::fromLatin1(res::string_text(id)); }

// Kept across runs beside the recent files; without it the window takes the
// first version's size.
constexpr const char *kWindowSize = "Scope/WindowSize";

}  // namespace

CMainFrame::CMainFrame(CTramikDoc *doc, CTramikApp *app)
    : m_view(new CTramikView(doc, app ? app->Client() : nullptr, this))
{
    setCentralWidget(m_view);
    connect(m_view, &CTramikView::FreezeChanged, this, [this](bool running) {
        if (QAction *item = FindAction(res::ID_VIEW_FREEZE))
            item->setText(QString::fromLatin1(running ? res::kFreezeMenu : res::kSampleMenu));
    });
    connect(m_view, &CTramikView::RateChanged, this, &CMainFrame::SetRateText);
    setWindowIcon(app_icon());
    if (app) app->RegisterCommands(m_commands);
    m_commands.on(
        res::ID_VIEW_STATUS_BAR, [this] { OnViewStatusBar(); },
        [this](QAction &item) { item.setChecked(!statusBar()->isHidden()); });
    m_view->RegisterCommands(m_commands);
    OnCreate();
    BuildMenu();
    SetRecentFiles({});
    UpdateCommandUI();
    const QSize kept = program_settings().value(QString::fromLatin1(kWindowSize)).toSize();
    resize(kept.isValid() ? kept.expandedTo(minimumSizeHint()) : sizeHint());
}

void CMainFrame::closeEvent(QCloseEvent *e)
{
    program_settings().setValue(QString::fromLatin1(kWindowSize), size());
    QMainWindow::closeEvent(e);
}

void CMainFrame::OnCreate()
{
    QStatusBar *bar = statusBar();
    m_messagePane = new QLabel(res_text(res::AFX_IDS_IDLEMESSAGE), bar);
    bar->addWidget(m_messagePane, 1);
    m_ratePane = new QLabel(bar);
    m_ratePane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addPermanentWidget(m_ratePane);
    for (int id : {res::ID_INDICATOR_CAPS, res::ID_INDICATOR_NUM, res::ID_INDICATOR_SCRL}) {
        auto *pane = new QLabel(res_text(id), bar);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->addPermanentWidget(pane);
    }
}

QString CMainFrame::MessageText() const
{
    const QString prompt = statusBar()->currentMessage();
    return prompt.isEmpty() ? m_messagePane->text() : prompt;
}

QAction *CMainFrame::MakeAction(int id, const QString &text, bool checked, bool grayed)
{
    auto *action = new QAction(text, this);
    if (const char *prompt = res::string_text(id)) action->setStatusTip(QString::fromLatin1(prompt));
    QList<QKeySequence> keys;
    for (const res::Accelerator &a : res::accelerators())
        if (a.id == id) keys.append(QKeySequence(QString::fromLatin1(a.key), QKeySequence::PortableText));
    action->setShortcuts(keys);
    const CommandHandler *handler = m_commands.find(id);
    action->setCheckable(checked || (handler && handler->update));
    action->setChecked(checked);
    action->setEnabled(handler && !grayed);
    connect(action, &QAction::triggered, this, [this, id] { Run(id); });
    m_actions[id] = action;
    return action;
}

void CMainFrame::BuildMenu()
{
    std::vector<QMenu *> open;
    bool afterRecent = false;
    for (const res::MenuEntry &e : res::main_menu()) {
        switch (e.kind) {
        case res::MenuEntry::Popup: {
            const QString title = QString::fromLatin1(e.text);
            QMenu *menu = open.empty() ? menuBar()->addMenu(title) : open.back()->addMenu(title);
            connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandUI(); });
            if (!m_fileMenu) m_fileMenu = menu;
            open.push_back(menu);
            break;
        }
        case res::MenuEntry::Item:
            if (e.id == res::ID_FILE_MRU_FILE1) {
                afterRecent = true;  // filled by SetRecentFiles
                break;
            }
            open.back()->addAction(MakeAction(e.id, QString::fromLatin1(e.text), e.checked, e.grayed));
            break;
        case res::MenuEntry::Separator: {
            QAction *sep = open.back()->addSeparator();
            if (afterRecent) m_recentEnd = sep;
            afterRecent = false;
            break;
        }
        case res::MenuEntry::End: open.pop_back(); break;
        }
    }
    // Shortcuts without a menu item still belong to the window.
    for (const res::Accelerator &a : res::accelerators())
        if (!m_actions.count(a.id)) addAction(MakeAction(a.id, QString(), false, false));
}

QAction *CMainFrame::FindAction(int id) const
{
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::Run(int id)
{
    if (const CommandHandler *handler = m_commands.find(id); handler && handler->run) handler->run();
    UpdateCommandUI();
}

void CMainFrame::UpdateCommandUI()
{
    for (auto &[id, action] : m_actions)
        if (const CommandHandler *handler = m_commands.find(id); handler && handler->update) handler->update(*action);
}

void CMainFrame::SetRecentFiles(const QStringList &names)
{
    for (QAction *item : m_recentItems) {
        m_fileMenu->removeAction(item);
        for (auto it = m_actions.begin(); it != m_actions.end(); ++it)
            if (it->second == item) {
                m_actions.erase(it);
                break;
            }
        item->deleteLater();
    }
    m_recentItems.clear();
    if (names.isEmpty()) {
        QAction *placeholder =
            MakeAction(res::ID_FILE_MRU_FILE1, QString::fromLatin1(res::kRecentFilePlaceholder), false, true);
        m_recentItems.append(placeholder);
    } else {
        for (int i = 0; i < names.size() && i < res::kRecentFiles; ++i) {
            QString shown = names[i];
            shown.replace(QLatin1Char('&'), QLatin1String("&&"));
            m_recentItems.append(
                MakeAction(res::ID_FILE_MRU_FILE1 + i, QStringLiteral("&%1 %2").arg(i + 1).arg(shown), false, false));
        }
    }
    m_fileMenu->insertActions(m_recentEnd, m_recentItems);
}

void CMainFrame::OnUpdateFrameTitle(const QString &docTitle)
{
    setWindowTitle(docTitle + QStringLiteral(" - ") + res_text(res::AFX_IDS_APP_TITLE));
}

void CMainFrame::OnViewStatusBar() { statusBar()->setVisible(statusBar()->isHidden()); }

void CMainFrame::SetRateText(const QString &text)
{
    if (m_ratePane) m_ratePane->setText(text);  // the view speaks before the status bar is built
}

QString CMainFrame::RateText() const { return m_ratePane->text(); }
