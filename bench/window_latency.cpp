// How the window answers while the scope runs, on a simulated board paced
// like a real printer port: the event loop's largest stall, how long Ctrl+T
// takes to show the Trigger dialog, and, with a board that stops answering
// in the middle of an exchange, how long the File menu takes to open and
// File > Exit to end the run.
//   tramik_latency [SECONDS] [PACE_NS...]   (default 3 s; paces 0 and 20000)
// Prints one row per pace, then the dead-board row for the last pace.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "kbx/sim_board.h"
#include "kbxhost.h"
#include "main_frame.h"
#include "resources.h"
#include "tramik_app.h"
#include "tramik_view.h"
#include "trigger_dlg.h"
#include "ui_messages.h"
#include "kbx/scope_core.h"
#include "kbx/session.h"
#include "kbx/target.h"
#include "debug_panes.h"
#include "session_client.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The images in a scratch folder made current, the settings kept there too.
class Scratch {
public:
    Scratch()
        : dir_(std::filesystem::temp_directory_path() / ("tramik_latency_" + std::to_string(::getpid()))),
          old_(std::filesystem::current_path())
    {
        std::filesystem::create_directories(dir_);
        for (const char *image : {"V7X.KBX", "KBXTRM.KBX"})
            std::filesystem::copy_file(std::filesystem::path(KBX_IMAGES_DIR) / image, dir_ / image,
                                       std::filesystem::copy_options::overwrite_existing);
        std::filesystem::current_path(dir_);
        const QString settings = QString::fromStdString(dir_.string());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
    }
    ~Scratch()
    {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

private:
    std::filesystem::path dir_, old_;
};

// The largest gap between two firings of a 1 ms timer, less the 1 ms.
class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const Clock::time_point now = Clock::now();
            if (m_last != Clock::time_point{}) m_worst = std::max(m_worst, now - m_last - std::chrono::milliseconds(1));
            m_last = now;
        });
        m_timer.start(1);
    }
    double worst_ms() const { return ms(m_worst); }

private:
    QTimer m_timer;
    Clock::time_point m_last{};
    Clock::duration m_worst{};
};

// Waits for the Trigger dialog to show, notes when, and closes it.
class DialogWatch : public QObject {
public:
    Clock::time_point shown{};

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show) {
            if (auto *dlg = qobject_cast<QDialog *>(o); dlg && dynamic_cast<CTriggerDlg *>(dlg)) {
                shown = Clock::now();
                QTimer::singleShot(0, dlg, &QDialog::reject);
            }
        }
        return false;
    }
};

struct Row {
    double stall_ms = 0;
    std::vector<double> trigger_ms;
    int buffers = 0;
};

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

bool start(CTramikApp &app, const std::string &settings, std::unique_ptr<kbx::sim::Board> &board, kbx_port_io &io)
{
    std::string error;
    board = kbx::sim::make_board(settings, error);
    if (!board) {
        std::fprintf(stderr, "tramik_latency: %s\n", error.c_str());
        return false;
    }
    io = board->io();
    app.BoardSession().attach(io, board->base());
    app.m_fileToOpen.clear();
    return app.InitInstance();
}

