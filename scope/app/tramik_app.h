// The application: brings the board up before any window exists, then builds
// the single-document window; resets the board when the run ends.
#pragma once

#include <memory>

#include <QApplication>
#include <QByteArray>
#include <QString>

#include "recent_files.h"

class CMainFrame;
class CTramikDoc;
class CommandMap;

class CTramikApp : public QApplication {
public:
    CTramikApp(int &argc, char **argv);
    ~CTramikApp() override;

    // The file named on the command line, if any.
    QString m_fileToOpen;
    // Where the scope image was found; empty: KBXTRM.KBX as the library finds it.
    QByteArray m_scopeImage;

    // Start-up; false ends the program (ExitInstance still runs).
    bool InitInstance();
    // Destroys the window, resets the board, keeps the recent files.
    int ExitInstance();

    // The window part of InitInstance, after the board is up.
    bool CreateMainWindow();

    CMainFrame *m_pMainWnd = nullptr;
    CTramikDoc *GetDocument() const { return m_doc.get(); }
    const RecentFileList &RecentFiles() const { return m_recentFiles; }

    void RegisterCommands(CommandMap &map);

    void OnAppAbout();
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void OnOpenRecentFile(int index);
    void OnAppExit();
    // Opens (by name only: nothing is read) and lists the file; false after the message.
    bool OpenDocumentFile(const QString &path);
    // Saves the buffer to `path`, names the document after it; false after the message.
    bool DoSave(const QString &path);

private:
    void DocumentRenamed();

    std::unique_ptr<CTramikDoc> m_doc;
    RecentFileList m_recentFiles;
    bool m_exited = false;
};

