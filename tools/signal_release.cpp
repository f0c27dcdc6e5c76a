#include "signal_release.h"

#include <cerrno>
#include <csignal>
#include <iterator>

#include "kbx/output_file.h"
#include "kbxhost.h"

namespace kbx::tool {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe calls only. The temporaries of the files being written
// go first: the library's (a conversion, DASMFILE.FIL) and this program's own
// (the captured buffers), so that a signal leaves no hidden debris.
extern "C" void release_and_end(int signal_number)
{
    const int saved = errno;
    kbx_remove_temporaries();
    kbx::remove_temporaries();
    kbx_parport_release_all();
    std::signal(signal_number, SIG_DFL);
    errno = saved;
    std::raise(signal_number);  // delivered on return, with the default disposition
}

}  // namespace

void release_ports_on_signals()
{
    struct sigaction action {};
    action.sa_handler = release_and_end;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kSignals) sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : kSignals) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;  // nohup stays nohup
        (void)sigaction(signal_number, &action, nullptr);  // without it the kernel still frees the ports at exit
    }
}

}  // namespace kbx::tool
