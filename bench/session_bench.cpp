// What the session costs a request: the mailbox's status word read directly
// on the caller's thread, and the same asked of the session and waited for.
// The difference is the way to the worker thread and back.
#include <benchmark/benchmark.h>

#include <string>

#include "kbx/session.h"
#include "kbx/sim_board.h"
#include "kbxhost.h"

namespace {

void BM_MailboxDirect(benchmark::State &state)
{
    std::string error;
    auto board = kbx::sim::make_board("state=kernel,clock=manual", error);
    kbx_port_io io = board->io();
    kbx_set_port_io(&io);
    for (auto _ : state) {
        uint32_t status = 0;
        benchmark::DoNotOptimize(read_capture_status(&status));
    }
    kbx_set_port_io(nullptr);
}
BENCHMARK(BM_MailboxDirect)->Unit(benchmark::kMicrosecond);

void BM_MailboxThroughTheSession(benchmark::State &state)
{
    std::string error;
    auto board = kbx::sim::make_board("state=kernel,clock=manual", error);
    kbx::session::Session session;
    session.attach(board->io(), board->base());
    for (auto _ : state) benchmark::DoNotOptimize(session.mailbox().status);
    session.stop(false);
}
BENCHMARK(BM_MailboxThroughTheSession)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
