// How the engine judges a streaming peer: the rate it delivers now, when its
// next block is due, when it has gone silent, and which time does not count
// because nobody could deliver. Driven by a simulated clock.
#include <libtorrent/aux_/stream_delivery.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace {

namespace lt = libtorrent;
using lt::aux::stream_delivery;
using lt::aux::stream_duration;
using lt::aux::stream_receive_clock;
using lt::aux::stream_time;
using namespace std::chrono_literals;

constexpr int kBlock = 16384;
const stream_time kStart = stream_time{} + 1h;
// the peer's front request was sent long before (it has a long queue)
const stream_time kLongAgo = stream_time{} + 1s;

stream_duration seconds(double s) {
    return std::chrono::duration_cast<stream_duration>(std::chrono::duration<double>(s));
}
double inSeconds(stream_duration d) { return std::chrono::duration<double>(d).count(); }

// A peer that always owes more and delivers a block every `interval`; each
// block was asked for `wait` before it came.
struct SteadyPeer {
    stream_delivery d;
    stream_time now = kStart;

    SteadyPeer() { d.advance(now, false); }  // the first requests go out

    void deliver(stream_duration interval, int blocks, stream_duration wait = 100ms) {
        for (int i = 0; i < blocks; ++i) {
            now += interval;
            d.advance(now, true);
            d.delivered(now, kBlock, now - wait);
        }
    }
    // the front request was sent long ago: the next block is due by the
    // pace of the last delivery
    stream_duration lateness(stream_time at) const { return d.lateness(at, kLongAgo, {}); }
};

// A peer delivering at rates from 8 KB/s to 10 MB/s stops (a NAT dropped its
// mapping). It is silent about a second after its next block's time, and
// stays silent however long the freeze: the time it was due never moves away
// as its average decays.
TEST(StreamDelivery, AFrozenPeerIsSilentAboutASecondAfterItsNextBlockAndStaysSo) {
    for (const double rate : {8e3, 32e3, 125e3, 1e6, 10e6}) {
        for (const double freeze : {0.5, 2.0, 10.0, 60.0}) {
            SteadyPeer peer;
            const double interval = kBlock / rate;
            peer.deliver(seconds(interval), std::max(8, static_cast<int>(8.0 / interval)));
            const stream_time last = peer.now;
            const stream_time due = peer.d.next_due(kLongAgo);
            // due within a few blocks' time of the pace it kept
            EXPECT_NEAR(inSeconds(due - last), interval, interval * 0.35) << rate << " B/s";

            bool wasSilent = false;
            double silentAt = -1;
            stream_duration previous = stream_duration::min();
            for (double t = 0.01; t <= freeze; t += 0.01) {
                const stream_time at = last + seconds(t);
                peer.d.advance(at, true);
                const stream_duration late = peer.lateness(at);
                EXPECT_GE(late, previous) << "lateness went back at " << t << " s, " << rate << " B/s";
                previous = late;
                const bool silent = late > 1s;
                if (wasSilent) {
                    EXPECT_TRUE(silent) << "silence undid itself at " << t << " s, " << rate << " B/s";
                }
                if (silent && !wasSilent) silentAt = t;
                wasSilent = silent;
            }
            const double expected = inSeconds(due - last) + 1.0;
            if (freeze > expected + 0.02) {
                EXPECT_NEAR(silentAt, expected, 0.02) << rate << " B/s, frozen " << freeze << " s";
            } else {
                EXPECT_LT(silentAt, 0) << rate << " B/s, frozen " << freeze << " s";
            }
        }
    }
}

