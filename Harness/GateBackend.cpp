// The gate run's real parts: the façade's diagnostic streamers and the
// range server over the leader.

#include "Harness/GateHarness.h"

#include "Bridge/KNStreamBridge.h"
#include "Bridge/KNTorrentBridge.h"
#include "Harness/VLCLogCapture.h"
#include "Core/RangeSource/KNGateStreamReads.h"
#include "Streaming/RangeServer/RangeServer.h"
#include "Core/RangeSource/TorrentRangeSource.h"

#include <vlc/vlc.h>

namespace {

// Adapts an engine streamer to the interface the gate run works with. Ownership is shared, so byte
// sources made from it can outlive this wrapper. Most calls pass straight through; pinning,
// following and shutdown add rules of their own.
class FacadeStreamer final : public GateStreamer {
public:
    explicit FacadeStreamer(std::shared_ptr<KNGateStreamer> streamer) : m_streamer(std::move(streamer)) {}

    std::int64_t totalSize() override { return m_streamer->totalSize(); }
    std::string statsJSON() override { return m_streamer->statsJSON(); }
    bool isResidentAtOffset(std::int64_t offset) override { return m_streamer->isResidentAtOffset(offset); }
    bool wasEvictedAtOffset(std::int64_t offset) override { return m_streamer->wasEvictedAtOffset(offset); }
    std::vector<std::int64_t> finishOrder() override { return m_streamer->finishOrder(); }
    std::int64_t pinResidentPieces(std::int64_t count) override
    {
        // A count below 1 pins nothing and does not reach the engine; a larger one is capped at
        // the 32-bit maximum, so 5000000000 is passed on as 2147483647.
        return count < 1 ? 0 : m_streamer->pinResidentPieces(std::min<std::int64_t>(count, INT32_MAX));
    }
    void releasePinnedPieces() override { m_streamer->releasePinnedPieces(); }
    void setCachePressureObserver(std::function<void(const KNCachePressure&)> observer) override
    {
        m_streamer->setCachePressureObserver(std::move(observer));
    }
    // The engine needs the leader's own streamer, which only another FacadeStreamer can supply.
    // With a leader of a different kind the call returns without effect.
    void followLeader(std::shared_ptr<GateStreamer> leader, std::int64_t lagBytes) override
    {
        auto* facade = dynamic_cast<FacadeStreamer*>(leader.get());
        if (!facade)
            return;
        m_leader = std::move(leader); // read by the follower until shutdown() returns
        // `facade` is still valid after the move above, because m_leader now owns the object it
        // points to.
        m_streamer->followLeader(*facade->m_streamer, lagBytes);
    }
    std::shared_ptr<RangeByteSource> byteSource() override
    {
        // Each call builds a new source, but all of them read through the same streamer.
        return std::make_shared<TorrentRangeSource>(std::make_shared<KNGateStreamReads>(m_streamer));
    }
    void shutdown() override
    {
        // The follower has to stop before the reference goes: dropping m_leader first could
        // destroy the leader while it is still being read.
        m_streamer->shutdown();
        m_leader.reset();
    }

    const std::shared_ptr<KNGateStreamer>& streamer() const { return m_streamer; }

private:
    std::shared_ptr<KNGateStreamer> m_streamer;
    std::shared_ptr<GateStreamer> m_leader;
};

// Presents a range server that is already running as the gate run's server, sharing its ownership.
class LoopbackServer final : public GateServer {
public:
    explicit LoopbackServer(std::shared_ptr<RangeServer> server) : m_server(std::move(server)) {}
    std::string url() override { return m_server->url(); }
    nlohmann::json requestLog() override { return m_server->requestLog(); }
    void stop() override { m_server->stop(); }

private:
    std::shared_ptr<RangeServer> m_server;
};

} // namespace

// Gives a streamer that was started elsewhere the same wrapper that startStreamer below produces,
// so it can also act as a leader in followLeader.
std::shared_ptr<GateStreamer> GateHarness::facadeStreamer(std::shared_ptr<KNGateStreamer> streamer)
{
    return std::make_shared<FacadeStreamer>(std::move(streamer));
}

// Fills in the real engine, server and version texts for a gate run. The two start functions
// report failure differently: startStreamer returns null and fills `error`, while startServer lets
// the exception through.
GateHarness::Dependencies GateHarness::applicationDependencies()
{
    Dependencies dependencies;
    dependencies.startStreamer = [](const StreamerRequest& request, std::string& error) -> std::shared_ptr<GateStreamer> {
        KNError failure;
        auto streamer = KNGateStreamer::streamerWithLabel(
            request.label, request.torrentPath, request.saveDir, -1, request.verifyFile, request.samplesCSV,
            request.eventsLog, request.peerPorts, request.listenPort, request.budgetBytes, request.aheadPieces,
            request.behindPieces, &failure);
        if (!streamer) {
            error = failure.description;
            return nullptr;
        }
        return std::make_shared<FacadeStreamer>(std::move(streamer));
    };
    dependencies.startServer = [](const ServerRequest& request) -> std::shared_ptr<GateServer> {
        RangeServer::Configuration configuration;
        configuration.maxConnections = 4;
        configuration.chunkSize = 262144;
        configuration.maxHeaderBytes = 16384;
        configuration.contentType = request.contentType;
        configuration.headerTimeout = 10.0;
        configuration.requestLogLimit = 10000;
        // The request is const, so the source is copied as a shared reference and the caller keeps
        // its own.
        auto server = RangeServer::create(request.source, configuration);
        // Starting before wrapping means the caller never receives a LoopbackServer whose server
        // failed to start.
        server->start(); // throws
        return std::make_shared<LoopbackServer>(std::move(server));
    };
    dependencies.libVLCVersion = libvlc_get_version();
    dependencies.libtorrentVersion = KNTorrentBridge::libtorrentVersion();
    dependencies.installLogCapture = &VLCLogCapture::install;
    return dependencies;
}
