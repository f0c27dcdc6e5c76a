// tramik: the scope window program.
#include <clocale>
#include <cstdio>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "resources.h"
#include "signal_quit.h"
#include "tramik_app.h"
#include "ui_messages.h"
#include "kbx/image_search.h"
#include "kbx/session.h"
#include "kbx/user_files.h"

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

// The command line, the same for the early look and the run.
struct CommandLine {
    QCommandLineParser parser;
    QCommandLineOption board{QStringLiteral("board"), QString::fromLatin1(kbx::BoardOption::help()),
                             QStringLiteral("spec")};
    QCommandLineOption help{QStringLiteral("help")};
    QCommandLineOption version{QStringLiteral("version")};

    CommandLine()
    {
        parser.addOption(board);
        help = parser.addHelpOption();
        version = parser.addVersionOption();
        parser.setApplicationDescription(QStringLiteral("tramik - the signal scope of the KBX DSP board\n\n") +
                                         QString::fromLocal8Bit(kbx::image_search_help().c_str()));
        parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("document to open"),
                                     QStringLiteral("[file]"));
    }
};

// --help and --version answer before the window toolkit starts: without a
// display it would abort the program. -1: neither was asked for.
int answer_early(int argc, char **argv)
{
    bool asked = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        asked = asked || a == "-h" || a == "-?" || a == "--help" || a == "--help-all" || a == "-v" || a == "--version";
    }
    if (!asked) return -1;
    const QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tramik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRAMIK_VERSION));
    CommandLine line;
    if (!line.parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "tramik: %s\n", qPrintable(line.parser.errorText()));
        return 2;
    }
    if (line.parser.isSet(line.version)) {
        std::printf("tramik %s\n", TRAMIK_VERSION);
        return 0;
    }
    if (line.parser.isSet(line.help)) {
        std::fputs(qPrintable(line.parser.helpText()), stdout);
        return 0;
    }
    if (line.parser.isSet(QStringLiteral("help-all")))
        line.parser.process(core);  // prints the toolkit's too, and exits
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (const int early = answer_early(argc, argv); early >= 0) return early;
    CTramikApp app(argc, argv);  // takes the toolkit's own options (-platform ...) out first
    // Qt adopts the user's locale; numbers in texts and settings stay in one form under every locale.
    std::setlocale(LC_NUMERIC, "C");
    ExitGuard exitGuard(app);  // the session's stop resets the board on every way out

    CommandLine line;
    QCommandLineParser &parser = line.parser;
    const QCommandLineOption &boardOption = line.board;
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "tramik: %s\n", qPrintable(parser.errorText()));
        return exitGuard.finish(2);
    }

    std::string spec = "sim";
    if (parser.isSet(boardOption))
        spec = parser.value(boardOption).toStdString();
    else
        std::fprintf(stderr, "%s\n", res::kUsingSimBoard);
    std::string error;
    // the library's side file goes with the user's state, not into the folder
    // the window was started from (the home folder, from the desktop's menu)
    if (const std::string state = kbx::state_folder(error); !state.empty())
        app.BoardSession().keep_side_file_in(state);
    else
        std::fprintf(stderr, "tramik: %s; %s goes to the current folder\n", error.c_str(), KBX_SIDE_FILE);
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
