#pragma once

// Pausing uploads: while the gate is closed, every unchoked peer of the torrent
// is choked once per libtorrent tick, so peers that were unchoked before the
// unchoke slots were taken away stop downloading from us too.
//
// Thread: the plugins run only on libtorrent's network thread, so `peers`
// needs no lock; `gated` is written by the streamer from any thread.

#include <atomic>
#include <memory>
#include <vector>

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>

namespace kestrin {

class UploadGatePeer;

struct UploadGateState {
    std::atomic<bool> gated{false};
    std::vector<UploadGatePeer*> peers;  // live peer plugins, in connection order (network thread)
};

class UploadGate final : public libtorrent::torrent_plugin {
public:
    explicit UploadGate(std::shared_ptr<UploadGateState> state) : state(std::move(state)) {}
    ~UploadGate() override = default;

    std::shared_ptr<libtorrent::peer_plugin> new_connection(const libtorrent::peer_connection_handle& handle) override;
    void tick() override;

private:
    std::shared_ptr<UploadGateState> state;
};

class UploadGatePeer final : public libtorrent::peer_plugin {
public:
    UploadGatePeer(std::shared_ptr<UploadGateState> state, libtorrent::peer_connection_handle handle);
    ~UploadGatePeer() override;

    void on_disconnect(const libtorrent::error_code& error) override;
    void detach();
    void choke();

private:
    std::shared_ptr<UploadGateState> state;
    libtorrent::peer_connection_handle connection;
};

}  // namespace kestrin
