#pragma once

// Keeps each peer's queue of outstanding block requests to what that peer
// delivers now over its round trip plus about a second, and never above
// what it accepts.
//
// A streamed torrent keeps its read-ahead window requested, so the blocks a
// read waits for sit behind whatever the peer already owes. A byte count
// alone fails both ways: a fixed floor of 512 KiB is over a minute of an
// 8 KB/s residential seeder, and libtorrent's slow start grows a slow peer's
// queue to the ceiling, so the last pieces a read or the startup hold waited
// for sat at the slowest peer while faster peers had nothing left to ask
// for. A queue of one second of rate fails a distant peer: a peer delivers
// at most its queue per round trip, so behind a round trip of 1.5 s a queue
// sized by what it delivered shrank to two blocks (21 KB/s of a 4 MB/s
// link). Each queue now holds the bandwidth-delay product plus a second:
// the rate times (round trip + one second), down to two blocks (about a
// second of a slow peer's rate). While a peer delivers its whole queue
// within a round trip, its queue is what holds it back, and the queue
// doubles each round trip (as TCP's slow start does) instead of waiting for
// the rate to show the room. The blocks of the last round trip answer the
// queue the peer had a round trip ago, so a doubling is judged against that
// queue, and holds for the round trip it takes to show (a doubling judged
// against the queue just doubled was undone by the next request sent).
// That is judged on the blocks that came within the last round trips, not
// on a rate average: an average lags a growing queue by a
// couple of round trips, and the stream rate dips in the silence between a
// distant peer's bursts, so behind 600 ms the queue grew by a few blocks a
// second and the link's rate took 8 s to reach (24 s behind 1.5 s). For a
// peer a quarter second away or more, the blocks counted over whole round
// trips of at least a second are what it delivers now, and the queue
// follows them.
//
// A peer that has delivered nothing yet gets eight blocks (128 KiB) until
// it shows its rate, and the engine also asks a peer with a rate for those
// of them a read or the startup hold needs first, so a new or choking peer
// never holds a range a read waits for. A peer that went silent gets two.
//
// A peer announces in its extension handshake how many requests it accepts
// ("reqq"): the queue never exceeds half of that, since libtorrent lets the
// pieces a read waits for take up to twice the queue.
//
// Thread: the plugins run only on libtorrent's network thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/extensions.hpp>

namespace kestrin {

// Outstanding requests per peer: the peer's rate over its round trip plus
// kRequestQueueMillis, at least kRequestQueueFloor blocks (libtorrent's own
// floor) and at most kRequestQueueCeiling (libtorrent's default
// max_out_request_queue: 8 MiB); kUnratedRequestQueue while the peer has no
// rate yet.
inline constexpr int kRequestQueueCeiling = 500;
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

// libtorrent's five-second average of a peer is an exponential one, stepped
// once a second from zero at the connection: after n steps of a steady rate
// it shows 1 - 0.8^n of it, a third after two seconds. `average` divided by
// that (as a bias-corrected average is) shows a new peer's rate from its
// first second on; sized by the raw average, a peer at 4 MB/s 40 ms away
// kept 1.4 MB queued three seconds in, and a path that got slower then
// found a third of the queue that would have carried its rate. `steps`: the
// seconds the peer has been connected (0: none yet; the average is 0).
std::int64_t averageSinceConnected(std::int64_t average, int steps);

// The queue limit for a peer that delivers `downloadRate` bytes a second
// (negative: none is known yet) behind a round trip of `roundTripMillis`,
// whose queue limit was `limitRoundTripAgo` a round trip ago (0: none set
// yet). A peer that delivered at least three quarters of that queue per
// round trip is held back by it: its limit is twice that. `deliveredRate`, when known, is what
// the peer delivers now, which that check is made on (`downloadRate` may be
// held down by an average that lags behind a peer whose queue grows).
int requestQueueLimit(std::int64_t downloadRate, std::int64_t roundTripMillis = 0, int limitRoundTripAgo = 0,
                      int blockSize = 16384, std::int64_t deliveredRate = -1);

// The queue a streaming peer is given, from its stream rate, the session's
// five-second average, its round trip, its queue limit a round trip ago (see
// QueueLimitHistory), the queue it announced and what it delivered within its last round trip
// (`roundTripRate`, -1 when not counted; see RoundTripDeliveries): the
// queue follows the higher of that and the rate above.
int streamRequestQueue(std::int64_t streamRate, std::int64_t averageRate, std::int64_t roundTripMillis,
                       int limitRoundTripAgo, int announced, std::int64_t roundTripRate = -1);

// The queue a streaming peer is given during a drain probe of a raised round
// trip (see libtorrent's stream_delivery::queue_round_trip()): the rate as
// streamRequestQueue() takes it over `roundTripMillis`, the probe's round
// trip (three quarters of the way from the one before the rise to the raised
// one), and a block, none of the second it otherwise keeps. That covers the
// path before the rise but not the raised one: the first request asked once
// the queue drained to it waits behind that queue where the path came back,
// a wait clearly shorter than the raised round trip, and waits the path where
// it stayed long.
int drainProbeQueue(std::int64_t streamRate, std::int64_t averageRate, std::int64_t roundTripMillis, int announced,
                    std::int64_t roundTripRate = -1);

// The queue limits a peer was given lately, to find the one a round trip
// ago: the blocks delivered over the last round trip answer that queue.
class QueueLimitHistory {
public:
    using Clock = std::chrono::steady_clock;

