// The window's side of the session: it asks for polls and settings pushes
// and gets their replies back as signals on the window's thread, queued
// behind whatever the event loop is doing. Nothing here waits on the port.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QObject>
#include <QPointer>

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

    // Any other request: `request` makes it of the session, and `then` gets
    // the reply on the window's thread, unless `context` has gone by then.
    //   client.Ask<CpuReply>(this, [](Session &s, Done<CpuReply> d) { s.cpu(std::move(d)); },
    //                        [this](const CpuReply &r) { ... });
    template <class R, class Request> void Ask(QObject *context, Request request, std::function<void(const R &)> then)
    {
        request(m_session, [relay = m_relay, guard = QPointer<QObject>(context), then = std::move(then)](R reply) {
            relay->post([guard, then, reply = std::move(reply)](CSessionClient *) {
                if (guard) then(reply);
            });
        });
    }

signals:
    void Polled(const kbx::session::PollReply &reply);
    void Pushed(const kbx::session::Reply &reply);

private:
    // The worker's way back to the client: a reply is posted to the client
    // while it lives, and dropped once it is gone. A reply already posted
    // goes with the client's other pending events.
    struct Relay {
        std::mutex mutex;
        CSessionClient *client = nullptr;

        // `deliver` runs on the client's thread with the client.
        template <class F> void post(F deliver)
        {
            const std::lock_guard lock(mutex);
            if (!client) return;
            CSessionClient *to = client;
            QMetaObject::invokeMethod(
                to, [to, deliver = std::move(deliver)] { deliver(to); }, Qt::QueuedConnection);
        }
    };
    kbx::session::Session &m_session;
    std::shared_ptr<Relay> m_relay;
    bool m_polling = false;
};
