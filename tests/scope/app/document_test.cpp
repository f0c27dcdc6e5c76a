#include "tramik_doc.h"

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include <QAction>
#include <QMenu>
#include <QSettings>

#include "main_frame.h"
#include "resources.h"
#include "tramik_app.h"
#include "app_fixture.h"

namespace {

using kbx::test::AppFixture;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

TEST(TramikDoc, StartsWithTwelveHundredZeroBytesAndSavesAsDecimalLines)
{
    CTramikDoc doc;
    EXPECT_EQ(doc.m_nSamples, 512);
    std::string zeros;
    for (int k = 0; k < 512; ++k) zeros += "0\n";
    EXPECT_EQ(doc.Serialize().toStdString(), zeros);

    doc.m_pSamples[0] = -32768;
    doc.m_pSamples[1] = 32767;
    doc.m_pSamples[511] = -1;
    const std::string text = doc.Serialize().toStdString();
    EXPECT_EQ(text.substr(0, 13), "-32768\n32767\n");
    EXPECT_EQ(text.substr(text.size() - 3), "-1\n");
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

class DocumentFileTest : public AppFixture {
protected:
    void TearDown() override
    {
        delete app().m_pMainWnd;  // no board here: nothing to reset
        app().m_pMainWnd = nullptr;
        AppFixture::TearDown();
    }
    static CTramikApp &app() { return *static_cast<CTramikApp *>(qApp); }
    CMainFrame &open_window()
    {
        app().m_fileToOpen.clear();
        EXPECT_TRUE(app().CreateMainWindow());
        return *app().m_pMainWnd;
    }
    std::string path(const char *name) { return (dir_.path() / name).string(); }
    QString qpath(const char *name) { return QString::fromStdString(path(name)); }
    QStringList recent_menu(CMainFrame &frame)
    {
        QStringList texts;
        for (int i = 0; i < res::kRecentFiles; ++i)
            if (QAction *a = frame.FindAction(res::ID_FILE_MRU_FILE1 + i))
                texts.append(a->text() + (a->isEnabled() ? "" : " (greyed)"));
        return texts;
    }
};

TEST_F(DocumentFileTest, SaveWritesTheBufferAndNamesTheWindowAfterTheFile)
{
    CMainFrame &frame = open_window();
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Untitled - tramik"));
    app().GetDocument()->m_pSamples[3] = -7;
    ASSERT_TRUE(app().DoSave(qpath("trace.txt")));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("trace.txt - tramik"));
    const std::string text = slurp(path("trace.txt"));
    EXPECT_EQ(text.size(), 512u * 2 + 1);
    EXPECT_EQ(text.substr(0, 9), "0\n0\n0\n-7\n");

    app().OnFileNew();
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Untitled - tramik"));
    EXPECT_EQ(app().GetDocument()->m_pSamples[3], -7);  // a new document keeps the buffer
}

TEST_F(DocumentFileTest, OpenChangesOnlyTheName)
{
    write_text(path("old.txt"), "5\n5\n5\n");
    CMainFrame &frame = open_window();
    app().GetDocument()->m_pSamples[0] = 99;
    ASSERT_TRUE(app().OpenDocumentFile(qpath("old.txt")));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("old.txt - tramik"));
    EXPECT_EQ(app().GetDocument()->m_pSamples[0], 99);
    EXPECT_EQ(slurp(path("old.txt")), "5\n5\n5\n");

    EXPECT_FALSE(app().OpenDocumentFile(qpath("missing.txt")));
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains(qpath("missing.txt")));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("old.txt - tramik"));
}

TEST_F(DocumentFileTest, FailedSaveSaysWhyAndLeavesTheOldFile)
{
    open_window();
    EXPECT_FALSE(app().DoSave(qpath("no-such-folder/trace.txt")));
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith(QStringLiteral("Cannot save ") + qpath("no-such-folder/trace.txt")));
    EXPECT_EQ(app().m_pMainWnd->windowTitle(), QStringLiteral("Untitled - tramik"));

    // A disk that fills up halfway through: the old contents must survive.
    write_text(path("keep.txt"), "old\n");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool saved = app().DoSave(qpath("keep.txt"));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(messages_.size(), 2);
    EXPECT_EQ(slurp(path("keep.txt")), "old\n");
}

TEST_F(DocumentFileTest, RecentFilesKeepFourNewestFirstInTheSettings)
{
    CMainFrame &frame = open_window();
    EXPECT_EQ(recent_menu(frame), QStringList{QStringLiteral("Recent File (greyed)")});

    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) ASSERT_TRUE(app().DoSave(qpath(name)));
    ASSERT_TRUE(app().OpenDocumentFile(qpath("c.txt")));  // already listed: moves to the front
    const QStringList expected{qpath("c.txt"), qpath("e.txt"), qpath("d.txt"), qpath("b.txt")};
    EXPECT_EQ(app().RecentFiles().Files(), expected);
    EXPECT_EQ(recent_menu(frame), (QStringList{"&1 c.txt", "&2 e.txt", "&3 d.txt", "&4 b.txt"}));

    QSettings settings(QString::fromLatin1(res::kSettingsOrganisation), QString::fromLatin1(res::kSettingsApplication));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(settings.value(QStringLiteral("Recent File List/File%1").arg(i + 1)).toString(), expected[i]);

    // the next start shows the same list
    delete app().m_pMainWnd;
    app().m_pMainWnd = nullptr;
    CMainFrame &again = open_window();
    EXPECT_EQ(recent_menu(again), (QStringList{"&1 c.txt", "&2 e.txt", "&3 d.txt", "&4 b.txt"}));
}

TEST_F(DocumentFileTest, ARecentFileThatIsGoneIsDroppedFromTheList)
{
    CMainFrame &frame = open_window();
    ASSERT_TRUE(app().DoSave(qpath("a.txt")));
    ASSERT_TRUE(app().DoSave(qpath("b.txt")));
    std::remove(path("a.txt").c_str());
    frame.FindAction(res::ID_FILE_MRU_FILE1 + 1)->trigger();
    EXPECT_EQ(messages_.size(), 1);
    EXPECT_EQ(app().RecentFiles().Files(), QStringList{qpath("b.txt")});
    EXPECT_EQ(recent_menu(frame), QStringList{"&1 b.txt"});
}

}  // namespace
