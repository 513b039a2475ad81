#include "Streaming/request_queue_ceiling.h"

#include <algorithm>

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {

// libtorrent applies the peer's "reqq" after the plugins have seen the
// extension handshake, and its slow start grows the queue with every block,
// so the limit is put back on each request sent, each block received and each
// tick. A limit libtorrent set itself (the peer's "reqq") is remembered so
// that ours never raises the queue above what the peer accepts.
class RequestQueueCeilingPeer final : public lt::peer_plugin {
public:
    explicit RequestQueueCeilingPeer(lt::peer_connection_handle handle) : connection(std::move(handle)) {}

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
        const int current = peer->max_out_request_queue();
        if (current != applied) accepted = current;
        const int limit = std::min(accepted, requestQueueLimit(peer->statistics().download_payload_rate()));
        if (limit != current) peer->max_out_request_queue(limit);
        applied = limit;
    }

    lt::peer_connection_handle connection;
    int accepted = kRequestQueueCeiling;
    int applied = -1;
};

}  // namespace

int requestQueueLimit(std::int64_t downloadRate, int blockSize) {
    const std::int64_t blocks = std::max<std::int64_t>(0, downloadRate) * kRequestQueueMillis / 1000 / std::max(1, blockSize);
    return static_cast<int>(std::clamp<std::int64_t>(blocks, kRequestQueueFloor, kRequestQueueCeiling));
}

std::shared_ptr<lt::peer_plugin> RequestQueueCeiling::new_connection(const lt::peer_connection_handle& handle) {
    return std::make_shared<RequestQueueCeilingPeer>(handle);
}

}  // namespace kestrin
