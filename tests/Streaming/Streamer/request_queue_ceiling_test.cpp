// The per-peer request queue: the peer's current rate over its round trip
// plus a second, doubling while the queue is what holds the peer back, eight
// blocks for a peer with no rate yet, never above what the peer announces in
// its extension handshake.
#include "Streaming/request_queue_ceiling.h"

#include <libtorrent/bdecode.hpp>

#include <deque>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <algorithm>
#include <string>

namespace {

struct LimitCase {
    std::int64_t rate;
    std::int64_t roundTripMillis;
    int currentLimit;
    int blocks;
};

TEST(RequestQueueLimit, FollowsTheBandwidthDelayProductFromTwoBlocksToTheCeiling) {
    const LimitCase cases[] = {
        {-1, 0, 0, 8},  // no block delivered yet
        {-1, 1500, 64, 8},  // nor behind a long round trip
        {0, 0, 0, 2},  // silent
        {0, 1500, 300, 2},  // silent behind a long round trip: the floor, whatever it had
        {2'000, 0, 0, 2},  // 2 KB/s: eight seconds a block, still two (libtorrent's floor)
        {8'000, 20, 2, 2},  // 8 KB/s
        {100'000, 0, 0, 6},  // about a second
        {1'000'000, 0, 0, 61},  // 1 MB/s
        {1'000'000, 1500, 0, 152},  // 1 MB/s behind 1.5 s: the bandwidth-delay product and a second
        {1'000'000, 1500, 152, 152},  // the same once sized: it stays
        {4'000'000, 1500, 500, 500},  // 4 MB/s behind 1.5 s: the ceiling
        {21'845, 1500, 2, 4},  // two blocks a round trip of 1.5 s from a queue of two: queue-bound, doubles
        {109'226, 1500, 10, 20},  // ten blocks a round trip from a queue of ten: doubles
        {109'226, 1500, 64, 16},  // the same rate with room in its queue: the product
        {500'000'000, 0, 0, 500},  // loopback speed: the ceiling
        {500'000'000, 5, 500, 500},  // loopback speed with a round trip: the ceiling
        {INT64_MAX / 2, 60000, 500, 500},  // no overflow
    };
    for (const LimitCase& c : cases)
        EXPECT_EQ(kestrin::requestQueueLimit(c.rate, c.roundTripMillis, c.currentLimit), c.blocks)
            << "rate " << c.rate << " round trip " << c.roundTripMillis << " limit " << c.currentLimit;
}

// A distant peer's queue, sized as the engine sizes it each time a block
// arrives, grows to the link's rate within a few round trips: the measured
// rate can never exceed the queue over the round trip, so a queue sized by
// that rate alone stays where it started.
TEST(RequestQueueLimit, ADistantPeerReachesItsLinkRateInAFewRoundTrips) {
    for (const std::int64_t roundTrip : {600, 1500}) {
        const double linkRate = 4'000'000;
        int limit = kestrin::kUnratedRequestQueue;
        int roundTrips = 0;
        double delivered = 0;
        while (roundTrips < 40) {
            // what the peer delivers over the round trip with `limit` requests out
            delivered = std::min(linkRate, limit * 16384.0 * 1000 / roundTrip);
            limit = kestrin::requestQueueLimit(static_cast<std::int64_t>(delivered), roundTrip, limit);
            ++roundTrips;
            if (delivered >= linkRate * 0.99) break;
        }
        EXPECT_GE(delivered, linkRate * 0.99) << roundTrip << " ms";
        EXPECT_LE(roundTrips, 8) << roundTrip << " ms";
    }
}

// The same as the plugin sizes it: from the stream rate, which follows a
// growing queue over a couple of round trips, the session's five-second
// average, which lags further behind, and the blocks counted within the
// last round trip. The averages hold the size down; the count lets the
// queue double each round trip while the peer delivers most of it.
TEST(RequestQueueLimit, ADistantPeerReachesItsLinkRateThoughTheAveragesLag) {
    struct Case {
        bool counted;  // the blocks of the last round trip are counted
        int most600, most1500;
    };
    // (judged on the averages alone: 10 and 12 round trips; on the
    // five-second average alone it was 13 and 18)
    for (const Case c : {Case{false, 10, 12}, Case{true, 6, 7}}) {
        for (const std::int64_t roundTrip : {600, 1500}) {
            const double linkRate = 4'000'000;
            const double rtt = roundTrip / 1000.0;
            int limit = kestrin::kUnratedRequestQueue;
            double stream = -1, average = 0, delivered = 0;
            int roundTrips = 0;
            while (roundTrips < 60) {
                delivered = std::min(linkRate, limit * 16384.0 / rtt);
                stream = stream < 0 ? delivered
                                    : stream + (delivered - stream) * (1 - std::exp(-rtt / std::max(1.0, 2 * rtt)));
                average += (delivered - average) * (1 - std::exp(-rtt / 5.0));
                limit = kestrin::streamRequestQueue(static_cast<std::int64_t>(stream),
                                                    static_cast<std::int64_t>(average), roundTrip, limit, 0,
                                                    c.counted ? static_cast<std::int64_t>(delivered) : -1);
                ++roundTrips;
                if (delivered >= linkRate * 0.99) break;
            }
            std::printf("[ ramp     ] %lld ms%s: %d round trips to %.2f MB/s\n", static_cast<long long>(roundTrip),
                        c.counted ? ", counted" : "", roundTrips, delivered / 1e6);
            EXPECT_GE(delivered, linkRate * 0.99) << roundTrip << " ms";
            EXPECT_LE(roundTrips, roundTrip < 1000 ? c.most600 : c.most1500) << roundTrip << " ms";
        }
    }
}

// As the plugin runs it: the queue is sized again at every block that
// arrives and every request sent (as send_block_requests sends one a block),
// judged against the queue of a round trip ago. A doubling judged against
// the queue just doubled was undone by the next request, so a distant
// peer's queue grew by a block or two a round trip.
TEST(RequestQueueLimit, ADistantPeerDoublesEachRoundTripWithARequestAtEveryBlock) {
    using Clock = kestrin::QueueLimitHistory::Clock;
    struct Case {
        std::int64_t roundTripMillis;
        int mostRoundTrips;
    };
    for (const Case c : {Case{600, 9}, Case{1500, 9}}) {
        const double linkRate = 4'000'000;
        const double block = 16384;
        const auto roundTrip = std::chrono::milliseconds(c.roundTripMillis);
        const Clock::time_point start{};
        kestrin::QueueLimitHistory limits;
        kestrin::RoundTripDeliveries deliveries;
        std::deque<Clock::time_point> sent;     // outstanding requests, oldest first
        std::deque<Clock::time_point> arrived;  // the last five seconds of blocks
        int limit = kestrin::kUnratedRequestQueue;
        limits.set(start, limit);
        Clock::time_point now = start, lastDelivery = start;
        const auto blockTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(block / linkRate));
        auto sendUpTo = [&] {
            while (static_cast<int>(sent.size()) < limit) sent.push_back(now);
        };
        sendUpTo();
        double reached = 0;
        const Clock::time_point end = start + roundTrip * 40;
        while (now < end && reached < 0.95) {
            // the next block: a round trip after its request, after the one before it on the link
            now = std::max(sent.front() + roundTrip, lastDelivery + blockTime);
            sent.pop_front();
            lastDelivery = now;
            arrived.push_back(now);
            while (arrived.front() <= now - std::chrono::seconds(5)) arrived.pop_front();
            deliveries.delivered(now, roundTrip);
            // the stream rate over the last two round trips; the session's over five seconds
            const auto streamWindow = std::max<Clock::duration>(std::chrono::seconds(1), 2 * roundTrip);
            const auto inWindow = [&](Clock::duration w) {
                const double span = std::chrono::duration<double>(std::min(w, now - start)).count();
                const auto first = std::upper_bound(arrived.begin(), arrived.end(), now - w);
                return static_cast<std::int64_t>(static_cast<double>(arrived.end() - first) * block / span);
            };
            const int before = limits.at(now - roundTrip);
            limit = kestrin::streamRequestQueue(inWindow(streamWindow), inWindow(std::chrono::seconds(5)),
                                                c.roundTripMillis, before, 0, deliveries.rate(now, roundTrip));
            if (limit != limits.at(now)) limits.set(now, limit);
            sendUpTo();
            reached = static_cast<double>(deliveries.rate(now, roundTrip)) / linkRate;
        }
        const double roundTrips = std::chrono::duration<double>(now - start) / roundTrip;
        std::printf("[ ramp     ] %lld ms, a request a block: %.1f round trips to %.2f of the link\n",
                    static_cast<long long>(c.roundTripMillis), roundTrips, reached);
        EXPECT_GE(reached, 0.95) << c.roundTripMillis << " ms";
        EXPECT_LE(roundTrips, c.mostRoundTrips) << c.roundTripMillis << " ms";
    }
}

// The count behind that: the blocks that came within the whole round trips
// of at least a second up to now, over their length; nothing counted where
// the round trip is too short to count in (loopback), old arrivals
// forgotten, those of a path that got slower counted, and a slow peer's one
// block not taken for a burst.
TEST(RoundTripDeliveries, CountsTheBlocksOfTheLastRoundTrips) {
    using namespace std::chrono_literals;
    using Clock = kestrin::RoundTripDeliveries::Clock;
    const Clock::time_point t0{};
    const std::int64_t block = 16384;
    EXPECT_EQ(kestrin::RoundTripDeliveries::window(600ms), 1200ms);
    EXPECT_EQ(kestrin::RoundTripDeliveries::window(1500ms), 1500ms);
    EXPECT_EQ(kestrin::RoundTripDeliveries::window(300ms), 1200ms);

    kestrin::RoundTripDeliveries d;
    EXPECT_EQ(d.rate(t0, 600ms), 0);
    for (int i = 0; i < 30; ++i) d.delivered(t0 + i * 10ms, 600ms);  // 30 blocks within 290 ms
    EXPECT_EQ(d.rate(t0 + 300ms, 600ms), 30 * block * 1000 / 1200);
    EXPECT_EQ(d.rate(t0 + 1500ms, 600ms), 0);  // all older than two round trips
    EXPECT_EQ(d.rate(t0 + 300ms, 100ms), -1);  // too short to count in
    // a round trip measured shorter later counts its own window: 10 ... 290 ms
    EXPECT_EQ(d.rate(t0 + 1000ms, 250ms), 29 * block);
    // bounded: a burst far above any queue keeps only the newest arrivals
    for (int i = 0; i < 5000; ++i) d.delivered(t0 + 2s, 600ms);
    EXPECT_EQ(d.rate(t0 + 2s, 600ms), std::int64_t{2} * kestrin::kRequestQueueCeiling * block * 1000 / 1200);

    // a near peer whose path gets slower: the blocks that came while its
    // round trip was too short to count in are counted once it is longer
    kestrin::RoundTripDeliveries lengthening;
    for (int i = 0; i < 120; ++i) lengthening.delivered(t0 + i * 10ms, 40ms);  // 1.2 s at 1.6 MB/s
    EXPECT_EQ(lengthening.rate(t0 + 1200ms, 40ms), -1);
    EXPECT_EQ(lengthening.rate(t0 + 1200ms, 1500ms), 120 * block * 1000 / 1500);

    // an 8 KB/s peer 300 ms away: one block a second or two, never three
    kestrin::RoundTripDeliveries slow;
    for (int i = 0; i < 10; ++i) {
        slow.delivered(t0 + i * 2s, 300ms);
        EXPECT_EQ(slow.rate(t0 + i * 2s, 300ms), block * 1000 / 1200) << i;
    }
}

TEST(RequestQueueLimit, SizesByTheLowerRateAndRampsANewPeer) {
    const struct {
        std::int64_t stream, average, rate;
    } cases[] = {
        {-1, 0, -1},                 // no block yet: no rate
        {-1, 900'000, -1},           // nor while only the old average knows one
        {8'000, 0, 8'000},           // slow from the start
        {8'000, 2'000'000, 8'000},   // was fast, now slow: judged as slow
        {0, 2'000'000, 0},           // stopped
        {2'000'000, 100'000, 524'288},  // new and fast: the ramp until the average catches up
        {300'000, 100'000, 300'000},    // new, below the ramp rate
        {2'000'000, 1'500'000, 1'500'000},
        {1'000'000, 3'000'000, 1'000'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kestrin::requestQueueRate(c.stream, c.average), c.rate) << c.stream << " " << c.average;
}

// A drain probe of a raised round trip keeps the rate over the probe's round
// trip queued (three quarters of the way from the one before the rise to the
// raised one), and no second more. Where the path came back, the first
// request asked once the queue drained waits behind that queue: under the
// halfway mark between the probe's round trip and the raised one, which the
// engine tells a path that came back from one that stayed long by. Where the
// path stayed long, that queue does not cover it. Within what the peer
// announced, and the unrated queue before any block.
TEST(RequestQueueLimit, ADrainProbeQueueShowsAPathThatCameBackUnderTheRaisedRoundTrip) {
    const struct {
        std::int64_t rate;
        std::int64_t beforeMillis, raisedMillis;
        int announced;
    } cases[] = {
        {4'000'000, 40, 840, 0},  {1'000'000, 40, 840, 0},  {4'000'000, 200, 1000, 0},
        {2'000'000, 40, 1500, 0}, {1'000'000, 40, 3000, 0}, {4'000'000, 200, 1000, 20},
    };
    for (const auto& c : cases) {
        const std::int64_t probeRoundTrip = c.beforeMillis + (c.raisedMillis - c.beforeMillis) * 3 / 4;
        const int probe = kestrin::drainProbeQueue(c.rate, c.rate, probeRoundTrip, c.announced);
        const int full = kestrin::streamRequestQueue(c.rate, c.rate, c.raisedMillis, 0, c.announced);
        const double probeMillis = 1000.0 * probe * 16384 / static_cast<double>(c.rate);
        const std::string name = std::to_string(c.rate) + " B/s, " + std::to_string(c.beforeMillis) + " ms raised to " +
                                 std::to_string(c.raisedMillis) + " ms";
        EXPECT_LT(probeMillis, (probeRoundTrip + c.raisedMillis) / 2.0) << name;
        if (c.announced == 0) {
            EXPECT_GE(probeMillis, probeRoundTrip) << name;
            EXPECT_LT(probe, full) << name;
        } else {
            // (both within what the peer announced)
            EXPECT_LE(probe, c.announced / 2) << name;
        }
    }
    EXPECT_EQ(kestrin::drainProbeQueue(-1, 0, 40, 0), kestrin::kUnratedRequestQueue);
}

// libtorrent's average as it steps once a second from zero (its own
// formula), for a peer at 4 MB/s from its connection: corrected, it shows
// the rate from the first second on, and a peer connected long ago keeps its
// average as it is.
TEST(RequestQueueLimit, ANewPeersAverageShowsItsRateFromItsFirstSecond) {
    const std::int64_t rate = 4'000'000;
    std::int64_t average = 0;
    for (int step = 1; step <= 60; ++step) {
        average = average * 4 / 5 + rate / 5;
        const std::int64_t corrected = kestrin::averageSinceConnected(average, step);
        EXPECT_NEAR(static_cast<double>(corrected), static_cast<double>(rate), 0.01 * rate) << step << " s";
    }
    EXPECT_EQ(kestrin::averageSinceConnected(0, 0), 0);
    EXPECT_EQ(kestrin::averageSinceConnected(-1, 3), -1);
    EXPECT_EQ(kestrin::averageSinceConnected(1'000'000, 100), 1'000'000);
    // a peer idle since its first seconds: the average falls as it did
    std::int64_t idle = 0;
    for (int step = 1; step <= 10; ++step) idle = idle * 4 / 5 + (step <= 2 ? rate : 0) / 5;
    EXPECT_LT(kestrin::averageSinceConnected(idle, 10), rate / 2);
}

TEST(RequestQueueLimit, ReadsTheAnnouncedQueueFromTheHandshake) {
    const struct {
        std::string handshake;
        int announced;
    } cases[] = {
        {"d4:reqqi250ee", 250},
        {"d1:md11:ut_metadatai1ee4:reqqi8ee", 8},
        {"d4:reqqi0ee", 0},        // zero is no limit we can use
        {"d4:reqqi-5ee", 0},       // nor a negative one
        {"d4:reqq3:abce", 0},      // nor a string
        {"de", 0},                 // none announced
        {"li250ee", 0},            // not a dictionary
        {"d4:reqqi99999999999ee", 2147483647},
    };
    for (const auto& c : cases) {
        lt::error_code ec;
        const lt::bdecode_node node = lt::bdecode(c.handshake, ec);
        ASSERT_FALSE(ec) << c.handshake;
        EXPECT_EQ(kestrin::announcedRequestQueue(node), c.announced) << c.handshake;
    }
    // What a read may add on top of the queue (twice the queue) stays within
    // what the peer accepts.
    const struct {
        int limit, announced, queue;
    } caps[] = {{500, 0, 500}, {256, 2000, 256}, {256, 250, 125}, {61, 250, 61}, {2, 8, 2}, {8, 8, 4}, {2, 1, 1}};
    for (const auto& c : caps)
        EXPECT_EQ(kestrin::requestQueueWithin(c.limit, c.announced), c.queue) << c.limit << " " << c.announced;
}

}  // namespace
