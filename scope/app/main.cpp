// tramik: the scope window program.
#include <clocale>
#include <cstdio>
#include <string>

#include <QCommandLineParser>

#include "resources.h"
#include "signal_quit.h"
#include "tramik_app.h"
#include "ui_messages.h"
#include "kbx/image_search.h"
#include "kbx/session.h"

namespace {

// Runs ExitInstance on every way out of main, so the board is reset also
// after a failed start or an early return.
class ExitGuard {
public:
    explicit ExitGuard(CTramikApp &app) : m_app(app) {}
    ~ExitGuard() { (void)finish(0); }
    int finish(int code)
    {
        if (m_done) return code;
        m_done = true;
        const int exitCode = m_app.ExitInstance();
        return code ? code : exitCode;
    }

private:
    CTramikApp &m_app;
    bool m_done = false;
};

}  // namespace

int main(int argc, char **argv)
{
    CTramikApp app(argc, argv);  // takes the toolkit's own options (-platform ...) out first
    // Qt adopts the user's locale; numbers in texts and settings stay in one form under every locale.
    std::setlocale(LC_NUMERIC, "C");
    ExitGuard exitGuard(app);  // the session's stop resets the board on every way out

    QCommandLineParser parser;
    const QCommandLineOption boardOption(QStringLiteral("board"), QString::fromLatin1(kbx::BoardOption::help()),
                                         QStringLiteral("spec"));
    parser.addOption(boardOption);
    const QCommandLineOption helpOption = parser.addHelpOption();
    parser.setApplicationDescription(QStringLiteral("tramik - the signal scope of the KBX DSP board\n\n") +
                                     QString::fromLocal8Bit(kbx::image_search_help().c_str()));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("document to open"), QStringLiteral("[file]"));
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "tramik: %s\n", qPrintable(parser.errorText()));
        return exitGuard.finish(2);
    }
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return exitGuard.finish(0);
    }

    std::string spec = "sim";
    if (parser.isSet(boardOption))
        spec = parser.value(boardOption).toStdString();
    else
        std::fprintf(stderr, "%s\n", res::kUsingSimBoard);
    std::string error;
    // a simulated board runs on real time
    if (app.BoardSession().open(spec, error) != kbx::BoardOption::Opened::ok) {
        std::fprintf(stderr, "tramik: %s\n", error.c_str());
        return exitGuard.finish(2);
    }

    SignalQuit signalQuit(app);  // Ctrl-C, kill or a closed session take the normal way out

    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty()) app.m_fileToOpen = files.front();
    // On a real port a stand-in image is refused before anything is booted;
    // a failed start has shown its message, and the exit code says so too.
    const bool started = app.InitInstance();
    if (!started) return exitGuard.finish(1);
    return exitGuard.finish(app.exec());
}
