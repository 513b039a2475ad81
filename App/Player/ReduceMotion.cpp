/*
 * Combines the desktop's animation setting, read and followed over D-Bus, with an optional forced
 * value. The initial reply and later change signals both pass through unwrap and end in
 * setSystemValue, while force sets the override. Both setters emit changed only when the combined
 * answer differs.
 */
#include "App/Player/ReduceMotion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kKey = QStringLiteral("enable-animations");

// The portal wraps the value in one or two variants.
QVariant unwrap(QVariant value)
{
    // The exact type check stops at the plain value, and the bound ends the loop after three
    // layers. A bool inside two variants takes two passes.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

ReduceMotion& ReduceMotion::shared()
{
    // Created on first use and not destroyed at exit, so static destruction order does not matter
    // to its users.
    static ReduceMotion* instance = [] {
        auto* motion = new ReduceMotion;
        motion->query();
        return motion;
    }();
    return *instance;
}

ReduceMotion::ReduceMotion() = default;

void ReduceMotion::force(std::optional<bool> reduced)
{
    // Compares the effective answer, not the stored one: forcing true while the system value is
    // already true emits nothing. Passing nullopt brings the system value back.
    const bool before = isReduced();
    m_forced = reduced;
    if (before != isReduced())
        emit changed();
}

void ReduceMotion::setSystemValue(bool reduced)
{
    const bool before = isReduced();
    m_system = reduced;
    if (before != isReduced())
        emit changed();
}

void ReduceMotion::query()
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribing before the read means a change made while the reply is under way is still heard.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    message << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // On an error m_system keeps its value, which is false unless something has set it.
        if (reply.isError())
            return;
        const QVariant value = unwrap(QVariant::fromValue(reply.value()));
        // The setting says animations are on, the property says motion is reduced, hence the
        // negation. Values that are not bool are ignored.
        if (value.metaType().id() == QMetaType::Bool)
            setSystemValue(!value.toBool());
    });
}

void ReduceMotion::settingChanged(const QString& space, const QString& key, const QDBusVariant& value)
{
    // The signal also reports other settings, so both namespace and key must match.
    if (space != kNamespace || key != kKey)
        return;
    const QVariant plain = unwrap(value.variant());
    if (plain.metaType().id() == QMetaType::Bool)
        setSystemValue(!plain.toBool());
}
