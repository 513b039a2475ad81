/*
 * Turns Qt's network information into a stream of path states. Each call of updates() creates a
 * probe and a watcher that owns it; the watcher reads the probe once at the start, then on its
 * changed signal and on every timer tick. Each reading is reduced to a state by networkPathState,
 * and only a state that differs from the last one is yielded. The end of the stream deletes the
 * watcher and with it the probe.
 */
#include "Core/Platform/NetworkPath.h"

#include <QNetworkInterface>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

class QtNetworkProbe final : public NetworkPathProbe {
public:
    QtNetworkProbe()
    {
        // QNetworkInformation is one object for the process, so a backend that is already loaded
        // is reused. When loading fails, m_information stays null and reachability() answers
        // absent.
        if (QNetworkInformation::instance() || QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            m_information = QNetworkInformation::instance();
        if (m_information)
            connect(m_information, &QNetworkInformation::reachabilityChanged, this, &NetworkPathProbe::changed);
    }

    std::optional<QNetworkInformation::Reachability> reachability() override
    {
        if (!m_information)
            return std::nullopt;
        return m_information->reachability();
    }

    QList<NetworkInterfaceInfo> interfaces() override
    {
        QList<NetworkInterfaceInfo> result;
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
            const auto flags = interface.flags();
            result.append({interface.name(), flags.testFlag(QNetworkInterface::IsUp),
                           flags.testFlag(QNetworkInterface::IsRunning), flags.testFlag(QNetworkInterface::IsLoopBack)});
        }
        return result;
    }

private:
    QPointer<QNetworkInformation> m_information;
};

// Lives on the consumer's thread from updates() until the stream ends.
class PathWatcher final : public QObject {
public:
    PathWatcher(std::unique_ptr<NetworkPathProbe> probe, Async::Stream<NetworkPathState>::Continuation continuation,
                std::chrono::milliseconds pollInterval)
        : m_probe(std::move(probe)), m_continuation(std::move(continuation))
    {
        connect(m_probe.get(), &NetworkPathProbe::changed, this, &PathWatcher::read);
        connect(&m_poll, &QTimer::timeout, this, &PathWatcher::read);
        m_poll.start(pollInterval);
        // m_last is still empty here, so this first read yields the current state even if nothing
        // ever changes.
        read();
    }

private:
    void read()
    {
        const NetworkPathState state = networkPathState(m_probe->reachability(), m_probe->interfaces());
        if (m_last == state)
            return;
        m_last = state;
        m_continuation.yield(state);
    }

    std::unique_ptr<NetworkPathProbe> m_probe;
    Async::Stream<NetworkPathState>::Continuation m_continuation;
    QTimer m_poll;
    std::optional<NetworkPathState> m_last;
};

} // namespace

NetworkPathState networkPathState(std::optional<QNetworkInformation::Reachability> reachability,
                                  const QList<NetworkInterfaceInfo>& interfaces)
{
    QStringList names;
    for (const NetworkInterfaceInfo& interface : interfaces) {
        if (interface.isUp && interface.isRunning && !interface.isLoopback && !names.contains(interface.name))
            names.append(interface.name);
    }
    // With wlan0 and eth0 running and lo a loopback, the signature is "eth0,wlan0". Without the
    // sort, a mere change in enumeration order would look like a new path.
    std::sort(names.begin(), names.end());
    NetworkPathState state;
    state.signature = names.join(QLatin1Char(','));
    // A backend that knows the state wins over the interface list: Disconnected or Local is
    // unreachable even when names is not empty.
    if (!reachability || *reachability == QNetworkInformation::Reachability::Unknown)
        state.isReachable = !names.isEmpty();
    else
        state.isReachable = *reachability == QNetworkInformation::Reachability::Online
                || *reachability == QNetworkInformation::Reachability::Site;
    return state;
}

SystemNetworkPath::SystemNetworkPath(ProbeFactory makeProbe, std::chrono::milliseconds pollInterval)
    : m_makeProbe(std::move(makeProbe)), m_pollInterval(pollInterval)
{
}

std::unique_ptr<NetworkPathProbe> SystemNetworkPath::systemProbe()
{
    return std::make_unique<QtNetworkProbe>();
}

Async::Stream<NetworkPathState> SystemNetworkPath::updates()
{
    auto [stream, continuation] = Async::Stream<NetworkPathState>::create();
    QPointer<PathWatcher> watcher = new PathWatcher(m_makeProbe(), continuation, m_pollInterval);
    // The watcher has no parent, so this handler is what frees it. deleteLater waits for the event
    // loop, so a read() still on the stack can finish.
    continuation.setOnTermination([watcher] {
        if (watcher)
            watcher->deleteLater();
    });
    return std::move(stream);
}
