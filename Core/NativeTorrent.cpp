#include "Core/NativeTorrent.h"

#include "Bridge/KNTorrentBridge.h"
#include "Core/Async/LaneJob.h"
#include "Streaming/Values/KestrinError.h"

#include <functional>
#include <span>

QCoro::Task<TorrentMetadata> NativeTorrent::parseMetadata(QByteArray data, std::shared_ptr<NativeWorker> lane,
                                                          Async::Cancellation cancellation) {
    // The job keeps its own (shared) copy of the bytes for as long as it
    // lives. It is a named local, never a lambda expression inside the
    // co_await: GCC 12 destroys such a closure twice.
    const std::function<TorrentMetadata(NativeCancellation&)> parseJob = [data](NativeCancellation&) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                  static_cast<std::size_t>(data.size()));
        KNError error;
        std::shared_ptr<KNTorrentMetadata> parsed = KNTorrentBridge::parseTorrentData(bytes, &error);
        if (!parsed) throw KestrinError::bridge(error);
        return TorrentMetadata::fromBridge(std::move(parsed));
    };
    co_return co_await Async::run(std::move(lane), std::move(cancellation), parseJob);
}
