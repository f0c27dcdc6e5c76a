// tramik's one owner of SIGINT, SIGTERM and SIGHUP: it ends the program's
// event loops, so that the normal way out runs also when the user interrupts
// the program or the session ends: the board is reset, the settings are saved
// and the ports are released. It holds the signals for as long as it lives and
// gives the earlier dispositions back when it goes.
#pragma once

#include <QObject>

class QCoreApplication;
class QSocketNotifier;

class SignalQuit : public QObject {
public:
    explicit SignalQuit(QCoreApplication &app);
    ~SignalQuit() override;
    SignalQuit(const SignalQuit &) = delete;
    SignalQuit &operator=(const SignalQuit &) = delete;

    bool ok() const { return m_notifier != nullptr; }

private:
    QSocketNotifier *m_notifier = nullptr;
};
