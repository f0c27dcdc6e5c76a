#include "signal_quit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <csignal>

namespace {

void (*handler_of(int signal_number))(int)
{
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

struct SignalCase {
    const char *name;
    int signal_number;
};

class SignalQuitTest : public ::testing::TestWithParam<SignalCase> {};

// A signal ends the running loops with 128 + its number instead of killing
// the process, so the program's way out still runs.
TEST_P(SignalQuitTest, EndsTheEventLoopsInsteadOfTheProcess)
{
    const int sig = GetParam().signal_number;
    const auto before = handler_of(sig);
    {
        SignalQuit quit(*qApp);
        ASSERT_TRUE(quit.ok());
        QEventLoop nested;  // stands for a modal dialog's loop
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [sig] { std::raise(sig); });
            nested.exec();
        });
        EXPECT_EQ(qApp->exec(), 128 + sig);
        EXPECT_FALSE(nested.isRunning());
    }
    EXPECT_EQ(handler_of(sig), before);  // given back when it goes
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalQuitTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(SignalQuit, LeavesAnIgnoredSignalIgnored)
{
    const auto before = std::signal(SIGHUP, SIG_IGN);
    {
        SignalQuit quit(*qApp);
        EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    }
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    std::signal(SIGHUP, before);
}

}  // namespace
