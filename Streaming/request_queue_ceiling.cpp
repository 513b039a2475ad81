#include "Streaming/request_queue_ceiling.h"

#include <algorithm>
#include <limits>

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {

// libtorrent sets the queue limit from the peer's "reqq" after the plugins
// have seen the extension handshake, and its slow start grows the queue with
// every block, so the limit is put back on each request sent, each block
// received and each tick.
class RequestQueueCeilingPeer final : public lt::peer_plugin {
public:
    explicit RequestQueueCeilingPeer(lt::peer_connection_handle handle) : connection(std::move(handle)) {}

    bool on_extension_handshake(const lt::bdecode_node& handshake) override {
        if (const int announced = announcedRequestQueue(handshake); announced > 0) accepted = announced;
        apply();
        return true;  // false would remove this plugin from the peer
    }
    void sent_request(const lt::peer_request&) override { apply(); }
    bool on_piece(const lt::peer_request&, lt::span<char const>) override {
        apply();
        return false;
    }
    void tick() override { apply(); }

private:
    void apply() {
        const std::shared_ptr<lt::peer_connection> peer = connection.native_handle();
        if (!peer) return;
        const std::int64_t rate =
            requestQueueRate(peer->stream_download_rate(), peer->statistics().download_payload_rate());
        const int limit = std::min(accepted, requestQueueLimit(rate));
        if (limit != peer->max_out_request_queue()) peer->max_out_request_queue(limit);
    }

    lt::peer_connection_handle connection;
    int accepted = kRequestQueueCeiling;
};

}  // namespace

int requestQueueLimit(std::int64_t downloadRate, int blockSize) {
    if (downloadRate < 0) return kUnratedRequestQueue;
    // (a terabyte a second is far above the ceiling and keeps the product in range)
    const std::int64_t rate = std::min<std::int64_t>(downloadRate, std::int64_t{1} << 40);
    const std::int64_t blocks = rate * kRequestQueueMillis / 1000 / std::max(1, blockSize);
    return static_cast<int>(std::clamp<std::int64_t>(blocks, kRequestQueueFloor, kRequestQueueCeiling));
}

std::int64_t requestQueueRate(std::int64_t streamRate, std::int64_t averageRate) {
    if (streamRate < 0) return -1;
    return std::min(streamRate, std::max(averageRate, kRequestQueueRampRate));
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
