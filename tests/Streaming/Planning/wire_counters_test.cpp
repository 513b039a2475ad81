/*
 * Feeds PIECE messages straight into two peer plugins that share one WireCounters, and checks the
 * running totals after each. No session or real connection is needed, since the test calls
 * on_piece itself. The rows build on each other: whether a block counts as repeated depends on the
 * rows before it, so their order matters.
 */
#include <gtest/gtest.h>

#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>

#include "Streaming/wire_counters.h"

namespace kestrin {
namespace {

namespace lt = libtorrent;

// The payload a PIECE message brings, and whether its block had come before
// (on any connection): the swarm tests judge blocks fetched twice by it.
TEST(WireCounters, CountsTheRepeatedPayloadOfABlockThatCameBeforeOnAnyConnection) {
    auto counters = std::make_shared<WireCounters>();
    // Four pieces of 65536 bytes, so with blocks of 16384 the last block of a piece starts at
    // 49152.
    counters->resize(4, 65536);  // 4 blocks a piece
    WireCounterPlugin plugin(counters);
    // The handle wraps an empty weak_ptr, so the plugin has no live connection behind it.
    auto first = plugin.new_connection(lt::peer_connection_handle(std::weak_ptr<lt::peer_connection>()));
    auto second = plugin.new_connection(lt::peer_connection_handle(std::weak_ptr<lt::peer_connection>()));
    const char data[16384] = {};
    auto piece = [&](const std::shared_ptr<lt::peer_plugin>& peer, int index, int start, int length = 16384) {
        lt::peer_request r;
        r.piece = lt::piece_index_t(index);
        r.start = start;
        r.length = length;
        peer->on_piece(r, lt::span<const char>(data, length));
    };

    struct Case {
        const char* what;
        bool onSecond;
        int piece;
        int start;
        // A total and not a step: the three repeats bring it to 16384, 32768 and 49152.
        std::int64_t repeatedAfter;
    };
    const Case cases[] = {
        {"a first block", false, 0, 0, 0},
        {"the next block of the piece", false, 0, 16384, 0},
        {"the same block of the next piece", false, 1, 0, 0},
        {"the last block of the last piece", false, 3, 49152, 0},
        {"a block again, from another peer", true, 0, 16384, 16384},
        {"a block again, from the same peer", false, 1, 0, 32768},
        {"a block a third time", true, 1, 0, 49152},
        {"a piece past the torrent's end", false, 4, 0, 49152},
    };
    std::int64_t received = 0;
    for (const Case& c : cases) {
        piece(c.onSecond ? second : first, c.piece, c.start);
        // Grows on every row, even for piece 4, which lies past the end: its payload counts as
        // received but not as repeated.
        received += 16384;
        EXPECT_EQ(counters->payloadReceived.load(), received) << c.what;
        EXPECT_EQ(counters->payloadRepeated.load(), c.repeatedAfter) << c.what;
    }
}

}  // namespace
}  // namespace kestrin
