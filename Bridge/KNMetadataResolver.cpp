/*
 * Wraps an engine metadata resolver in creation, polling and shutdown, with failures reported as
 * façade errors. Creation hands out and counts an object only after the engine has started.
 * Shutdown uncounts it and destroys the engine under the mutex that polling also holds, so the two
 * never overlap. From then on polls report a closed session.
 */
#include "Bridge/KNMetadataResolver.h"

std::shared_ptr<KNMetadataResolver> KNMetadataResolver::resolverWithMagnet(const std::optional<std::string>& magnet,
                                                                           const KNSwarmNetwork* network,
                                                                           KNError* error) {
    if (!KNRequireBlockingContext(error)) return nullptr;
    return KNWithExceptionMapping(KNTorrentErrorEngineFailure, error, [&]() -> std::shared_ptr<KNMetadataResolver> {
        kestrin::SwarmNetwork native;
        if (network != nullptr) {
            native = network->native();
        } else {
            // Without a network from the caller, the loopback restriction is switched off
            // explicitly.
            native.loopbackOnly = false;
        }
        auto engine = std::make_unique<kestrin::MetadataResolver>(std::move(native));
        std::string message;
        if (!engine->start(magnet.value_or(""), message)) {
            // The engine is still owned by the local pointer, so a refused link frees it on return
            // without touching the live count.
            KNStoreError(error, KNMakeError(KNTorrentErrorInvalidArgument, KNString(message)));
            return nullptr;
        }
        std::shared_ptr<KNMetadataResolver> resolver(new KNMetadataResolver(std::move(engine)));
        gLiveResolvers.fetch_add(1);
        return resolver;
    });
}

std::int64_t KNMetadataResolver::liveCount() {
    return gLiveResolvers.load();
}

KNMetadataResolver::~KNMetadataResolver() {
    shutdown();
}

std::optional<KNMetadataProgress> KNMetadataResolver::pollWithError(KNError* error) {
    if (!KNRequireBlockingContext(error)) return std::nullopt;
    return KNWithExceptionMapping(KNTorrentErrorEngineFailure, error, [&]() -> std::optional<KNMetadataProgress> {
        kestrin::MutexLock lock(m_mutex);
        if (!m_engine) {
            KNStoreError(error, KNMakeError(KNTorrentErrorSessionClosed, "The resolver was stopped"));
            return std::nullopt;
        }
        const kestrin::MetadataResolver::Status status = m_engine->poll();
        KNMetadataProgress progress;
        progress.peerCount = status.peers;
        if (status.hasTorrent) progress.torrentData.emplace(status.torrent.begin(), status.torrent.end());
        return progress;
    });
}

void KNMetadataResolver::shutdown() {
    kestrin::MutexLock lock(m_mutex);
    // Makes a repeated shutdown harmless: the destructor calls it again after an explicit one, and
    // the count must drop only once.
    if (!m_engine) return;
    gLiveResolvers.fetch_sub(1);
    m_engine.reset();
}