// Once judged silent and every request it owed cancelled (the blocks went to
// other peers), a peer owes nothing: its average no longer decays, but it
// must not look as fast as before the freeze. It stays silent, at no rate,
// until it delivers again.
TEST(StreamDelivery, ASilentPeerWhoseRequestsWereCancelledStaysSilentUntilItDelivers) {
    SteadyPeer peer;
    peer.deliver(16ms, 400);  // about 1 MB/s
    EXPECT_GT(peer.d.rate(peer.now, true), 800'000);
    stream_time at = peer.now + 2s;
    peer.d.advance(at, true);
    ASSERT_GT(peer.lateness(at), 1s);
    peer.d.set_silent();
    // every request cancelled: nothing owed from here on
    peer.d.advance(at + 10ms, false);
    for (const auto later : {100ms, 1000ms, 30000ms}) {
        EXPECT_TRUE(peer.d.silent());
        EXPECT_EQ(peer.d.rate(at + later, false), 0) << inSeconds(later) << " s later";
    }
    at += 40s;
    peer.d.advance(at, true);
    peer.d.delivered(at, kBlock, at - 100ms);
    EXPECT_FALSE(peer.d.silent());
    EXPECT_GT(peer.d.rate(at, true), 0);
}

// A peer that slows from megabytes to a few KB/s goes silent between its
// blocks. The block it then delivers shows its pace: its rate is what it
// delivers now, not the megabytes it had, which would keep every block it
// owes looking due within a second for seconds more.
// A peer that delivered at `before` for two seconds, then slows to `after`
// (bytes per second).
struct Slowing {
    int before;
    int after;

    SteadyPeer fastForTwoSeconds() const {
        SteadyPeer peer;
        peer.deliver(seconds(double(kBlock) / before), before * 2 / kBlock);
        return peer;
    }
};

TEST(StreamDelivery, APeerBackFromSilenceIsJudgedByWhatItDeliversNow) {
    for (const Slowing c : {Slowing{8'000'000, 8'000}, Slowing{8'000'000, 4'000}, Slowing{1'000'000, 8'000}}) {
        SteadyPeer peer = c.fastForTwoSeconds();
        const stream_time next = peer.now + seconds(double(kBlock) / c.after);
        // the engine looks every 50 ms and finds it silent a second past
        // its next block's time
        for (stream_time t = peer.now + 50ms; t < next; t += 50ms) {
            peer.d.advance(t, true);
            if (peer.lateness(t) > 1s) peer.d.set_silent();
        }
        ASSERT_TRUE(peer.d.silent()) << c.before << " → " << c.after << " B/s";
        peer.d.advance(next, true);
        peer.d.delivered(next, kBlock, next - 100ms);
        EXPECT_LE(peer.d.rate(next, true), 2 * c.after) << c.before << " → " << c.after << " B/s";
        EXPECT_GT(peer.d.rate(next, true), 0);
    }
}

// The same peer when no look came in the moments before its slow block:
// slowed to a block every second or so, it is only a little over a second
// late at each block, and the engine looks only when other peers ask for
// blocks. The block itself shows the silence: after it the peer is judged
// by its new pace (its next block due about a slow block's time later),
// not by a decaying average of the megabytes it had.
TEST(StreamDelivery, APeerThatSlowedIsJudgedByItsNextBlockWhenNoLookSawItSilent) {
    for (const Slowing c : {Slowing{8'000'000, 16'000}, Slowing{8'000'000, 12'000}, Slowing{1'000'000, 8'000}}) {
        SteadyPeer peer = c.fastForTwoSeconds();
        const stream_duration slowBlock = seconds(double(kBlock) / c.after);
        peer.deliver(slowBlock, 1, 2s);  // asked for long before: it sat in the peer's queue
        EXPECT_FALSE(peer.d.silent());
        EXPECT_LE(peer.d.rate(peer.now, true), 2 * c.after) << c.before << " → " << c.after << " B/s";
        EXPECT_GT(peer.d.rate(peer.now, true), 0);
        EXPECT_NEAR(inSeconds(peer.d.next_due(kLongAgo) - peer.now), inSeconds(slowBlock), 0.35 * inSeconds(slowBlock))
            << c.before << " → " << c.after << " B/s";
    }
}

// A peer that slowed to a block in less than a second is never a second
// late, so it never looks silent, and each gap between its blocks is longer
// than its rate explains: a pause between bursts, were a burst to follow.
// None does, and from its second slow block it is judged by its new pace,
// not by an average of the megabytes it had, decaying over seconds while
// each gap is excused as a pause.
TEST(StreamDelivery, APeerThatSlowedToABlockInUnderASecondIsJudgedByItsPaceFromItsSecondSlowBlock) {
    for (const Slowing c : {Slowing{8'000'000, 20'000}, Slowing{8'000'000, 32'000}, Slowing{8'000'000, 64'000},
                            Slowing{1'000'000, 20'000}}) {
        SteadyPeer peer = c.fastForTwoSeconds();
        const stream_duration slowBlock = seconds(double(kBlock) / c.after);
        peer.deliver(slowBlock, 2, 2s);  // asked for long before: they sat in the peer's queue
        EXPECT_FALSE(peer.d.silent());
        EXPECT_EQ(peer.d.pause(peer.now), stream_duration{}) << c.before << " → " << c.after << " B/s";
        EXPECT_LE(peer.d.rate(peer.now, true), 2 * c.after) << c.before << " → " << c.after << " B/s";
        EXPECT_GT(peer.d.rate(peer.now, true), 0);
        EXPECT_NEAR(inSeconds(peer.d.next_due(kLongAgo) - peer.now), inSeconds(slowBlock), 0.35 * inSeconds(slowBlock))
            << c.before << " → " << c.after << " B/s";
    }
}

// A peer that keeps its pace is never judged silent, from a block every
// 10 ms to one every four seconds (4 KB/s): its next block is due about one
// interval after the last one, so the block it is sending is not taken for
// late.
TEST(StreamDelivery, APeerKeepingItsPaceIsNeverLateWhateverItsInterval) {
    for (const double interval : {0.01, 0.1, 0.5, 1.0, 2.0, 4.0}) {
        SteadyPeer peer;
        peer.deliver(seconds(interval), 6);
        for (int block = 0; block < 12; ++block) {
            const stream_time due = peer.d.next_due(kLongAgo);
            EXPECT_NEAR(inSeconds(due - peer.now), interval, interval * 0.35)
                << "interval " << interval << " s, block " << block;
            // just before its next block comes
            const stream_time before = peer.now + seconds(interval) - 1ms;
            peer.d.advance(before, true);
            EXPECT_LT(peer.lateness(before), 500ms) << "interval " << interval << " s, block " << block;
            peer.deliver(seconds(interval), 1);
        }
    }
}

// Behind a long round trip the peer delivers its queue in bursts, once a
// round trip: the rate it is judged by must not swing with each burst, or
// its queue would be sized by the troughs.
TEST(StreamDelivery, ADistantPeersRateHoldsBetweenItsBursts) {
    for (const double roundTrip : {0.6, 1.5}) {
        stream_delivery d;
        stream_time now = kStart;
        d.advance(now, false);
        const int burst = 40;  // 640 KiB a round trip
        for (int trip = 0; trip < 8; ++trip) {
            now += seconds(roundTrip);
            for (int i = 0; i < burst; ++i) {
                d.advance(now, true);
                d.delivered(now, kBlock, now - seconds(roundTrip));
            }
        }
        const double expected = burst * kBlock / roundTrip;
        const double atBurst = d.rate(now, true);
        const double beforeNext = d.rate(now + seconds(roundTrip) - 1ms, true);
        EXPECT_NEAR(atBurst, expected, expected * 0.5) << roundTrip;
        EXPECT_GT(beforeNext, atBurst * 0.3) << roundTrip;
        EXPECT_NEAR(inSeconds(d.round_trip()), roundTrip, 0.001);
    }
}

// A rate-limited libtorrent seeder gets its quota every tick (500 ms) and
// sends a burst with each: a block asked of it when it has just sent one
// comes with the next, about half a second later, whatever its round trip.
// A peer that keeps an even pace, or sends a few blocks at a time (a pause
// within the margin a block is asked again by anyway), has no bursts; a
// silence is not a pause; and a pattern seconds old is forgotten.
TEST(StreamDelivery, APeerThatSendsInBurstsSendsTheNextBlockWithItsNextBurst) {
    struct Case {
        const char* name;
        stream_duration every;  // a tick, or the even pace's interval
        int blocks;             // sent together every time
        stream_duration silence;    // before the last block
        stream_duration evenAfter;  // then a block every 16 ms for this long
        stream_duration look;       // from the last block to the look
        bool bursts;
    };
    const Case cases[] = {
        {"2 MB/s a tick", 500ms, 61, 0ms, 0ms, 0ms, true},
        {"2 MB/s a tick, looked at mid-pause", 500ms, 61, 0ms, 0ms, 200ms, true},
        {"256 KB/s a tick", 500ms, 8, 0ms, 0ms, 0ms, true},
        {"an even 8 KB/s", 2048ms, 1, 0ms, 0ms, 0ms, false},
        {"an even 1 MB/s", 16ms, 1, 0ms, 0ms, 0ms, false},
        {"an even 10 MB/s", 1600us, 1, 0ms, 0ms, 0ms, false},
        {"1 MB/s, two blocks at a time", 32ms, 2, 0ms, 0ms, 0ms, false},
        {"1 MB/s, ten blocks every 160 ms (a jittery path)", 160ms, 10, 0ms, 0ms, 0ms, false},
        {"1 MB/s, frozen 2 s", 16ms, 1, 2s, 0ms, 0ms, false},
        {"bursts, then an even pace for 3 s", 500ms, 61, 0ms, 3s, 0ms, false},
    };
    const auto deliver = [](stream_delivery& d, stream_time at, stream_duration wait) {
        d.advance(at, true);
        d.delivered(at, kBlock, at - wait);
    };
    for (const Case& c : cases) {
        stream_delivery d;
        stream_time now = kStart;
        d.advance(now, false);
        for (int round = 0; round < 8; ++round) {
            now += c.every;
            for (int i = 0; i < c.blocks; ++i) deliver(d, now, 20ms);
        }
        if (c.silence > 0ms) deliver(d, now += c.silence, c.silence);
        for (const stream_time end = now + c.evenAfter; now < end;) deliver(d, now += 16ms, 20ms);
        const stream_time look = now + c.look;
        // (the next burst comes a pause after the last delivery, as
        // peer_connection::stream_next_burst() takes it)
        const stream_duration pause = d.pause(look);
        const stream_time next = pause == stream_duration{} ? stream_time{} : d.last_delivery() + pause;
        if (!c.bursts) {
            EXPECT_EQ(next, stream_time{}) << c.name << ": " << inSeconds(next - look) << " s";
            continue;
        }
        ASSERT_NE(next, stream_time{}) << c.name;
        // the next burst is a tick after the last, less the burst's own time
        EXPECT_GT(next, now + c.every - 100ms) << c.name;
        EXPECT_LE(next, now + c.every) << c.name;
    }
}

// A block that answers an earlier request than the one it is matched to
// (asked for again after a cancel it never answered) says nothing of the
// round trip.
TEST(StreamDelivery, ABlockAskedForAgainIsNoRoundTripSample) {
    stream_delivery d;
    d.advance(kStart, false);
    d.delivered(kStart + 300ms, kBlock, kStart);
    EXPECT_EQ(d.round_trip(), 300ms);
    d.advance(kStart + 1s, true);
    d.delivered(kStart + 1s, kBlock, kStart + 1s - 2ms, false);
    EXPECT_EQ(d.round_trip(), 300ms);
}

// The round trip follows the path. A peer 40 ms away, kept busy with about
// a second queued (each block waits that second at the peer), keeps its
// 40 ms: those waits are our queue. When its path gets slower (a buffer on
// the way filled), the queue no longer covers the path, the peer delivers
// well below its best and every block waits the new round trip: the round
// trip follows within a few seconds, or every block would look late and the
// peer would be judged silent. When the path is fast again, the round trip
// falls at the next block.
TEST(StreamDelivery, TheRoundTripFollowsThePathUpAndDown) {
    struct Phase {
        double rate;          // bytes a second the peer delivers
        stream_duration wait; // from each request to its block
        double seconds;
    };
    struct Case {
        const char* name;
        std::vector<Phase> phases;
        stream_duration lowest, highest;  // the round trip at the end
        double within;                    // seconds into the last phase it is so
    };
    const Case cases[] = {
        {"busy at its best, a second queued", {{4e6, 1040ms, 20}}, 30ms, 60ms, 0},
        {"the path rises to 1.5 s", {{4e6, 1040ms, 10}, {2.77e6, 1500ms, 10}}, 1400ms, 1600ms, 3},
        {"a bursty seeder at its limit", {{2e6, 600ms, 10}, {2e6, 1100ms, 10}}, 30ms, 60ms, 0},
        {"the path falls again", {{4e6, 1040ms, 5}, {2.77e6, 1500ms, 10}, {1e6, 40ms, 1}}, 30ms, 60ms, 0.01},
    };
    for (const Case& c : cases) {
        SteadyPeer peer;
        peer.deliver(4ms, 1, 40ms);  // the first block, asked with nothing ahead of it
        for (std::size_t i = 0; i < c.phases.size(); ++i) {
            const Phase& phase = c.phases[i];
            const double interval = kBlock / phase.rate;
            const int blocks = static_cast<int>(phase.seconds / interval);
            const bool last = i + 1 == c.phases.size();
            double judgedAt = -1;
            for (int b = 0; b < blocks; ++b) {
                peer.deliver(seconds(interval), 1, phase.wait);
                const bool within = peer.d.round_trip() >= c.lowest && peer.d.round_trip() <= c.highest;
                if (last && within && judgedAt < 0) judgedAt = (b + 1) * interval;
                if (last && !within) judgedAt = -1;
            }
            if (!last) continue;
            EXPECT_GE(peer.d.round_trip(), c.lowest) << c.name;
            EXPECT_LE(peer.d.round_trip(), c.highest) << c.name;
            EXPECT_GE(judgedAt, 0) << c.name;
            EXPECT_LE(judgedAt, c.within + 0.01) << c.name;
        }
    }
}

// The same rise when the queue is short for the new path: a peer at 4 MB/s
// and 40 ms whose path rises to 1.5 s while 89 blocks are out. Nothing comes
// for 1.46 s, then each round trip a burst of the 89 (0.36 s) and a pause of
// 1.14 s: by the old round trip every pause is a silence, and each burst
// begins with the block that ends one. The blocks of each burst still show
// the path: the round trip must follow within a few bursts, or the peer is
// taken for silent at every pause and its queue never grows.
TEST(StreamDelivery, ALengthenedPathIsFoundThoughItsPausesLookLikeSilences) {
    SteadyPeer peer;
    peer.deliver(4ms, 750, 40ms);  // 3 s at its best
    constexpr int kQueue = 89;
    const stream_duration path = 1500ms;
    const stream_duration block = seconds(kBlock / 4e6);
    stream_time burst = peer.now + 1460ms;
    int silences = 0;
    int foundAtBurst = -1;
    for (int b = 0; b < 6; ++b) {
        // the engine looks every 50 ms until the burst; the front request
        // is the first of the burst, asked a path ago
        for (stream_time t = peer.now + 50ms; t < burst; t += 50ms) {
            peer.d.advance(t, true);
            if (!peer.d.silent() && peer.d.lateness(t, burst - path, {}) > 1s) {
                peer.d.set_silent();
                ++silences;
            }
        }
        for (int i = 0; i < kQueue; ++i) {
            peer.now = burst + i * block;
            peer.d.advance(peer.now, true);
            peer.d.delivered(peer.now, kBlock, peer.now - path);
        }
        if (foundAtBurst < 0 && peer.d.round_trip() >= 1400ms) foundAtBurst = b;
        burst += path;
    }
    EXPECT_GT(silences, 0) << "no pause was taken for a silence: the case shows nothing";
    EXPECT_GE(peer.d.round_trip(), 1400ms);
    EXPECT_LE(peer.d.round_trip(), 1600ms);
    EXPECT_GE(foundAtBurst, 0) << "round trip " << inSeconds(peer.d.round_trip()) << " s";
    EXPECT_LE(foundAtBurst, 2);
}

// A peer and the queue we keep at it, in a closed loop: each request
// crosses half the path, waits behind the ones before it while the peer
// sends at its upload rate, and its block crosses the other half. We keep
// the peer's rate over its round trip plus a second requested (as the
// engine's request queue does), at most `queueCap` blocks; during a drain
// probe of a raised round trip, the rate over the round trip the probe keeps
// (three quarters of the way from the one before the rise to the raised one)
// and a block (kestrin::drainProbeQueue()).
struct PeerLoop {
    double (*upload)(double seconds);  // bytes a second the peer can send
    double (*path)(double seconds);    // the path's round trip, seconds
    int queueCap = 500;
    double shift = 0;  // seconds the changes come later than their cases say

    stream_delivery d;
    const stream_time start = kStart;
    struct Request {
        stream_time sent, arrives;
    };
    std::deque<Request> owed;
    stream_time peerFree{};

    double since(stream_time t) const { return inSeconds(t - start) - shift; }
    int queue(stream_time now) const {
        const int rate = d.rate(now, !owed.empty());
        if (rate < 0) return 8;
        // (a drain probe keeps its own round trip queued, without the second)
        const double wanted = d.drain_probe() ? rate * inSeconds(d.queue_round_trip()) / kBlock + 1
                                              : rate * (inSeconds(d.queue_round_trip()) + 1.0) / kBlock;
        return std::clamp(static_cast<int>(wanted), 2, queueCap);
    }
    void ask(stream_time now) {
        d.advance(now, !owed.empty());
        d.queue_wanted(queue(now), static_cast<int>(owed.size()));
        while (static_cast<int>(owed.size()) < queue(now)) {
            const double halfPath = path(since(now)) / 2;
            const stream_time begins = std::max(now + seconds(halfPath), peerFree);
            peerFree = begins + seconds(kBlock / upload(since(begins)));
            owed.push_back({now, peerFree + seconds(halfPath)});
        }
    }
    // runs until `until` seconds; calls look(seconds) after each block
    stream_time now = start;
    template <typename Look>
    void run(double until, Look look) {
        ask(now);
        while (since(now) < until) {
            const Request r = owed.front();
            owed.pop_front();
            now = r.arrives;
            d.advance(now, true);
            d.delivered(now, kBlock, r.sent);
            ask(now);
            look(since(now));
        }
    }
};

// The round trip is the path's, not the queue we keep at a peer. When the
// peer's upload slows down (not its path), every block waits behind the
// second of requests we keep there, and at a quarter of its rate the queue
// sized for its old rate takes four times as long: waits that look like a
// longer path. Followed, the round trip sized the queue, the queue made the
// waits, and no later wait was shorter: 40 ms away it stayed at 1.9 s, and
// at 0.7 s after the peer was back at its rate. A path that got longer (a
// buffer on the way filled) is followed all the same: the longer queue
// brings the rate back (and is not taken for our queue once it waits at the
// peer), or cannot grow and the waits stay at the path.
TEST(StreamDelivery, TheRoundTripIsThePathNotTheQueueWeKeepAtAPeerThatSlowed) {
    struct Case {
        const char* name;
        PeerLoop loop;
        std::vector<double> changesAt;  // seconds; judged 20 s after each
        stream_duration lowest, highest;
        double leastRate = 0;  // bytes a second, 20 s after the last change
        // the longest it may be at any time after the first change
        stream_duration highestEver = stream_duration::max();
    };
    auto quarterFrom20To40 = [](double t) { return t >= 20 && t < 40 ? 1e6 : 4e6; };
    Case cases[] = {
        {"40 ms, the upload falls to a quarter and comes back",
         {+quarterFrom20To40, [](double) { return 0.04; }}, {20, 40}, 30ms, 2 * 40ms + 100ms},
        {"40 ms, the upload falls to half and comes back",
         {[](double t) { return t >= 20 && t < 40 ? 2e6 : 4e6; }, [](double) { return 0.04; }}, {20, 40}, 30ms,
         2 * 40ms + 100ms},
        {"200 ms, the upload falls to a quarter and comes back",
         {+quarterFrom20To40, [](double) { return 0.2; }}, {20, 40}, 180ms, 2 * 200ms + 100ms},
        // (the blocks still to come were all asked before it slowed: their
        // waits grow by a second each second, and say nothing of the path)
        {"40 ms, the upload falls to 16 KB/s under the queue asked at 4 MB/s",
         {[](double t) { return t >= 20 ? 16e3 : 4e6; }, [](double) { return 0.04; }}, {20}, 30ms, 2 * 40ms + 100ms,
         0, 1500ms},
        {"600 ms, the upload falls to a quarter and comes back",
         {+quarterFrom20To40, [](double) { return 0.6; }}, {20, 40}, 550ms, 2 * 600ms + 100ms},
        // (the longer queue brings the peer back to its rate, and then
        // waits at it as it does at a peer that slowed; a round trip that
        // rose part of the way has a queue that covers the path all the
        // same, and the peer keeps its rate)
        {"the path rises from 40 ms to 1.5 s",
         {[](double) { return 2e6; }, [](double t) { return t >= 20 ? 1.5 : 0.04; }}, {20}, 1000ms, 1600ms, 1.8e6},
        // (the waits behind a queue that covers the path are the same
        // whether the path stayed long or came back: only a drain probe
        // tells them apart)
        {"the path rises from 40 ms to 1.0 s",
         {[](double) { return 4e6; }, [](double t) { return t >= 20 ? 1.0 : 0.04; }}, {20}, 900ms, 1100ms, 3e6},
        {"the path rises from 40 ms to 3 s",
         {[](double) { return 4e6; }, [](double t) { return t >= 20 ? 3.0 : 0.04; }}, {20}, 2900ms, 3100ms, 1e6},
        {"the path rises to 1.2 s behind a queue that cannot grow",
         {[](double) { return 4e6; }, [](double t) { return t >= 20 ? 1.2 : 0.04; }, 150}, {20}, 1000ms, 1300ms},
        {"the path rises to 1.5 s behind a queue that cannot grow",
         {[](double) { return 4e6; }, [](double t) { return t >= 20 ? 1.5 : 0.04; }, 100}, {20}, 1400ms, 1600ms},
    };
    // (each case at ten phases of the windows the round trip is judged in)
    for (const Case& c : cases) {
        for (int phase = 0; phase < 10; ++phase) {
            PeerLoop loop = c.loop;
            loop.shift = phase * 0.1;
            std::size_t next = 0;
            std::vector<double> judged;
            double rate = 0;
            double highest = 0;
            loop.run(c.changesAt.back() + 20.5, [&](double t) {
                if (t >= c.changesAt.front()) highest = std::max(highest, inSeconds(loop.d.round_trip()));
                if (next < c.changesAt.size() && t >= c.changesAt[next] + 20) {
                    judged.push_back(inSeconds(loop.d.round_trip()));
                    rate = loop.d.rate(loop.now, true);
                    ++next;
                }
            });
            const std::string name = std::string(c.name) + ", changes " + std::to_string(loop.shift).substr(0, 3) + " s later";
            ASSERT_EQ(judged.size(), c.changesAt.size()) << name;
            EXPECT_GE(rate, c.leastRate) << name << ": the rate 20 s after the last change";
            EXPECT_LE(highest, inSeconds(c.highestEver)) << name << ": the longest round trip after the change";
            for (std::size_t i = 0; i < judged.size(); ++i) {
                EXPECT_GE(judged[i], inSeconds(c.lowest)) << name << ", 20 s after the change at " << c.changesAt[i] << " s";
                EXPECT_LE(judged[i], inSeconds(c.highest)) << name << ", 20 s after the change at " << c.changesAt[i] << " s";
            }
        }
    }
}

// A path that gets longer is found within a couple of windows, wherever the
// windows the round trip is judged in fall. A peer 40 ms away whose path
// rises to 1.5 s, with the queue the 40 ms sized, sends that queue in a
// burst each round trip: about half its rate. Its rate read at its blocks is
// read in a burst, where it looked within three quarters of its best, and
// the round trip rose only when a window happened to end in a pause: 3.8 s
// after the rise at most phases here (over 7 s in a real swarm), while the
// peer delivered half of what it could. The waits rise at the first round
// trip; the window judges by what the peer delivered over it.
TEST(StreamDelivery, ALengthenedPathIsFoundWithinTwoSecondsWhereverTheWindowsFall) {
    for (const double upload : {4e6, 2e6}) {
        std::vector<double> foundAfter;
        for (int phase = 0; phase < 20; ++phase) {
            PeerLoop loop{+[](double) { return 4e6; }, +[](double t) { return t >= 3 ? 1.5 : 0.04; }};
            if (upload != 4e6) loop.upload = +[](double) { return 2e6; };
            loop.shift = phase * 0.05;
            double found = -1;
            loop.run(15, [&](double t) {
                if (found < 0 && t >= 3 && loop.d.round_trip() >= 1000ms) found = t - 3;
            });
            foundAfter.push_back(found);
        }
        for (std::size_t phase = 0; phase < foundAfter.size(); ++phase) {
            const std::string name = std::to_string(static_cast<int>(upload)) + " B/s, changes " +
                                     std::to_string(phase * 50) + " ms later";
            EXPECT_GE(foundAfter[phase], 0) << name << ": never found";
            EXPECT_LE(foundAfter[phase], 2.5) << name << ": the round trip rose " << foundAfter[phase]
                                              << " s after the path";
        }
    }
}

// A path that is longer for a few seconds while the first requests fill
// (a buffer on the way filled, then drained) is followed up, and the round
// trip comes back with the path within two of the windows it is judged in
// (a window is at least a second, four round trips of a distant peer): kept
// up, every block looks due no sooner than the longer round trip, and the
// queue it sized stays long until it drains. In the 40 ms cases at 0.4 to
// 0.6 s of phase the rise stands (the rate rose by an eighth, which the
// slowdown ending does by itself), and every wait is then the queue the
// raised round trip sized, never shorter: a round trip of 0.84 to 1.01 s
// stayed. A drain probe of the rise lets the queue fall to three quarters of
// the way from the round trip before the rise to the raised one: the first
// request asked then waits behind that queue, a quarter of the rise shorter
// than the raised round trip (a path that stayed long would make it wait the
// path), and the round trip goes back to where it was before the rise, 4.0
// to 5.5 s after the path came back. (Taken down only to that wait, it was
// still 0.64 to 0.77 s at the judged time.) A path that stays long keeps its
// rise and its rate through the probes (see the cases above and below).
TEST(StreamDelivery, ARoundTripRaisedByAPathLongerForAWhileComesBackWithThePath) {
    struct Case {
        const char* name;
        PeerLoop loop;
        double longerFrom, longerUntil;  // seconds
        double base, longer;             // the path's round trip, seconds
    };
    Case cases[] = {
        {"40 ms, 800 ms longer from 1 s to 4 s, 4 MB/s",
         {[](double) { return 4e6; }, [](double t) { return t >= 1 && t < 4 ? 0.84 : 0.04; }}, 1, 4, 0.04, 0.84},
        {"40 ms, 800 ms longer from 1 s to 4 s, 1 MB/s",
         {[](double) { return 1e6; }, [](double t) { return t >= 1 && t < 4 ? 0.84 : 0.04; }}, 1, 4, 0.04, 0.84},
        {"200 ms, 800 ms longer from 0.5 s to 3.5 s, 4 MB/s",
         {[](double) { return 4e6; }, [](double t) { return t >= 0.5 && t < 3.5 ? 1.0 : 0.2; }}, 0.5, 3.5, 0.2, 1.0},
    };
    for (const Case& c : cases) {
        const double window = std::max(1.0, 4 * c.longer);
        for (int phase = 0; phase < 10; ++phase) {
            PeerLoop loop = c.loop;
            loop.shift = phase * 0.1;
            const double judgedAt = c.longerUntil + 2 * window;
            double highest = 0, judged = -1;
            loop.run(judgedAt + 0.5, [&](double t) {
                highest = std::max(highest, inSeconds(loop.d.round_trip()));
                if (judged < 0 && t >= judgedAt) judged = inSeconds(loop.d.round_trip());
            });
            const std::string name = std::string(c.name) + ", changes " + std::to_string(loop.shift).substr(0, 3) + " s later";
            EXPECT_GE(judged, 0) << name;
            EXPECT_LE(judged, 2 * c.base + 0.1) << name << ": the round trip two windows after the path came back (it "
                                                << "rose to " << highest << " s)";
        }
    }
}

// A path that got longer and stays so keeps its raised round trip through
// the probes of it, and the peer keeps its rate through them. A probe lets the
// queue we keep at the peer fall short of the raised round trip for a while,
// and the peer sends nothing from when the requests it holds run out until
// those asked after the probe reach it. Drained to what the path before the
// rise needed, the queue left a peer whose path rose from 40 ms to 1.5 s idle
// for 1.47 s at each probe: 0.95 to 0.97 of its upload over a minute, and a
// read waiting for a block from it waited that much longer. Kept at three
// quarters of the rise, the queue leaves it idle for a quarter of the rise
// (0.24 to 0.6 s here, and 0.984 of its upload or more).
TEST(StreamDelivery, APathThatStaysLongKeepsItsRateThroughTheProbesOfItsRaisedRoundTrip) {
    struct Case {
        const char* name;
        PeerLoop loop;
        double longerFrom;  // seconds
        double longer;      // the path's round trip from then on, seconds
    };
    Case cases[] = {
        {"40 ms rising to 1.5 s, 2 MB/s",
         {[](double) { return 2e6; }, [](double t) { return t >= 20 ? 1.5 : 0.04; }}, 20, 1.5},
        {"40 ms rising to 1.5 s, 1 MB/s",
         {[](double) { return 1e6; }, [](double t) { return t >= 20 ? 1.5 : 0.04; }}, 20, 1.5},
        {"40 ms rising to 1.0 s, 4 MB/s",
         {[](double) { return 4e6; }, [](double t) { return t >= 20 ? 1.0 : 0.04; }}, 20, 1.0},
        {"200 ms rising to 1.5 s, 4 MB/s",
         {[](double) { return 4e6; }, [](double t) { return t >= 20 ? 1.5 : 0.2; }}, 20, 1.5},
    };
    for (const Case& c : cases) {
        for (int phase = 0; phase < 10; ++phase) {
            PeerLoop loop = c.loop;
            loop.shift = phase * 0.1;
            // judged over the minute from 10 s after the rise, by when it stood
            const double from = c.longerFrom + 10, until = from + 60;
            int blocks = 0, probes = 0;
            bool probing = false;
            double previous = -1, longestGap = 0;
            loop.run(until, [&](double t) {
                if (loop.d.drain_probe() && !probing) ++probes;
                probing = loop.d.drain_probe();
                if (t < from || t >= until) return;
                ++blocks;
                if (previous >= 0) longestGap = std::max(longestGap, t - previous);
                previous = t;
            });
            const std::string name = std::string(c.name) + ", changes " + std::to_string(loop.shift).substr(0, 3) + " s later";
            const double share = blocks * double(kBlock) / (loop.upload(from) * (until - from));
            EXPECT_GE(probes, 1) << name << ": no probe ran, and the case shows nothing";
            EXPECT_GE(inSeconds(loop.d.round_trip()), 0.9 * c.longer) << name << ": the rise did not stand";
            EXPECT_GE(share, 0.975) << name << ": the share of its upload the peer delivered over the minute";
            EXPECT_LE(longestGap, c.longer / 2) << name << ": the longest time between two blocks";
        }
    }
}

// The rate never goes below zero, however long a peer that owes blocks
// delivers nothing (a negative rate read as "no rate yet" gave a silent peer
// the queue of a new one).
TEST(StreamDelivery, TheRateOfAPeerThatStoppedNeverGoesNegative) {
    for (const double rate : {8e3, 1e6, 10e6}) {
        SteadyPeer peer;
        peer.deliver(seconds(kBlock / rate), 20);
        for (double t = 0.5; t <= 120; t *= 2) {
            const stream_time at = peer.now + seconds(t);
            EXPECT_GE(peer.d.rate(at, true), 0) << rate << " B/s, " << t << " s";
            peer.d.advance(at, true);
            EXPECT_GE(peer.d.rate(at, true), 0) << rate << " B/s, " << t << " s, advanced";
        }
    }
}

// Time in which no peer delivered anything for much longer than deliveries
// are apart is not held against any peer: we stopped reading (disk
// back-pressure, a rate limit, a stalled thread) or the whole swarm did.
TEST(StreamReceiveClock, ExcusesOnlyGapsLongerThanTheSwarmsDeliveriesAreApart) {
    struct Case {
        double swarmRate;      // bytes a second, all peers
        double gap;            // seconds with no delivery
        double excused;        // seconds excused of it
    };
    const Case cases[] = {
        {24e6, 0.002, 0.0},   // ordinary
        {24e6, 1.5, 1.25},    // we stalled for 1.5 s: all but the smallest allowance
        {1e6, 1.5, 1.25},
        {100e3, 0.5, 0.0},    // a block every 160 ms: four of them is no stall
        {100e3, 3.0, 3.0 - 0.65536},
        {16e3, 3.0, 0.0},     // two 8 KB/s peers: gaps of seconds are ordinary
        {0, 3.0, 0.0},        // no rate known: nothing is excused
    };
    for (const Case& c : cases) {
        stream_receive_clock clock;
        clock.set_rate(static_cast<int>(c.swarmRate), kBlock);
        clock.delivered(kStart);
        const stream_time end = kStart + seconds(c.gap);
        // while the gap lasts the excuse grows with it, and a delivery keeps it
        EXPECT_NEAR(inSeconds(clock.excused(end)), c.excused, 0.001) << c.swarmRate << " " << c.gap;
        clock.delivered(end);
        EXPECT_NEAR(inSeconds(clock.excused(end + 1ms)), c.excused, 0.001) << c.swarmRate << " " << c.gap;
    }
}

// A peer whose block was due during our own stall is judged on the time
// that counts: after a 1.5 s stall it is not late; a peer that stayed quiet
// while the others delivered is.
TEST(StreamReceiveClock, APeerIsNotJudgedSilentForOurOwnStall) {
    stream_receive_clock clock;
    clock.set_rate(20'000'000, kBlock);
    SteadyPeer peer;
    peer.deliver(16ms, 100);
    clock.delivered(peer.now);
    const stream_time stallStart = peer.now;
    const stream_time stallEnd = stallStart + 1500ms;
    // the first socket read after the stall is another peer's block
    clock.delivered(stallEnd);
    EXPECT_LT(peer.d.lateness(stallEnd, kLongAgo, clock.excused(stallEnd)), 500ms);
    // the blocks that waited in our buffers are read for a short while
    EXPECT_FALSE(clock.catching_up(stallStart + 100ms));
    EXPECT_TRUE(clock.catching_up(stallEnd + 10ms));
    EXPECT_FALSE(clock.catching_up(stallEnd + clock.allowance() + 1ms));
    // then the others go on delivering and this one does not
    stream_time at = stallEnd;
    for (int i = 0; i < 150; ++i) {
        at += 10ms;
        clock.delivered(at);
    }
    EXPECT_GT(peer.d.lateness(at, kLongAgo, clock.excused(at)), 1s);
}

// Our own stall does not lower the rate of the peers that owed us blocks
// through it: a peer is not judged slower, nor a peer that did not owe
// anything (whose rate never decays) judged faster, for a time in which
// nobody could deliver. A peer that owed through time that counts decays.
TEST(StreamReceiveClock, OurOwnStallDoesNotLowerAPeersRate) {
    struct Case {
        double rate;   // bytes per second before the stall
        double stall;  // seconds
    };
    for (const Case c : {Case{64e3, 1.5}, Case{1e6, 1.5}, Case{1e6, 4.0}, Case{8e6, 1.5}}) {
        stream_receive_clock clock;
        clock.set_rate(static_cast<int>(2 * c.rate), kBlock);
        SteadyPeer peer;
        const stream_duration interval = seconds(kBlock / c.rate);
        // (long enough that the average is past its start)
        for (int i = 0; i < static_cast<int>(5.0 * c.rate / kBlock) + 8; ++i) {
            peer.now += interval;
            clock.delivered(peer.now);
            peer.d.advance(peer.now, true, clock.excused(peer.now));
            peer.d.delivered(peer.now, kBlock, peer.now - 100ms, true, clock.excused(peer.now));
        }
        const int before = peer.d.rate(peer.now, true, clock.excused(peer.now));
        const stream_time end = peer.now + seconds(c.stall);
        // the allowance of a gap is counted against the peer; the rest is not
        const double allowance = inSeconds(clock.allowance());
        const double expected = before * std::exp(-allowance / 1.0);
        const int during = peer.d.rate(end, true, clock.excused(end));
        EXPECT_GE(during, 0.9 * expected) << c.rate << " B/s, " << c.stall << " s stall: " << before << " -> " << during;
        // and advancing through it keeps the same
        peer.d.advance(end, true, clock.excused(end));
        EXPECT_NEAR(peer.d.rate(end, true, clock.excused(end)), during, during * 0.1);
        // without the receive clock the same time would count
        SteadyPeer plain = peer;
        EXPECT_LT(plain.d.rate(end + seconds(c.stall), true, clock.excused(end)), 0.5 * during)
            << "time that counts must lower the rate";
    }
}

// A gap is excused only while two peers or more owe us blocks: when one
// alone does (the others have nothing to do), nobody else could have
// delivered, and its silence is its own, from the moment that holds.
TEST(StreamReceiveClock, NothingIsExcusedWhileOnePeerAloneOwes) {
    struct Case {
        const char* name;
        double aloneAt;  // seconds into the 3 s gap from which one peer alone owes; <0 never
        double excused;  // seconds excused of the gap
    };
    for (const Case c : {Case{"two owe throughout", -1, 2.75}, Case{"one alone from the start", 0.0, 0.0},
                         Case{"one alone after 0.1 s", 0.1, 0.0}, Case{"one alone after 1 s", 1.0, 0.75}}) {
        stream_receive_clock clock;
        clock.set_rate(20'000'000, kBlock);  // allowance: 250 ms
        clock.set_owing(2, kStart);
        clock.delivered(kStart);
        if (c.aloneAt >= 0) clock.set_owing(1, kStart + seconds(c.aloneAt));
        const stream_time end = kStart + 3s;
        EXPECT_NEAR(inSeconds(clock.excused(end)), c.excused, 0.001) << c.name;
        clock.delivered(end);
        EXPECT_NEAR(inSeconds(clock.excused(end + 100ms)), c.excused, 0.001) << c.name;
    }
}

// A peer that sends in bursts has nothing to deliver before its next burst
// is due, so a gap until then is its pause, not ours: only what lies past
// both the allowance and that burst is excused. Its pause of half a second
// excused as ours made a peer that had gone silent beside it look silent
// for half as long as it was.
TEST(StreamReceiveClock, AGapBeforeABurstIsDueIsNoGapOfOurs) {
    struct Case {
        const char* name;
        double burstDue;  // seconds into the 3 s gap; <0: none
        double raisedAt;  // the burst's time moves to raisedTo at this point; <0 never
        double raisedTo;
        double excused;  // seconds excused of the gap
    };
    for (const Case c : {Case{"no burst due", -1, -1, 0, 2.75}, Case{"due within the allowance", 0.1, -1, 0, 2.75},
                         Case{"due after half a second", 0.5, -1, 0, 2.5},
                         Case{"due after the gap", 3.5, -1, 0, 0.0},
                         // the part excused before the burst moved later stays excused
                         Case{"moved later once excused", 0.5, 1.0, 2.0, 0.5 + 1.0},
                         // (until it moved, the gap was judged by the later time)
                         Case{"moved earlier", 2.5, 1.0, 0.5, 3.0 - 1.0}}) {
        stream_receive_clock clock;
        clock.set_rate(20'000'000, kBlock);  // allowance: 250 ms
        clock.set_owing(2, kStart);
        clock.delivered(kStart);
        if (c.burstDue >= 0) clock.set_burst_due(kStart + seconds(c.burstDue), kStart);
        stream_duration last{};
        for (int ms = 0; ms <= 3000; ms += 50) {
            const stream_time at = kStart + std::chrono::milliseconds(ms);
            if (c.raisedAt >= 0 && ms == static_cast<int>(c.raisedAt * 1000))
                clock.set_burst_due(kStart + seconds(c.raisedTo), at);
            const stream_duration now = clock.excused(at);
            EXPECT_GE(now, last) << c.name << ": the excused time fell at " << ms << " ms";
            last = now;
        }
        const stream_time end = kStart + 3s;
        EXPECT_NEAR(inSeconds(clock.excused(end)), c.excused, 0.001) << c.name;
        clock.delivered(end);
        EXPECT_NEAR(inSeconds(clock.excused(end + 100ms)), c.excused, 0.001) << c.name;
        // whatever was excused, the blocks of every peer that paused with
        // the gap come in a clump after it, and are read one peer after another
        EXPECT_TRUE(clock.catching_up(end + 10ms)) << c.name;
    }
    // a burst due only ever moves later through raise_burst_due()
    stream_receive_clock clock;
    clock.set_rate(20'000'000, kBlock);
    clock.set_owing(2, kStart);
    clock.delivered(kStart);
    clock.raise_burst_due(kStart + 1s, kStart);
    clock.raise_burst_due(kStart + 500ms, kStart + 100ms);
    EXPECT_NEAR(inSeconds(clock.excused(kStart + 2s)), 1.0, 0.001);
}

}  // namespace

