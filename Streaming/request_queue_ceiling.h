#pragma once

// Keeps each peer's queue of outstanding block requests under our own
// ceiling, bounded by time at that peer's rate as well as by a byte count.
//
// A peer announces in its extension handshake how many requests it accepts
// ("reqq"), and libtorrent then lets the queue to that peer grow up to that
// number: 2000 blocks (32 MiB) for a libtorrent seeder. A streamed torrent
// keeps its read-ahead window requested, so after a seek the sought piece's
// requests wait at the peer behind the whole queue of the old window; at
// loopback speed that is a quarter of a second. A byte count alone is not
// enough either: libtorrent's slow start grows a slow peer's queue to the
// ceiling, and 4 MiB is 4 s at 1 MB/s, so the last pieces a read or the
// startup hold waits for sat at the slowest peer for seconds while faster
// peers had nothing left to ask for. Each queue now holds about a second of
// its peer's measured rate: every link stays full (a second is several round
// trips of any real connection) and the pieces of a waited-for range finish
// at about the same time at every peer.
//
// Thread: the plugins run only on libtorrent's network thread.

#include <cstdint>
#include <memory>

#include <libtorrent/extensions.hpp>

namespace kestrin {

// Outstanding requests per peer: at most 256 blocks of 16 KiB (4 MiB, 40 MiB/s
// from one peer at a 100 ms round trip), at most kRequestQueueMillis of the
// peer's download rate, and at least kRequestQueueFloor blocks (512 KiB: a
// 200 ms round trip at 2.5 MB/s) while its rate is unknown or low.
inline constexpr int kRequestQueueCeiling = 256;
inline constexpr int kRequestQueueFloor = 32;
inline constexpr int kRequestQueueMillis = 1000;

// The queue limit for a peer that sends `downloadRate` bytes a second.
int requestQueueLimit(std::int64_t downloadRate, int blockSize = 16384);

class RequestQueueCeiling final : public libtorrent::torrent_plugin {
public:
    std::shared_ptr<libtorrent::peer_plugin> new_connection(const libtorrent::peer_connection_handle& handle) override;
};

}  // namespace kestrin
