// The per-peer request queue: about a second of the peer's current rate,
// eight blocks for a peer with no rate yet, never above what the peer
// announces in its extension handshake.
#include "Streaming/request_queue_ceiling.h"

#include <libtorrent/bdecode.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

struct LimitCase {
    std::int64_t rate;
    int blocks;
};

TEST(RequestQueueLimit, FollowsTheRateFromTwoBlocksToTheCeiling) {
    const LimitCase cases[] = {
        {-1, 8},               // no block delivered yet
        {0, 2},                // silent
        {2'000, 2},            // 2 KB/s: eight seconds a block, still two (libtorrent's floor)
        {8'000, 2},            // 8 KB/s
        {100'000, 6},          // about a second
        {1'000'000, 61},       // 1 MB/s
        {4'194'304, 256},      // exactly the ceiling
        {8'000'000, 256},      // above it
        {INT64_MAX / 2, 256},  // no overflow
    };
    for (const LimitCase& c : cases) EXPECT_EQ(kestrin::requestQueueLimit(c.rate), c.blocks) << "rate " << c.rate;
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
}

}  // namespace
