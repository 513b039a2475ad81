#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/fwd.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "Streaming/swarm_network.h"

namespace kestrin {

// Turns a magnet link into the bytes of a complete .torrent file. It runs a
// libtorrent session of its own, without storage, that fetches only the info
// dictionary from peers and never downloads payload. One resolver serves one
// magnet link for its whole life.
//
// Thread safety: none of its own. The owner must not call start, poll or
// stop concurrently (the façade serialises them with one mutex per resolver).
class MetadataResolver {
public:
    // The result of one poll.
    struct Status {
        std::int32_t peers = 0;         // peers the torrent is connected to
        bool hasTorrent = false;        // true exactly when `torrent` is non-empty
        std::vector<char> torrent;      // the bencoded .torrent file once known
        std::string error;              // last torrent error, or the stopped text
    };

    explicit MetadataResolver(SwarmNetwork network);
    ~MetadataResolver();

    MetadataResolver(const MetadataResolver&) = delete;
    MetadataResolver& operator=(const MetadataResolver&) = delete;

    // Parses the link, creates the metadata-only session and adds the
    // torrent. On failure returns false, replaces `error` and leaves the
    // resolver without a session (it then behaves as stopped).
    bool start(const std::string& magnet, std::string& error);

    // Drains pending alerts, reads the torrent's status and, the first time
    // the metadata is present, builds the .torrent bytes. Never throws for
    // an ordinary outcome.
    Status poll();

    // Removes the torrent and destroys the session; a second call does nothing.
    void stop();

private:
    SwarmNetwork network;
    std::unique_ptr<libtorrent::session> session;
    libtorrent::torrent_handle handle;
    std::vector<std::string> trackers;
    std::vector<char> torrentBytes;
    std::string lastError;
};

}  // namespace kestrin
