/*
 * Hands the session callbacks that hold the shared relay, not the client, so that a reply returns
 * as a signal queued on the client's thread.
 */
#include "session_client.h"

CSessionClient::CSessionClient(kbx::session::Session &session, QObject *parent)
    : QObject(parent),
      m_session(session),
      m_relay(std::make_shared<Relay>())
{
    m_relay->client = this;
}

CSessionClient::~CSessionClient()
{
    // A post already under way finishes first; a later one finds null and drops its reply.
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
