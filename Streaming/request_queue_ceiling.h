#pragma once

// Keeps each peer's queue of outstanding block requests under our own
// ceiling.
//
// A peer announces in its extension handshake how many requests it accepts
// ("reqq"), and libtorrent then lets the queue to that peer grow up to that
// number: 2000 blocks (32 MiB) for a libtorrent seeder. A streamed torrent
// keeps its read-ahead window requested, so after a seek the sought piece's
// requests wait at the peer behind the whole queue of the old window; at
// loopback speed that is a quarter of a second. Our ceiling is still several
// bandwidth-delay products of any real connection.
//
// Thread: the plugins run only on libtorrent's network thread.

#include <memory>

#include <libtorrent/extensions.hpp>

namespace kestrin {

// Outstanding requests per peer: 256 blocks of 16 KiB, 4 MiB, enough for
// 40 MiB/s from one peer at a 100 ms round trip.
inline constexpr int kRequestQueueCeiling = 256;

class RequestQueueCeiling final : public libtorrent::torrent_plugin {
public:
    std::shared_ptr<libtorrent::peer_plugin> new_connection(const libtorrent::peer_connection_handle& handle) override;
};

}  // namespace kestrin
