#pragma once

// The façade over the engine's metadata resolver: turns a magnet link into
// `.torrent` bytes. The application creates one per magnet link on a
// single-thread native worker lane, polls it and shuts it down. Engine side:
// plain C++, no Qt.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/KNBridgeSupport.h"
#include "Storage/thread_safety.h"
#include "Bridge/KNSwarmNetwork.h"
#include "Streaming/metadata_resolver.h"

// The result of one poll.
struct KNMetadataProgress {
    std::int64_t peerCount = 0;
    std::optional<std::vector<std::uint8_t>> torrentData;  // absent until the metadata arrived
};

// Thread: create and poll where blocking is allowed (guarded, code 7);
// shutdown from any thread, waiting for a poll in progress.
class KNMetadataResolver {
public:
    // Code 4 with the engine's text for a refused magnet link; exceptions
    // mapped with generic code 2.
    static std::shared_ptr<KNMetadataResolver> resolverWithMagnet(const std::optional<std::string>& magnet,
                                                                  const KNSwarmNetwork* network, KNError* error);
    static std::int64_t liveCount();

    ~KNMetadataResolver();
    KNMetadataResolver(const KNMetadataResolver&) = delete;
    KNMetadataResolver& operator=(const KNMetadataResolver&) = delete;

    // Code 8 "The resolver was stopped" after shutdown.
    std::optional<KNMetadataProgress> pollWithError(KNError* error);
    void shutdown();

private:
    explicit KNMetadataResolver(std::unique_ptr<kestrin::MetadataResolver> engine) : m_engine(std::move(engine)) {}

    kestrin::Mutex m_mutex;
    std::unique_ptr<kestrin::MetadataResolver> m_engine GUARDED_BY(m_mutex);  // empty after shutdown
};
