// The window on a board paced like a slow printer port, its event loop
// running for real: it goes on answering while the session's thread polls,
// touches no port itself, and File > Exit on a board that went dead in the
// middle of an exchange ends the traffic at once. The stall and the exit's
// time are measured and recorded, not asserted: the benchmark holds them to
// their figures; here only what cannot depend on the machine's speed is.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QAction>
#include <QEventLoop>
#include <QTimer>

#include "resources.h"
#include "session_client.h"
#include "board_app_fixture.h"

namespace {

using kbx::test::BoardAppFixture;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSlowCard = 20000;  // ns an access: a slow printer-port card

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class Responsive : public BoardAppFixture {};

TEST_F(Responsive, OnAPacedPortTheEventLoopRunsWhileThePollsDo)
{
    ASSERT_TRUE(start("clock=real,pace=" + std::to_string(kSlowCard)));
    CSessionClient &client = *app().Client();
    int buffers = 0;
    int looksWhilePolling = 0;
    Clock::duration worst{};
    Clock::time_point last = Clock::now();
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        worst = std::max(worst, now - last);
        last = now;
        looksWhilePolling += client.Polling();
    });
    QObject::connect(&client, &CSessionClient::Polled, &loop, [&](const kbx::session::PollReply &r) {
        if (r.buffer && ++buffers == 3) loop.quit();
    });
    look.start(1);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a bound, should the board never deliver
    loop.exec();

    EXPECT_EQ(buffers, 3) << "three buffers came through the session";
    EXPECT_GT(looksWhilePolling, 0) << "the event loop ran while a poll was on its way";
    RecordProperty("worst_stall_ms", std::to_string(ms(worst)));
    std::printf("worst event-loop stall while polling at %u ns an access: %.1f ms\n", kSlowCard, ms(worst));
}

TEST_F(Responsive, FileExitWhileAPollWaitsOnADeadBoardStopsTheTrafficAtOnce)
{
    // what the reset alone takes on the wire
    std::string error;
    const auto alone = kbx::sim::make_board("", error);
    kbx::session::Session measure;
    measure.attach(alone->io(), alone->base());
    (void)measure.reset();
    measure.stop(false);
    const uint64_t reset_accesses = alone->ticks();

    ASSERT_TRUE(start("clock=real,pace=" + std::to_string(kSlowCard)));
    unplug_after(2000, kSlowCard);  // inside the next buffer's read
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (unplugged() && app().Client()->Polling()) loop.quit();
    });
    look.start(1);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(unplugged());
    ASSERT_TRUE(app().Client()->Polling()) << "a poll waits on the dead line";

    const Clock::time_point asked = Clock::now();
    frame().FindAction(res::ID_APP_EXIT)->trigger();  // the window closes; the run's end follows
    const uint64_t before = accesses();
    app().ExitInstance();
    const Clock::duration took = Clock::now() - asked;
    // Left to itself the poll would make 100000 more accesses on the dead
    // line (MAX_WAIT) before it failed; the exit lets through only what the
    // worker did until the gate shut, then the reset.
    EXPECT_LE(accesses() - before, reset_accesses + 100);
    RecordProperty("exit_ms", std::to_string(ms(took)));
    std::printf("File > Exit with a poll waiting on a dead board: %.1f ms\n", ms(took));
}

}  // namespace
