// The window's side of the session: it asks for polls and settings pushes
// and gets their replies back as signals on the window's thread, queued
// behind whatever the event loop is doing. Nothing here waits on the port.
#pragma once

#include <memory>

#include <QObject>

#include "kbx/session.h"

class CSessionClient : public QObject {
    Q_OBJECT

public:
    explicit CSessionClient(kbx::session::Session &session, QObject *parent = nullptr);
    ~CSessionClient() override;  // no reply reaches it afterwards

    kbx::session::Session &Session() const { return m_session; }

    // One poll of the scope program's mailbox: Polled follows. While one is
    // asked for and not answered, Polling() is true.
    void Poll();
    bool Polling() const { return m_polling; }
    // The settings go to the board: Pushed follows; the session holds them at once.
    void PushSettings(const AIC_SETTINGS &settings);

signals:
    void Polled(const kbx::session::PollReply &reply);
    void Pushed(const kbx::session::Reply &reply);

private:
    struct Relay;
    kbx::session::Session &m_session;
    std::shared_ptr<Relay> m_relay;
    bool m_polling = false;
};
