#include "session_client.h"

#include <mutex>

// The worker's way back to the client: a reply is posted to the client while
// it lives, and dropped once it is gone. A reply already posted goes with the
// client's other pending events.
struct CSessionClient::Relay {
    std::mutex mutex;
    CSessionClient *client;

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

CSessionClient::CSessionClient(kbx::session::Session &session, QObject *parent)
    : QObject(parent),
      m_session(session),
      m_relay(std::make_shared<Relay>())
{
    m_relay->client = this;
}

CSessionClient::~CSessionClient()
{
    const std::lock_guard lock(m_relay->mutex);
    m_relay->client = nullptr;
}

void CSessionClient::Poll()
{
    m_polling = true;
    m_session.poll([relay = m_relay](kbx::session::PollReply reply) {
        relay->post([reply = std::move(reply)](CSessionClient *client) {
            client->m_polling = false;
            emit client->Polled(reply);
        });
    });
}

void CSessionClient::PushSettings(const AIC_SETTINGS &settings)
{
    m_session.push_settings(settings, [relay = m_relay](kbx::session::Reply reply) {
        relay->post([reply = std::move(reply)](CSessionClient *client) { emit client->Pushed(reply); });
    });
}
