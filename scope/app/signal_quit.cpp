#include "signal_quit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int k_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(k_signals)];
bool g_taken[std::size(k_signals)] = {};
int g_pipe[2] = {-1, -1};  // the handler writes [0]; the event loop reads [1]

// Only async-signal-safe work here: one byte into the socket wakes the loop.
extern "C" void wake_event_loop(int signal_number)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal_number);
    (void)!write(g_pipe[0], &byte, 1);  // a full socket already holds a wake-up
    errno = saved;
}

}  // namespace

SignalQuit::SignalQuit(QCoreApplication &app)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;  // the signals keep their earlier dispositions
    }
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [&app] {
        char bytes[16];
        int signal_number = 0;
        for (ssize_t n; (n = read(g_pipe[1], bytes, sizeof bytes)) > 0;)
            signal_number = static_cast<unsigned char>(bytes[n - 1]);
        app.exit(128 + signal_number);  // every running loop ends, a modal dialog's too
    });

    struct sigaction action {};
    action.sa_handler = wake_event_loop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(k_signals); ++i) {
        if (sigaction(k_signals[i], nullptr, &g_previous[i]) != 0) continue;
        if (g_previous[i].sa_handler == SIG_IGN) continue;  // nohup stays nohup
        g_taken[i] = sigaction(k_signals[i], &action, nullptr) == 0;
    }
}

SignalQuit::~SignalQuit()
{
    for (std::size_t i = 0; i < std::size(k_signals); ++i) {
        if (g_taken[i]) sigaction(k_signals[i], &g_previous[i], nullptr);
        g_taken[i] = false;
    }
    delete m_notifier;
    for (int &fd : g_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}