    // the peer's limit is `limit` from `at` on (times never go back)
    void set(Clock::time_point at, int limit);
    // the limit in force at `at`; the oldest one kept when `at` is older;
    // 0 before the first set()
    int at(Clock::time_point at) const;

    // changes kept: a limit moves a block at a time with the rate, so a
    // round trip of a fast peer holds many
    static constexpr std::size_t kKept = 256;

private:
    std::deque<std::pair<Clock::time_point, int>> changes;  // oldest first
};

// `limit` for a peer that announced it accepts `announced` requests (0: it
// announced nothing): at most half of that, at least one.
int requestQueueWithin(int limit, int announced);

// The queue length a peer's extension handshake announces ("reqq"); 0 when it
// announces none (or a value that is not a positive number).
int announcedRequestQueue(const libtorrent::bdecode_node& handshake);

// The blocks a peer delivered within its last round trips (as many whole
// round trips as make at least a second, so a distant peer's bursts are
// counted whole and a slow peer's blocks are not counted as a burst): what
// a queue that grows delivers, seen as soon as it comes.
class RoundTripDeliveries {
public:
    using Clock = std::chrono::steady_clock;

    // a block arrived at `at`; `roundTrip` is the peer's round trip now
    void delivered(Clock::time_point at, std::chrono::milliseconds roundTrip);

    // bytes a second over the round trips up to `now`: the blocks that came
    // within them over their length; -1 when the round trip is too short to
    // count blocks in (the stream rate serves there)
    std::int64_t rate(Clock::time_point now, std::chrono::milliseconds roundTrip, int blockSize = 16384) const;

    // round trips shorter than this are not counted in: the stream rate,
    // with its time constant of a second or more, spans several of them and
    // follows a growing queue well enough, and a near peer's queue sized by
    // the count went deeper than a player's reads need (more of the
    // read-ahead in flight at each seek)
    static constexpr std::chrono::milliseconds kShortestRoundTrip{250};
    static constexpr std::chrono::milliseconds kShortestWindow{1000};
    // arrivals are kept this long whatever the round trip now, also while
    // it is too short to count in: when the path gets slower, the round
    // trip found longer counts the blocks that came within it at once (a
    // count that began only then kept a path that went from 40 to 1500 ms
    // from doubling its queue for a round trip more)
    static constexpr std::chrono::milliseconds kKeptAtLeast{3000};
    // the whole round trips counted: at least kShortestWindow
    static std::chrono::milliseconds window(std::chrono::milliseconds roundTrip);

private:
    void forget(Clock::time_point now, std::chrono::milliseconds roundTrip);

    std::deque<Clock::time_point> arrivals;  // oldest first
};

class RequestQueueCeiling final : public libtorrent::torrent_plugin {
public:
    std::shared_ptr<libtorrent::peer_plugin> new_connection(const libtorrent::peer_connection_handle& handle) override;
};

}  // namespace kestrin
