#include "Streaming/request_queue_ceiling.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {

// libtorrent sets the queue limit from the peer's "reqq" after the plugins
// have seen the extension handshake, so the limit is put back on each
// request sent, each block received and each tick; the queue is that limit.
class RequestQueueCeilingPeer final : public lt::peer_plugin {
public:
    explicit RequestQueueCeilingPeer(lt::peer_connection_handle handle) : connection(std::move(handle)) {}

    bool on_extension_handshake(const lt::bdecode_node& handshake) override {
        announced = announcedRequestQueue(handshake);
        apply();
        return true;  // false would remove this plugin from the peer
    }
    void sent_request(const lt::peer_request&) override { apply(); }
    bool on_piece(const lt::peer_request&, lt::span<char const>) override {
        if (const std::shared_ptr<lt::peer_connection> peer = connection.native_handle())
            deliveries.delivered(RoundTripDeliveries::Clock::now(), roundTripOf(*peer));
        apply();
        return false;
    }
    void tick() override {
        // (the average is stepped after the plugins' tick: this step
        // counts one ahead until then, which corrects too little)
        if (seconds < kSettledSeconds) ++seconds;
        apply();
    }

private:
    static std::chrono::milliseconds roundTripOf(const lt::peer_connection& peer) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(peer.stream_delivery().round_trip());
    }

    void apply() {
        const std::shared_ptr<lt::peer_connection> peer = connection.native_handle();
        if (!peer) return;
        const auto now = RoundTripDeliveries::Clock::now();
        const std::chrono::milliseconds roundTrip = roundTripOf(*peer);
        const int before = limits.at(now - roundTrip);
        const std::int64_t average = averageSinceConnected(peer->statistics().download_payload_rate(), seconds);
        // (the round trip the queue is sized by is the peer's own except
        // during a drain probe of a raised one)
        const lt::aux::stream_delivery& delivery = peer->stream_delivery();
        const auto queueRoundTrip = std::chrono::duration_cast<std::chrono::milliseconds>(delivery.queue_round_trip());
        const int limit =
            delivery.drain_probe()
                ? drainProbeQueue(peer->stream_download_rate(), average, queueRoundTrip.count(), announced,
                                  deliveries.rate(now, roundTrip))
                : streamRequestQueue(peer->stream_download_rate(), average, queueRoundTrip.count(),
                                     before > 0 ? before : peer->max_out_request_queue(), announced,
                                     deliveries.rate(now, roundTrip));
        if (limit != limits.at(now)) limits.set(now, limit);
        if (limit != peer->max_out_request_queue()) peer->max_out_request_queue(limit);
        // the queue itself, not only its ceiling: libtorrent's own estimate
        // keeps a distant peer's queue at a few blocks (see
        // set_stream_queue_size())
        if (limit != streamQueue) {
            streamQueue = limit;
            peer->set_stream_queue_size(limit);
        }
    }

    lt::peer_connection_handle connection;
    RoundTripDeliveries deliveries;
    QueueLimitHistory limits;
    int announced = 0;
    int streamQueue = 0;
    // seconds connected, up to when the average no longer needs correcting
    static constexpr int kSettledSeconds = 40;
    int seconds = 0;
};

}  // namespace

