/*
 * Chokes peers again on each libtorrent tick for as long as the shared gate flag is set. Peer
 * plugins put themselves into the shared list on construction and leave it on disconnect or
 * destruction. The torrent plugin walks that list, so a raw pointer must not outlive its peer
 * there.
 */
#include "Streaming/upload_gate.h"

#include <algorithm>

namespace kestrin {

namespace lt = libtorrent;

std::shared_ptr<lt::peer_plugin> UploadGate::new_connection(const lt::peer_connection_handle& handle) {
    return std::make_shared<UploadGatePeer>(state, handle);
}

void UploadGate::tick() {
    if (!state->gated.load()) return;
    // Choking may disconnect a peer and change the list.
    const std::vector<UploadGatePeer*> peers = state->peers;
    for (UploadGatePeer* peer : peers) peer->choke();
}

UploadGatePeer::UploadGatePeer(std::shared_ptr<UploadGateState> state, lt::peer_connection_handle handle)
    : state(std::move(state)), connection(std::move(handle)) {
    this->state->peers.push_back(this);
}

UploadGatePeer::~UploadGatePeer() {
    detach();
}

void UploadGatePeer::on_disconnect(const lt::error_code&) {
    detach();
}

// Safe to run twice, on disconnect and again on destruction: the second pass finds nothing to
// erase.
void UploadGatePeer::detach() {
    auto& peers = state->peers;
    peers.erase(std::remove(peers.begin(), peers.end(), this), peers.end());
}

void UploadGatePeer::choke() {
    if (connection.is_disconnecting() || connection.is_choked()) return;
    connection.choke_this_peer();
}

}  // namespace kestrin
