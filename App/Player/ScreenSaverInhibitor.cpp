/*
 * Turns a wish to keep the display awake into Inhibit and UnInhibit calls on the session bus.
 * m_wanted holds the wish, m_pending marks an Inhibit without a reply, and m_cookie is what the
 * service granted. The reply handler compares the wish with the reply, because the wish may have
 * changed in between.
 */
#include "App/Player/ScreenSaverInhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

bool serviceAvailable()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    // An error reply gives false here, so it counts as no service.
    return bus.interface()->isServiceRegistered(ScreenSaverInhibitor::serviceName()).value();
}

void sendUnInhibit(std::uint32_t cookie)
{
    auto message = QDBusMessage::createMethodCall(ScreenSaverInhibitor::serviceName(), kPath, kInterface,
                                                  QStringLiteral("UnInhibit"));
    // The cookie must stay a 32-bit unsigned value, since D-Bus puts the argument's type into the
    // message signature.
    message << cookie;
    QDBusConnection::sessionBus().asyncCall(message);
}

} // namespace

QString ScreenSaverInhibitor::serviceName()
{
    return QStringLiteral("org.freedesktop.ScreenSaver");
}

ScreenSaverInhibitor::ScreenSaverInhibitor(QObject* parent) : QObject(parent) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    m_wanted = false;
    release();
}

void ScreenSaverInhibitor::setInhibited(bool inhibited)
{
    if (inhibited == m_wanted)
        return;
    m_wanted = inhibited;
    if (inhibited)
        request();
    else
        release();
}

void ScreenSaverInhibitor::request()
{
    // Going true, false, true before the reply sends one Inhibit: the third call finds m_pending
    // set, and the reply's cookie then serves the renewed wish.
    if (m_pending || m_cookie || !serviceAvailable())
        return;
    auto message = QDBusMessage::createMethodCall(serviceName(), kPath, kInterface, QStringLiteral("Inhibit"));
    message << QStringLiteral("Kestrin") << QStringLiteral("Playing a video");
    m_pending = true;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        // Cleared before the error check, so a failed call does not block later requests.
        m_pending = false;
        QDBusPendingReply<std::uint32_t> reply = *call;
        if (reply.isError())
            return;
        // With the wish withdrawn meanwhile, the new cookie is given back at once and not stored.
        if (m_wanted)
            m_cookie = reply.value();
        else
            sendUnInhibit(reply.value());
    });
}

void ScreenSaverInhibitor::release()
{
    // Without a cookie there is nothing to send; if an Inhibit is still pending, its reply handler
    // does the release.
    if (!m_cookie)
        return;
    sendUnInhibit(*m_cookie);
    m_cookie.reset();
}