int requestQueueLimit(std::int64_t downloadRate, std::int64_t roundTripMillis, int limitRoundTripAgo, int blockSize,
                      std::int64_t deliveredRate) {
    if (downloadRate < 0) return kUnratedRequestQueue;
    // (a terabyte a second for a minute is far above the ceiling and keeps
    // the products in range)
    const std::int64_t rate = std::min<std::int64_t>(downloadRate, std::int64_t{1} << 40);
    const std::int64_t roundTrip = std::clamp<std::int64_t>(roundTripMillis, 0, 60'000);
    const std::int64_t block = std::max(1, blockSize);
    std::int64_t blocks = rate * (roundTrip + kRequestQueueMillis) / 1000 / block;
    // bytes delivered per round trip against the queue it had: three
    // quarters or more, and the queue is the limit
    const std::int64_t delivered =
        deliveredRate >= 0 ? std::min<std::int64_t>(deliveredRate, std::int64_t{1} << 40) : rate;
    const bool queueBound = limitRoundTripAgo > 0 && roundTrip > 0 &&
                            delivered * roundTrip * 4 >= std::int64_t{limitRoundTripAgo} * 3 * block * 1000;
    if (queueBound)
        blocks = std::max<std::int64_t>(blocks, std::int64_t{limitRoundTripAgo} * 2);
    return static_cast<int>(std::clamp<std::int64_t>(blocks, kRequestQueueFloor, kRequestQueueCeiling));
}

std::int64_t averageSinceConnected(std::int64_t average, int steps) {
    if (steps <= 0 || average <= 0) return average;
    const double shown = 1.0 - std::pow(0.8, std::min(steps, 64));
    return static_cast<std::int64_t>(static_cast<double>(average) / shown);
}

std::int64_t requestQueueRate(std::int64_t streamRate, std::int64_t averageRate) {
    if (streamRate < 0) return -1;
    return std::min(streamRate, std::max(averageRate, kRequestQueueRampRate));
}

int streamRequestQueue(std::int64_t streamRate, std::int64_t averageRate, std::int64_t roundTripMillis,
                       int limitRoundTripAgo, int announced, std::int64_t roundTripRate) {
    // what came within the last round trips is what the peer delivers now,
    // without an average's lag or the stream rate's dip between the bursts
    // of a distant peer
    const std::int64_t rate =
        streamRate < 0 ? -1 : std::max(requestQueueRate(streamRate, averageRate), roundTripRate);
    const std::int64_t delivered = streamRate < 0 ? streamRate : std::max(streamRate, roundTripRate);
    return requestQueueWithin(requestQueueLimit(rate, roundTripMillis, limitRoundTripAgo, 16384, delivered),
                              announced);
}

int drainProbeQueue(std::int64_t streamRate, std::int64_t averageRate, std::int64_t roundTripMillis, int announced,
                    std::int64_t roundTripRate) {
    if (streamRate < 0) return requestQueueWithin(kUnratedRequestQueue, announced);
    const std::int64_t rate =
        std::min<std::int64_t>(std::max(requestQueueRate(streamRate, averageRate), roundTripRate), std::int64_t{1} << 40);
    const std::int64_t roundTrip = std::clamp<std::int64_t>(roundTripMillis, 0, 60'000);
    const std::int64_t blocks = rate * roundTrip / 1000 / 16384 + 1;
    return requestQueueWithin(static_cast<int>(std::clamp<std::int64_t>(blocks, kRequestQueueFloor, kRequestQueueCeiling)),
                              announced);
}

void QueueLimitHistory::set(Clock::time_point at, int limit) {
    changes.emplace_back(at, limit);
    while (changes.size() > kKept) changes.pop_front();
}

int QueueLimitHistory::at(Clock::time_point at) const {
    if (changes.empty()) return 0;
    // the last change at or before `at`
    const auto after = std::upper_bound(changes.begin(), changes.end(), at,
                                        [](Clock::time_point t, const auto& change) { return t < change.first; });
    return after == changes.begin() ? changes.front().second : std::prev(after)->second;
}

void RoundTripDeliveries::delivered(Clock::time_point at, std::chrono::milliseconds roundTrip) {
    arrivals.push_back(at);
    forget(at, roundTrip);
}

void RoundTripDeliveries::forget(Clock::time_point now, std::chrono::milliseconds roundTrip) {
    // (bounded: the count need only show a queue at its ceiling, twice
    // over; a faster peer is sized by its stream rate all the same)
    const std::chrono::milliseconds kept = std::max(window(roundTrip), kKeptAtLeast);
    while (!arrivals.empty() &&
           (arrivals.front() <= now - kept || arrivals.size() > 2 * std::size_t{kRequestQueueCeiling}))
        arrivals.pop_front();
}

std::chrono::milliseconds RoundTripDeliveries::window(std::chrono::milliseconds roundTrip) {
    if (roundTrip.count() <= 0) return kShortestWindow;
    const std::int64_t trips = (kShortestWindow.count() + roundTrip.count() - 1) / roundTrip.count();
    return roundTrip * std::max<std::int64_t>(1, trips);
}

std::int64_t RoundTripDeliveries::rate(Clock::time_point now, std::chrono::milliseconds roundTrip,
                                       int blockSize) const {
    if (roundTrip < kShortestRoundTrip) return -1;
    const std::chrono::milliseconds span = window(roundTrip);
    const auto first = std::upper_bound(arrivals.begin(), arrivals.end(), now - span);
    const auto count = static_cast<std::int64_t>(arrivals.end() - first);
    return count * std::max(1, blockSize) * 1000 / span.count();
}

int requestQueueWithin(int limit, int announced) {
    if (announced <= 0) return limit;
    return std::min(limit, std::max(1, announced / 2));
}

int announcedRequestQueue(const lt::bdecode_node& handshake) {
    if (handshake.type() != lt::bdecode_node::dict_t) return 0;
    const std::int64_t reqq = handshake.dict_find_int_value("reqq", 0);
    if (reqq <= 0) return 0;
    return static_cast<int>(std::min<std::int64_t>(reqq, std::numeric_limits<int>::max()));
}

std::shared_ptr<lt::peer_plugin> RequestQueueCeiling::new_connection(const lt::peer_connection_handle& handle) {
    return std::make_shared<RequestQueueCeilingPeer>(handle);
}

}  // namespace kestrin