// Posts `what` from a thread of its own every `period`, as input arrives
// from outside whatever the event loop is doing; `what` runs on the window's
// thread and gets the time of its post.
class Poster {
public:
    Poster(QObject *target, std::chrono::milliseconds first, std::chrono::milliseconds period, int times,
           std::function<void(Clock::time_point)> what)
        : m_thread([=, this] {
              std::this_thread::sleep_for(first);
              // a period that wanders, so that the posts fall on every phase of the ticks
              std::minstd_rand jitter(7);
              for (int i = 0; i < times && !m_stop; ++i) {
                  const Clock::time_point posted = Clock::now();
                  QMetaObject::invokeMethod(
                      target, [what, posted] { what(posted); }, Qt::QueuedConnection);
                  std::this_thread::sleep_for(period + std::chrono::milliseconds(jitter() % 97));
              }
          })
    {
    }
    ~Poster()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs the scope for `seconds`; every 200 ms a Ctrl+T goes in as a key press
// would, behind whatever the event loop has to do.
Row run_scope(CTramikApp &app, double seconds, uint32_t pace)
{
    Row row;
    std::unique_ptr<kbx::sim::Board> board;
    kbx_port_io io{};
    if (!start(app, "clock=real,pace=" + std::to_string(pace), board, io)) return row;
    CMainFrame &frame = *app.m_pMainWnd;
    DialogWatch watch;
    app.installEventFilter(&watch);
    QEventLoop loop;
    StallProbe stalls;
    {
        const int presses = static_cast<int>(seconds * 4) - 1;
        Poster poster(&frame, std::chrono::milliseconds(150), std::chrono::milliseconds(200), presses,
                      [&](Clock::time_point posted) {
                          watch.shown = {};
                          QApplication::setActiveWindow(&frame);  // a closed dialog hands activation back late
                          QTest::keyClick(&frame, Qt::Key_T, Qt::ControlModifier);
                          if (watch.shown != Clock::time_point{}) row.trigger_ms.push_back(ms(watch.shown - posted));
                      });
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    app.removeEventFilter(&watch);
    row.stall_ms = stalls.worst_ms();
    app.ExitInstance();
    return row;
}

// A board whose kernel stops answering after `words` words, a few buffers
// after the start: the File menu asked for once the exchange has begun to
// fail, and File > Exit taken as soon as it shows.
struct DeadRow {
    double menu_ms = -1;
    double exit_ms = -1;
};

DeadRow run_dead(CTramikApp &app, uint32_t pace, uint64_t words)
{
    DeadRow row;
    std::unique_ptr<kbx::sim::Board> board;
    kbx_port_io io{};
    if (!start(app, "clock=real,pace=" + std::to_string(pace) + ",stop-after=" + std::to_string(words), board, io))
        return row;
    CMainFrame &frame = *app.m_pMainWnd;
    QMenu *file = frame.menuBar()->actions().front()->menu();
    QEventLoop loop;
    Clock::time_point asked{};
    QObject::connect(file, &QMenu::aboutToShow, &loop, [&] {
        row.menu_ms = ms(Clock::now() - asked);
        QTimer::singleShot(0, &frame, [&] {
            file->close();
            const Clock::time_point exit = Clock::now();
            frame.FindAction(res::ID_APP_EXIT)->trigger();
            app.ExitInstance();
            row.exit_ms = ms(Clock::now() - exit);
            loop.quit();
        });
    });
    {
        Poster poster(&frame, std::chrono::milliseconds(1000), std::chrono::milliseconds(0), 1,
                      [&](Clock::time_point posted) {
                          asked = posted;
                          file->popup(QPoint(0, 0));
                      });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (row.exit_ms < 0) app.ExitInstance();
    return row;
}

// The scope's trace with the watch of 32 words of its mailbox and sample
// buffer and the memory graph of the buffer going at once, as fast as each
// asks: their rates, the scope's, and the event loop's stall.
struct DebugRow {
    double watch_rounds = 0, graph_reads = 0, scope_buffers = 0, stall_ms = 0;
};

DebugRow run_debug(CTramikApp &app, double seconds, uint32_t pace)
{
    DebugRow row;
    std::unique_ptr<kbx::sim::Board> board;
    kbx_port_io io{};
    if (!start(app, "clock=real,pace=" + std::to_string(pace), board, io)) return row;
    CMainFrame &frame = *app.m_pMainWnd;
    // the scope program's own symbols, for the panes
    (void)app.BoardSession().load("KBXTRM.KBX", TASK_SYMBOLS);
    const kbx::session::SymbolsReply table = app.BoardSession().symbols();
    CWatchPane &watch = *frame.Watch();
    CGraphPane &graph = *frame.Graph();
    watch.SetSymbols(table.symbols);
    graph.SetSymbols(table.symbols);
    QString why;
    for (int i = 0; i < 32; ++i) (void)watch.AddItem(QStringLiteral("SAMPLES+%1:int16x2").arg(i * 8), why);
    (void)graph.SetBuffer(QStringLiteral("SAMPLES"), 256, kbx::target::Format::int16x2, why);
    watch.SetInterval(0);
    graph.SetInterval(0);
    watch.Start();
    graph.Start();
    int buffers = 0;
    QObject::connect(app.Client(), &CSessionClient::Polled, &frame,
                     [&](const kbx::session::PollReply &r) { buffers += r.buffer != nullptr; });
    StallProbe stalls;
    QEventLoop loop;
    const uint64_t rounds = watch.Watch()->rounds();
    const uint64_t reads = graph.Reads();
    const Clock::time_point started = Clock::now();
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    watch.Stop();
    graph.Stop();
    row.watch_rounds = static_cast<double>(watch.Watch()->rounds() - rounds) / elapsed;
    row.graph_reads = static_cast<double>(graph.Reads() - reads) / elapsed;
    row.scope_buffers = buffers / elapsed;
    row.stall_ms = stalls.worst_ms();
    app.ExitInstance();
    return row;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    CTramikApp app(argc, argv);
    double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    std::vector<uint32_t> paces;
    for (int i = 2; i < argc; ++i) paces.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    if (paces.empty()) paces = {0, 20000};
    const Scratch scratch;
    QStringList messages;
    ui::set_message_sink([&](QWidget *, const QString &text) { messages.append(text); });

    std::printf("%-10s %14s %18s %18s %8s\n", "pace ns", "worst stall ms", "Ctrl+T median ms", "Ctrl+T worst ms",
                "presses");
    for (uint32_t pace : paces) {
        const Row row = run_scope(app, seconds, pace);
        std::printf("%-10u %14.1f %18.1f %18.1f %8zu\n", pace, row.stall_ms, median(row.trigger_ms),
                    worst(row.trigger_ms), row.trigger_ms.size());
    }
    const DebugRow debug = run_debug(app, seconds, 1000);
    std::printf("pace 1000 with the scope running: watch of 32 words %.1f rounds/s, memory graph of 256 words %.1f "
                "reads/s, scope %.1f buffers/s, worst stall %.1f ms\n",
                debug.watch_rounds, debug.graph_reads, debug.scope_buffers, debug.stall_ms);
    const DeadRow dead = run_dead(app, paces.back(), 1200);
    std::printf("dead board at pace %u: File menu opened after %.1f ms, File > Exit done after %.1f ms (%lld failure "
                "messages)\n",
                paces.back(), dead.menu_ms, dead.exit_ms, static_cast<long long>(messages.size()));
    return 0;
}
