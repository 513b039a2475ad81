#pragma once

// The application side of magnet resolution: the swarm options of the launch
// arguments, and the resolver that turns a magnet link into `.torrent` bytes
// by polling the façade's metadata resolver on a native worker lane of its
// own. The resolver has no time limit; the caller bounds the wait by
// cancelling.

#include "Bridge/KNBridgeSupport.h"
#include "Bridge/KNSwarmNetwork.h"
#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Core/TorrentInput.h"

#include <QByteArray>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Swarm options of a diagnostic run against a local swarm.
struct SwarmConfiguration {
    // Ports of loopback peers; absent when the option was not given. A
    // present value, even an empty one, confines the swarm to loopback.
    std::optional<std::vector<std::int64_t>> loopbackPeers;
    // Run the DHT on the loopback interface too.
    bool loopbackDHT = false;

    // Reads "--swarm-loopback-peers" (comma-separated ports, as the next
    // argument or joined with "=") and the flag "--swarm-loopback-dht" (only
    // with the first). Pure.
    static SwarmConfiguration fromArguments(const QStringList& arguments);

    // A new façade swarm record: loopback-only with these peers when
    // loopbackPeers is present, otherwise the default record. Never sets the
    // listen port or the magnet.
    std::shared_ptr<KNSwarmNetwork> bridge() const;

    friend bool operator==(const SwarmConfiguration&, const SwarmConfiguration&) = default;
};

// ---- The seam to the façade's metadata resolver (KNMetadataResolver).

// The result of one poll.
struct MetadataProgress {
    std::int64_t peerCount = 0;
    std::optional<QByteArray> torrentData;  // present once the metadata has arrived
};

// One façade resolver for one magnet link.
// Thread: poll and shutdown are called on the resolution's lane thread.
class MetadataResolverHandle {
public:
    virtual ~MetadataResolverHandle() = default;
    // Blocks. Nothing plus one stored error on failure (code 8 after shutdown).
    virtual std::optional<MetadataProgress> poll(KNError* error) = 0;
    // Blocks while the resolver's session is destroyed; a second call does nothing.
    virtual void shutdown() = 0;
};

// Creates façade resolvers.
// Thread: create is called on a lane thread; implementations are thread-safe.
class MetadataResolverFactory {
public:
    virtual ~MetadataResolverFactory() = default;
    // Blocks. Null plus one stored error on failure (code 4 for a magnet
    // link the engine refuses).
    virtual std::shared_ptr<MetadataResolverHandle> create(const std::string& magnet,
                                                           std::shared_ptr<KNSwarmNetwork> network,
                                                           KNError* error) = 0;
};

// ---- Resolving.

// What the opening workflow holds to turn a magnet link into `.torrent` bytes.
class MetadataResolving {
public:
    using PeersCallback = std::function<void(std::int64_t)>;

    virtual ~MetadataResolving() = default;
    // Returns the `.torrent` bytes; calls `peers` with the peer count after
    // every poll (from any thread). Throws KestrinError, or
    // Async::CancellationError once `cancellation` is cancelled.
    virtual QCoro::Task<QByteArray> resolve(MagnetLink magnet, PeersCallback peers,
                                            Async::Cancellation cancellation) = 0;
};

// The implementation over the engine. Each call runs on a one-thread lane
// labelled "metadata-" + 8 hex digits of a fresh UUID: the façade resolver is
// created, polled every `pollInterval` (plus the poll's own time) until the
// metadata arrives, and always shut down on that lane, which is then
// stopped, before the call returns or throws.
class NativeMetadataResolver final : public MetadataResolving {
public:
    static constexpr std::chrono::milliseconds defaultPollInterval{250};

    // `factory` makes the façade resolvers; `clock` times the pauses (the
    // system clock unless a test injects one). REQUIRES: clock outlives
    // every resolve.
    NativeMetadataResolver(SwarmConfiguration swarm, std::chrono::milliseconds pollInterval,
                           std::shared_ptr<MetadataResolverFactory> factory,
                           Async::Clock& clock = Async::Clock::system());

    const SwarmConfiguration& swarm() const { return m_swarm; }
    std::chrono::milliseconds pollInterval() const { return m_pollInterval; }

    // REQUIRES: awaited on a thread with an event loop. Without a factory it
    // throws KestrinError::internalFailure.
    QCoro::Task<QByteArray> resolve(MagnetLink magnet, PeersCallback peers,
                                    Async::Cancellation cancellation) override;

private:
    SwarmConfiguration m_swarm;
    std::chrono::milliseconds m_pollInterval;
    std::shared_ptr<MetadataResolverFactory> m_factory;
    Async::Clock* m_clock;
};
