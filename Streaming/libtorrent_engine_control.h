#pragma once

#include "Streaming/engine_control.h"

namespace libtorrent {
struct torrent_handle;
}

namespace kestrin {

// EngineControl over a libtorrent torrent handle (the streamer exposes it as
// TorrentStreamer::LibtorrentControl). Lifetime: `handle` must outlive this
// object. Thread: any; each call is an asynchronous request to libtorrent.
class LibtorrentControl final : public EngineControl {
public:
    explicit LibtorrentControl(const libtorrent::torrent_handle* handle) : handle(handle) {}

    void setFilePriorities(const std::vector<int>& priorities) override;
    void setPiecePriorities(const std::vector<std::pair<int, int>>& priorities) override;
    void setDeadline(int piece, int milliseconds) override;
    void resetDeadline(int piece) override;
    void setWaitedPieces(const std::vector<int>& pieces) override;

    const libtorrent::torrent_handle* handle;
};

}  // namespace kestrin
