#include "tramik_app.h"

#include <QFileDialog>

#include "about_box.h"
#include "command_map.h"
#include "main_frame.h"
#include "resources.h"
#include "tramik_doc.h"
#include "tramik_view.h"
#include "ui_messages.h"
#include "kbx/scope_core.h"

CTramikApp::CTramikApp(int &argc, char **argv) : QApplication(argc, argv), m_recentFiles(res::kRecentFiles)
{
    setApplicationName(QString::fromLatin1(res::string_text(res::AFX_IDS_APP_TITLE)));
    ui::bind_status_reporter();
}

CTramikApp::~CTramikApp()
{
    delete m_pMainWnd;  // the window goes before the toolkit does
}

bool CTramikApp::InitInstance()
{
    m_exited = false;
    m_recentFiles = RecentFileList(res::kRecentFiles);  // read once the window is built
    if (!Start_Scope(m_scopeImage.constData())) return false;
    // Dialogs already have the toolkit's three-dimensional look: nothing to switch on.
    return CreateMainWindow();
}

bool CTramikApp::CreateMainWindow()
{
    setOrganizationName(QString::fromLatin1(res::kSettingsOrganisation));
    m_recentFiles.Load();

    delete m_pMainWnd;  // one window per run
    m_doc = std::make_unique<CTramikDoc>();
    m_pMainWnd = new CMainFrame(m_doc.get(), this);
    m_pMainWnd->SetRecentFiles(m_recentFiles.DisplayNames());

    if (m_fileToOpen.isEmpty()) {
        OnFileNew();
    } else if (!OpenDocumentFile(m_fileToOpen)) {
        delete m_pMainWnd;
        m_pMainWnd = nullptr;
        return false;
    }
    m_pMainWnd->show();
    m_pMainWnd->repaint();
    return true;
}

int CTramikApp::ExitInstance()
{
    if (m_exited) return 0;
    m_exited = true;
    delete m_pMainWnd;  // the view stops its timer
    m_pMainWnd = nullptr;
    (void)KBX_reset();  // status not looked at: there is nothing left to tell
    m_recentFiles.Save();
    return 0;
}

void CTramikApp::RegisterCommands(CommandMap &map)
{
    map.on(res::ID_APP_ABOUT, [this] { OnAppAbout(); });
    map.on(res::ID_FILE_NEW, [this] { OnFileNew(); });
    map.on(res::ID_FILE_OPEN, [this] { OnFileOpen(); });
    map.on(res::ID_FILE_SAVE, [this] { OnFileSave(); });
    map.on(res::ID_FILE_SAVE_AS, [this] { OnFileSaveAs(); });
    map.on(res::ID_APP_EXIT, [this] { OnAppExit(); });
    for (int i = 0; i < res::kRecentFiles; ++i) map.on(res::ID_FILE_MRU_FILE1 + i, [this, i] { OnOpenRecentFile(i); });
}

void CTramikApp::OnAppAbout()
{
    CAboutBox about(m_pMainWnd);
    about.exec();
}

// The document stays the same object: its buffer, and sampling into it, go on.
void CTramikApp::OnFileNew()
{
    m_doc->OnNewDocument();
    DocumentRenamed();
}

void CTramikApp::OnFileOpen()
{
    const QString path = QFileDialog::getOpenFileName(m_pMainWnd, QStringLiteral("Open"));
    if (!path.isEmpty()) OpenDocumentFile(path);
}

bool CTramikApp::OpenDocumentFile(const QString &path)
{
    QString why;
    if (!m_doc->OnOpenDocument(path, why)) {
        ui::show_message(m_pMainWnd, QString::fromLatin1(res::kCannotOpen).arg(path, why));
        return false;
    }
    m_recentFiles.Add(m_doc->GetPathName());
    DocumentRenamed();
    return true;
}

void CTramikApp::OnOpenRecentFile(int index)
{
    if (index >= m_recentFiles.Files().size()) return;
    const QString path = m_recentFiles.Files()[index];
    if (!OpenDocumentFile(path)) {
        m_recentFiles.Remove(index);  // it is gone: keep the list to what can be opened
        m_recentFiles.Save();
        if (m_pMainWnd) m_pMainWnd->SetRecentFiles(m_recentFiles.DisplayNames());
    }
}

void CTramikApp::OnFileSave()
{
    if (m_doc->GetPathName().isEmpty())
        OnFileSaveAs();
    else
        DoSave(m_doc->GetPathName());
}

void CTramikApp::OnFileSaveAs()
{
    const QString path = QFileDialog::getSaveFileName(m_pMainWnd, QStringLiteral("Save As"), m_doc->GetTitle());
    if (!path.isEmpty()) DoSave(path);
}

bool CTramikApp::DoSave(const QString &path)
{
    QString why;
    if (!m_doc->OnSaveDocument(path, why)) {
        ui::show_message(m_pMainWnd, QString::fromLatin1(res::kCannotSave).arg(path, why));
        return false;
    }
    m_doc->SetPathName(path);
    m_recentFiles.Add(m_doc->GetPathName());
    DocumentRenamed();
    return true;
}

void CTramikApp::OnAppExit()
{
    if (m_pMainWnd) m_pMainWnd->close();
}

void CTramikApp::DocumentRenamed()
{
    m_recentFiles.Save();
    if (!m_pMainWnd) return;
    m_pMainWnd->SetRecentFiles(m_recentFiles.DisplayNames());
    m_pMainWnd->OnUpdateFrameTitle(m_doc->GetTitle());
    m_pMainWnd->GetActiveView()->OnInitialUpdate();
}
