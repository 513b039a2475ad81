/*
 * Resolves a magnet link to torrent data by polling a native resolver until the metadata arrives.
 * resolve() passes copies of its settings to resolveOnLane, which creates a worker lane and then
 * creates, polls and shuts down the handle in jobs on that lane. Once a handle exists, close()
 * runs on success, failure and cancellation alike, and the lane is stopped on every path.
 * SwarmConfiguration reads the launch options and turns them into the network object given to the
 * factory.
 */
#include "Core/MetadataResolution.h"

#include "Core/Async/LaneJob.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/LaunchArguments.h"
#include "Core/NativeWorker.h"

#include <QUuid>

#include <limits>

namespace {

// A decimal integer with an optional sign, nothing else; no value when it
// does not fit 64 bits.
std::optional<std::int64_t> parseInteger(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const std::uint64_t digit = c.unicode() - u'0';
        // Tests before multiplying, because unsigned overflow would wrap unnoticed: the next value
        // fits exactly when magnitude is at most (max - digit) / 10.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The negative range reaches one further, so "-9223372036854775808" is accepted while the same
    // digits without the sign are not.
    const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return std::nullopt;
    // Subtracting in unsigned arithmetic avoids negating the smallest 64-bit integer, which would
    // overflow as a signed value.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

using Handle = std::shared_ptr<MetadataResolverHandle>;

// Polls until the metadata arrives; every poll runs on the lane.
QCoro::Task<QByteArray> pollUntilMetadata(Handle handle, std::shared_ptr<NativeWorker> lane,
                                          MetadataResolving::PeersCallback peers, Async::Cancellation cancellation,
                                          Async::Clock* clock, std::chrono::milliseconds interval) {
    // Jobs are named locals, never lambda expressions inside a co_await:
    // GCC 12 destroys such a closure twice, dropping one reference too many.
    const std::function<MetadataProgress(NativeCancellation&)> pollJob = [handle](NativeCancellation&) {
        KNError error;
        auto result = handle->poll(&error);
        if (!result) throw KestrinError::bridge(error);
        return std::move(*result);
    };
    for (;;) {
        cancellation.throwIfCancelled();
        MetadataProgress progress = co_await Async::run(lane, cancellation, pollJob);
        // Checked again because cancellation may arrive while the poll runs; the callback then
        // gets no further peer count.
        cancellation.throwIfCancelled();
        if (peers) peers(progress.peerCount);
        if (progress.torrentData) co_return std::move(*progress.torrentData);
        // The wait starts after a poll has finished, so polls of one resolution do not overlap,
        // and the first one runs without delay.
        co_await clock->sleep(interval, cancellation);
    }
}

// Shuts the façade resolver down on its lane, whatever became of the
// resolving task, then stops the lane.
QCoro::Task<void> close(Handle handle, std::shared_ptr<NativeWorker> lane) {
    const std::function<void(NativeCancellation&)> shutdownJob = [handle](NativeCancellation&) { handle->shutdown(); };
    try {
        // Uses a fresh cancellation instead of the caller's, so that a cancelled resolution still
        // gets its shutdown job.
        co_await Async::run(lane, Async::Cancellation(), shutdownJob);
    } catch (...) {
        // Nothing to report: the lane was stopped or the shutdown failed.
    }
    lane->stop();
}

QCoro::Task<QByteArray> resolveOnLane(MagnetLink magnet, MetadataResolving::PeersCallback peers,
                                      Async::Cancellation cancellation, SwarmConfiguration swarm,
                                      std::chrono::milliseconds interval,
                                      std::shared_ptr<MetadataResolverFactory> factory, Async::Clock* clock) {
    if (!factory) throw KestrinError::internalFailure("Metadata resolution is not available");

    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    auto lane = NativeWorker::create("metadata-" + suffix.toStdString(), 1, NativeQoS::userInitiated);
    std::shared_ptr<KNSwarmNetwork> network = swarm.bridge();
    if (cancellation.isCancelled()) {
        lane->stop();
        throw Async::CancellationError();
    }

    // Named locals, for the reason given in pollUntilMetadata.
    const std::string uri = magnet.uri.toStdString();
    std::function<Handle(NativeCancellation&)> createJob = [factory, uri, network](NativeCancellation&) {
        KNError error;
        Handle created = factory->create(uri, network, &error);
        if (!created) throw KestrinError::bridge(error);
        return created;
    };
    std::function<void(Handle)> discardCreated = [](Handle created) { created->shutdown(); };
    Handle handle;
    try {
        handle = co_await Async::run(lane, cancellation, createJob, discardCreated);
    } catch (...) {
        // No handle was obtained, so there is nothing for close() to shut down and only the lane
        // has to be stopped.
        lane->stop();
        throw;
    }

    // The failure is stored because co_await is not allowed inside a catch handler. It is rethrown
    // once close() has finished, so the caller learns of it only after the shutdown attempt.
    std::exception_ptr failure;
    QByteArray data;
    try {
        data = co_await pollUntilMetadata(handle, lane, std::move(peers), cancellation, clock, interval);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await close(handle, lane);
    if (failure) std::rethrow_exception(failure);
    co_return data;
}

}  // namespace

SwarmConfiguration SwarmConfiguration::fromArguments(const QStringList& arguments) {
    SwarmConfiguration configuration;
    const auto value = LaunchArguments::value(QStringLiteral("--swarm-loopback-peers"), arguments);
    // Without the peers option the whole configuration stays at its defaults, and
    // --swarm-loopback-dht alone has no effect.
    if (!value) return configuration;
    std::vector<std::int64_t> ports;
    for (const QString& part : value->split(u',', Qt::SkipEmptyParts)) {
        // Parts that are not integers are skipped without an error: "7001,x,,7002" gives 7001 and
        // 7002.
        if (auto port = parseInteger(part)) ports.push_back(*port);
    }
    configuration.loopbackPeers = std::move(ports);
    configuration.loopbackDHT = arguments.contains(QStringLiteral("--swarm-loopback-dht"));
    return configuration;
}

std::shared_ptr<KNSwarmNetwork> SwarmConfiguration::bridge() const {
    auto network = std::make_shared<KNSwarmNetwork>();
    // Tests whether a list is present, not whether it has entries: "--swarm-loopback-peers=" gives
    // an empty list and still restricts the network to loopback.
    if (loopbackPeers) {
        network->setLoopbackOnly(true);
        network->setLoopbackDHT(loopbackDHT);
        network->setPeerPorts(*loopbackPeers);
    }
    return network;
}

NativeMetadataResolver::NativeMetadataResolver(SwarmConfiguration swarm, std::chrono::milliseconds pollInterval,
                                               std::shared_ptr<MetadataResolverFactory> factory, Async::Clock& clock)
    : m_swarm(std::move(swarm)), m_pollInterval(pollInterval), m_factory(std::move(factory)), m_clock(&clock) {}

QCoro::Task<QByteArray> NativeMetadataResolver::resolve(MagnetLink magnet, PeersCallback peers,
                                                        Async::Cancellation cancellation) {
    // Everything the work needs is copied into the coroutine's frame, so the
    // resolver value may go away while a resolution runs.
    return resolveOnLane(std::move(magnet), std::move(peers), std::move(cancellation), m_swarm, m_pollInterval,
                         m_factory, m_clock);
}
