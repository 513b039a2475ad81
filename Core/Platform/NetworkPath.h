#pragma once

// Network path updates for session recovery: whether the network can be
// used, and which interfaces carry it (a change of that set, say Wi-Fi to
// Ethernet, is a reason to reconnect).

#include "Core/Async/Stream.h"

#include <QNetworkInformation>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct NetworkPathState {
    bool isReachable = false;
    // Names of the available interfaces, sorted ascending, joined with ",".
    QString signature;

    friend bool operator==(const NetworkPathState&, const NetworkPathState&) = default;
};

class NetworkPathSource {
public:
    virtual ~NetworkPathSource() = default;
    // A new stream of path states: the current one first, then every
    // change. Dropping the stream stops watching. Unbounded buffer.
    virtual Async::Stream<NetworkPathState> updates() = 0;
};

struct NetworkInterfaceInfo {
    QString name;
    bool isUp = false;
    bool isRunning = false;
    bool isLoopback = false;
};

// What SystemNetworkPath watches; tests give their own.
class NetworkPathProbe : public QObject {
    Q_OBJECT
public:
    // Qt's reachability, or absent when no backend is available.
    virtual std::optional<QNetworkInformation::Reachability> reachability() = 0;
    virtual QList<NetworkInterfaceInfo> interfaces() = 0;

signals:
    // Something may have changed; the source reads both again.
    void changed();
};

// Reachable when Qt reports Online or Site; without a backend (or while it
// knows nothing) when some interface qualifies. The signature lists the up,
// running, non-loopback interfaces.
NetworkPathState networkPathState(std::optional<QNetworkInformation::Reachability> reachability,
                                  const QList<NetworkInterfaceInfo>& interfaces);

// QNetworkInformation plus QNetworkInterface, re-read on Qt's signals and on a
// slow poll (Qt 6.4 has no signal for interface changes).
// Thread: updates() and the stream's consumer on one thread with an event loop.
class SystemNetworkPath final : public NetworkPathSource {
public:
    using ProbeFactory = std::function<std::unique_ptr<NetworkPathProbe>()>;

    explicit SystemNetworkPath(ProbeFactory makeProbe = systemProbe,
                               std::chrono::milliseconds pollInterval = std::chrono::seconds(5));

    Async::Stream<NetworkPathState> updates() override;

    static std::unique_ptr<NetworkPathProbe> systemProbe();

private:
    ProbeFactory m_makeProbe;
    std::chrono::milliseconds m_pollInterval;
};
