/*
 * Runs the application's start and exit against the simulated board, covering missing or malformed
 * program images, a normal start, and a capture named on the command line. Each case puts its
 * files in dir_ and sets up the board before InitInstance, which either leaves a main window or
 * returns false with one message. ExitInstance is a separate step that also has to work after a
 * failed start.
 */
#include <fstream>

#include <QApplication>
#include <QSettings>

#include "resources.h"
#include "tramik_doc.h"
#include "board_app_fixture.h"

namespace {

using kbx::test::BoardAppFixture;
namespace sim = kbx::sim;

// The top-level list includes hidden widgets, so this also finds a frame that was built but not
// shown, or that m_pMainWnd does not point to.
bool any_frame_exists()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (dynamic_cast<CMainFrame *>(w)) return true;
    return false;
}

class StartupTest : public BoardAppFixture {};

TEST_F(StartupTest, AFailedStartShowsOneMessageOpensNoWindowAndStillResetsTheBoard)
{
    const struct {
        const char *shows;
        bool kernel, scope;
        const char *text;  // the library's own, first in the message
    } rows[] = {
        {"no kernel file", false, false,
         "A copy of the V7X KBX communications kernel V7X.KBX needs to bein the current directory"},
        {"no scope program", true, false, "File not found"},
    };
    const QString recentKey = QStringLiteral("Recent File List/File1");
    const QString recentFile = QString::fromStdString((dir_.path() / "kept.txt").string());
    // The entry is written before the first run, so a failed start that saved an empty list on its
    // way out would be caught at the end of each row.
    QSettings(QString::fromLatin1(res::kSettingsOrganisation), QString::fromLatin1(res::kSettingsApplication))
        .setValue(recentKey, recentFile);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.shows);
        messages_.clear();
        // The rows share one folder, so the kernel file is removed first; copy_images then puts it
        // back where the row wants it.
        std::filesystem::remove(dir_.path() / "V7X.KBX");
        copy_images(r.kernel, r.scope);
        make_board("state=kernel,clock=manual");
        EXPECT_FALSE(app().InitInstance());
        ASSERT_EQ(messages_.size(), 1);
        EXPECT_TRUE(messages_[0].startsWith(QString::fromLatin1(r.text))) << messages_[0].toStdString();
        EXPECT_TRUE(messages_[0].contains(QStringLiteral(" is in none of the folders searched: ")))
            << "and where it was looked for: " << messages_[0].toStdString();
        EXPECT_EQ(app().m_pMainWnd, nullptr);
        EXPECT_FALSE(any_frame_exists());
        // A failed InitInstance leaves the board out of reset, which makes the check after
        // ExitInstance meaningful: the reset has to come from the exit.
        EXPECT_NE(board().state(), sim::BoardState::Reset);

        app().ExitInstance();
        EXPECT_TRUE(board_->state() == sim::BoardState::Reset || board_->state() == sim::BoardState::BootLoader)
            << sim::state_name(board_->state());
        // a run that never showed the list leaves it as it was
        EXPECT_EQ(
            QSettings(QString::fromLatin1(res::kSettingsOrganisation), QString::fromLatin1(res::kSettingsApplication))
                .value(recentKey)
                .toString()
                .toStdString(),
            recentFile.toStdString());
    }
}

TEST_F(StartupTest, AStartedScopeShowsTheWindowSamplingAndExitResetsTheBoard)
{
    ASSERT_TRUE(start());
    EXPECT_TRUE(messages_.isEmpty());
    EXPECT_EQ(board().state(), sim::BoardState::AppRunning);
    ASSERT_NE(app().m_pMainWnd, nullptr);
    EXPECT_TRUE(frame().isVisible());
    EXPECT_EQ(frame().windowTitle(), QStringLiteral("Untitled - tramik"));
    EXPECT_TRUE(view().TimerRunning());
    // The same address, not just equal values: without a trigger the view shows the document's own
    // buffer rather than a copy.
    EXPECT_EQ(view().ShownSamples().data(), app().GetDocument()->m_pSamples.get());

    app().ExitInstance();
    EXPECT_EQ(app().m_pMainWnd, nullptr);
    EXPECT_TRUE(board_->state() == sim::BoardState::Reset || board_->state() == sim::BoardState::BootLoader);
}

TEST_F(StartupTest, AFileOnTheCommandLineIsReadAndShownFrozen)
{
    copy_images(true, true);
    make_board("clock=manual");
    std::ofstream(dir_.path() / "saved.txt") << "7\n-3\n";
    // The name has to be set before InitInstance, which opens the file as part of the start. It is
    // a bare name, while the title and samples below show that the copy in dir_ was read.
    app().m_fileToOpen = QStringLiteral("saved.txt");
    ASSERT_TRUE(app().InitInstance());
    EXPECT_EQ(frame().windowTitle(), QStringLiteral("saved.txt - tramik"));
    const int16_t *samples = app().GetDocument()->m_pSamples.get();
    EXPECT_EQ(samples[0], 7);
    EXPECT_EQ(samples[1], -3);
    // The file holds two samples, and the place after them reads as zero.
    EXPECT_EQ(samples[2], 0);
    EXPECT_FALSE(view().TimerRunning());
    EXPECT_EQ(view().ShownSamples().data(), samples);
}

// As a file that cannot be read: the start ends after the message.
TEST_F(StartupTest, ANonCaptureOnTheCommandLineEndsTheStartNamingItsLine)
{
    copy_images(true, true);
    make_board("clock=manual");
    std::ofstream(dir_.path() / "notes.txt") << "12\nhello\n";
    app().m_fileToOpen = QStringLiteral("notes.txt");
    EXPECT_FALSE(app().InitInstance());
    EXPECT_EQ(app().m_pMainWnd, nullptr);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains(QStringLiteral("line 2: 'hello' is not a sample"))) << messages_[0].toStdString();
}

// The message box of a failed start gives the status text, and under it
// where the failure lies when the library says so.
TEST_F(StartupTest, AFailedStartSaysWhereUnderTheStatusText)
{
    copy_images(true, false);
    // A text file takes the place of the image that copy_images was told to leave out, so the
    // start fails on the file's format instead of on its absence.
    std::ofstream(dir_.path() / "KBXTRM.KBX") << "not an image\n";
    make_board("state=kernel,clock=manual");
    EXPECT_FALSE(app().InitInstance());
    ASSERT_EQ(messages_.size(), 1);
    // The whole message is compared: the library's status text, a blank line, then the file, the
    // line and the reason.
    EXPECT_EQ(messages_[0].toStdString(),
              std::string(Error_Strg(KBX3A_FORMAT_ERR)) +
                  "\n\nKBXTRM.KBX, line 1: not a text image (its first line begins with '>>>> KBX3A V7x')");
}

}  // namespace
