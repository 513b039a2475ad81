#pragma once

// Keeps each peer's queue of outstanding block requests to about a second
// of what that peer delivers now, and never above what it accepts.
//
// A streamed torrent keeps its read-ahead window requested, so the blocks a
// read waits for sit behind whatever the peer already owes. A byte count
// alone fails both ways: a fixed floor of 512 KiB is over a minute of an
// 8 KB/s residential seeder, and libtorrent's slow start grows a slow peer's
// queue to the ceiling (4 MiB: 4 s at 1 MB/s), so the last pieces a read or
// the startup hold waits for sat at the slowest peer while faster peers had
// nothing left to ask for. Each queue now holds about a second of its
// peer's current rate (see requestQueueRate()), down to two blocks. A
// second is several round trips of any real connection, so every link
// stays full.
//
// A peer that has delivered nothing yet gets eight blocks (128 KiB) until
// it shows its rate, and the engine also asks a peer with a rate for those
// of them a read or the startup hold needs first, so a new or choking peer
// never holds a range a read waits for. (Two blocks were too few: every
// peer starts without a rate, and the queues of distant peers then grew so
// slowly that reads ended up waiting on them.)
//
// A peer announces in its extension handshake how many requests it accepts
// ("reqq"): the queue never exceeds that either.
//
// Thread: the plugins run only on libtorrent's network thread.

#include <cstdint>
#include <memory>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/extensions.hpp>

namespace kestrin {

// Outstanding requests per peer: kRequestQueueMillis of the peer's rate, at
// least kRequestQueueFloor blocks (libtorrent's own floor) and at most
// kRequestQueueCeiling (4 MiB: 40 MiB/s from one peer at a 100 ms round
// trip); kUnratedRequestQueue while the peer has no rate yet.
inline constexpr int kRequestQueueCeiling = 256;
inline constexpr int kRequestQueueFloor = 2;
inline constexpr int kUnratedRequestQueue = 8;
inline constexpr int kRequestQueueMillis = 1000;
inline constexpr std::int64_t kRequestQueueRampRate = 512 * 1024;

// The rate a peer's queue is sized by, from the engine's stream rate (what
// the peer delivers now; negative before its first block) and the session's
// five-second average: the lower of the two, so a queue shrinks as soon as
// its peer slows down or stops, and grows only as the peer keeps its pace.
// While the average catches up with a new peer, a peer that delivers at
// least kRequestQueueRampRate now is given that much.
std::int64_t requestQueueRate(std::int64_t streamRate, std::int64_t averageRate);

// The queue limit for a peer that delivers `downloadRate` bytes a second;
// a negative rate means none is known yet.
int requestQueueLimit(std::int64_t downloadRate, int blockSize = 16384);

// The queue length a peer's extension handshake announces ("reqq"); 0 when it
// announces none (or a value that is not a positive number).
int announcedRequestQueue(const libtorrent::bdecode_node& handshake);

class RequestQueueCeiling final : public libtorrent::torrent_plugin {
public:
    std::shared_ptr<libtorrent::peer_plugin> new_connection(const libtorrent::peer_connection_handle& handle) override;
};

}  // namespace kestrin
