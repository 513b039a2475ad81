/*
 * Feeds one shared set of counters from libtorrent's plugin callbacks. A new connection gets its
 * own counting plugin, which adds to the shared atomics in relaxed order because they are plain
 * tallies that publish no other data. Arriving blocks are also marked in a bitmap to tell repeats
 * apart, and pieces that pass their check are flagged as held.
 */
#include "Streaming/wire_counters.h"

#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {

class WireCounterPeer final : public lt::peer_plugin {
public:
    explicit WireCounterPeer(std::shared_ptr<WireCounters> counters) : c(std::move(counters)) {}

    void sent_request(const lt::peer_request&) override { c->requestsSent.fetch_add(1, std::memory_order_relaxed); }
    void sent_cancel(const lt::peer_request&) override { c->cancelsSent.fetch_add(1, std::memory_order_relaxed); }
    void sent_interested() override {
        c->interestedSent.fetch_add(1, std::memory_order_relaxed);
        if (toldNotInterested) c->interestRegained.fetch_add(1, std::memory_order_relaxed);
    }
    void sent_not_interested() override {
        // Never cleared, so each later INTERESTED on this connection counts as regained.
        toldNotInterested = true;
        c->notInterestedSent.fetch_add(1, std::memory_order_relaxed);
        // The test comes first because calling an empty std::function throws.
        if (c->readWaitsOnPeers && c->readWaitsOnPeers())
            c->notInterestedWhileReading.fetch_add(1, std::memory_order_relaxed);
        if (c->streamLacksPieces && c->streamLacksPieces())
            c->notInterestedWhileOpen.fetch_add(1, std::memory_order_relaxed);
    }
    void sent_reject_request(const lt::peer_request&) override {
        c->rejectsSent.fetch_add(1, std::memory_order_relaxed);
    }
    bool on_choke() override {
        c->chokesReceived.fetch_add(1, std::memory_order_relaxed);
        // False leaves the message to libtorrent's normal handling.
        return false;
    }
    bool on_piece(const lt::peer_request& piece, lt::span<const char>) override {
        c->payloadReceived.fetch_add(piece.length, std::memory_order_relaxed);
        const int index = static_cast<int>(piece.piece);
        if (index >= 0 && index < c->pieceCount && piece.start >= 0) {
            // Blocks are numbered across the whole torrent: with 64 blocks per piece, piece 2 at
            // offset 32768 is 2 * 64 + 2 = 130.
            const std::size_t block = static_cast<std::size_t>(index) * static_cast<std::size_t>(c->blocksPerPiece) +
                                      static_cast<std::size_t>(piece.start / WireCounters::kBlockSize);
            if (block < c->blockCame.size()) {
                if (c->blockCame[block]) c->payloadRepeated.fetch_add(piece.length, std::memory_order_relaxed);
                c->blockCame[block] = true;
            }
        }
        return false;
    }

private:
    std::shared_ptr<WireCounters> c;
    bool toldNotInterested = false;
};

}  // namespace

std::shared_ptr<lt::peer_plugin> WireCounterPlugin::new_connection(const lt::peer_connection_handle&) {
    return std::make_shared<WireCounterPeer>(counters);
}

void WireCounterPlugin::on_piece_pass(lt::piece_index_t piece) {
    const int index = static_cast<int>(piece);
    // Before resize() the count is 0, so no index passes and the unallocated array stays
    // untouched.
    if (index >= 0 && index < counters->pieceCount) counters->had[static_cast<std::size_t>(index)].store(1);
}

}  // namespace kestrin
