#include "Streaming/request_queue_ceiling.h"

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {

// libtorrent applies the peer's "reqq" after the plugins have seen the
// extension handshake, so the ceiling is put back on the first request sent
// after it (and on each tick, for a handshake that comes late).
class RequestQueueCeilingPeer final : public lt::peer_plugin {
public:
    explicit RequestQueueCeilingPeer(lt::peer_connection_handle handle) : connection(std::move(handle)) {}

    void sent_request(const lt::peer_request&) override { apply(); }
    void tick() override { apply(); }

private:
    void apply() {
        const std::shared_ptr<lt::peer_connection> peer = connection.native_handle();
        if (peer && peer->max_out_request_queue() > kRequestQueueCeiling)
            peer->max_out_request_queue(kRequestQueueCeiling);
    }

    lt::peer_connection_handle connection;
};

}  // namespace

std::shared_ptr<lt::peer_plugin> RequestQueueCeiling::new_connection(const lt::peer_connection_handle& handle) {
    return std::make_shared<RequestQueueCeilingPeer>(handle);
}

}  // namespace kestrin
