#pragma once

// Counts the peer-wire messages this session sends and the payload it
// receives, for diagnostics and interoperability tests: a peer plugin on
// every connection of the torrent.
//
// Thread: the plugins run on libtorrent's network thread; the counters are
// atomics read from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <libtorrent/extensions.hpp>

namespace kestrin {

struct WireCounters {
    std::atomic<std::uint64_t> requestsSent{0};
    std::atomic<std::uint64_t> cancelsSent{0};
    std::atomic<std::uint64_t> interestedSent{0};
    std::atomic<std::uint64_t> notInterestedSent{0};
    // NOT_INTERESTED sent while a read waited for a piece the engine did not
    // have yet: rtorrent and aria2 choke such a peer at once and unchoke it
    // only at their next choke round, so that read stalls for seconds.
    std::atomic<std::uint64_t> notInterestedWhileReading{0};
    // NOT_INTERESTED sent while the stream was open and a piece of its file
    // was not held: the engine keeps its interest then (a choke met by the
    // next read would stall it the same way).
    std::atomic<std::uint64_t> notInterestedWhileOpen{0};
    // INTERESTED sent on a connection that had been told NOT_INTERESTED
    // before: the peer may keep it choked until its next choke round.
    std::atomic<std::uint64_t> interestRegained{0};
    std::atomic<std::uint64_t> chokesReceived{0};
    // REJECTs we sent: requests for pieces we do not have (forgotten).
    std::atomic<std::uint64_t> rejectsSent{0};
    std::atomic<std::int64_t> payloadReceived{0};  // bytes of PIECE messages
    // Of those, the bytes of PIECE messages for a block that had come before:
    // fetched twice, or again after the engine forgot its piece.
    std::atomic<std::int64_t> payloadRepeated{0};
    // Network thread, atomics only: whether a read waits for a piece the
    // engine lacks. Set before the torrent is added; may stay empty.
    std::function<bool()> readWaitsOnPeers;
    // Network thread, atomics only: whether the stream is open and a piece of
    // its file is not held. Set before the torrent is added; may stay empty.
    std::function<bool()> streamLacksPieces;
    // Pieces the engine has (passed their hash check); set by the plugin,
    // cleared by the streamer when it makes the engine forget a piece.
    std::unique_ptr<std::atomic<std::uint8_t>[]> had;
    std::int32_t pieceCount = 0;
    // Network thread only: the blocks (16 KiB each) whose PIECE message came.
    std::vector<bool> blockCame;
    std::int32_t blocksPerPiece = 0;

    static constexpr std::int32_t kBlockSize = 16384;

    void resize(std::int32_t pieces, std::int32_t pieceLength) {
        pieceCount = pieces;
        blocksPerPiece = (pieceLength + kBlockSize - 1) / kBlockSize;
        blockCame.assign(static_cast<std::size_t>(pieces) * static_cast<std::size_t>(blocksPerPiece), false);
        had = std::make_unique<std::atomic<std::uint8_t>[]>(static_cast<std::size_t>(pieces));
        for (std::int32_t i = 0; i < pieces; ++i) had[static_cast<std::size_t>(i)].store(0);
    }
    bool has(std::int32_t piece) const {
        return piece >= 0 && piece < pieceCount && had[static_cast<std::size_t>(piece)].load() != 0;
    }
};

// A torrent plugin that gives every connection a counting peer plugin.
class WireCounterPlugin final : public libtorrent::torrent_plugin {
public:
    explicit WireCounterPlugin(std::shared_ptr<WireCounters> counters) : counters(std::move(counters)) {}
    std::shared_ptr<libtorrent::peer_plugin> new_connection(const libtorrent::peer_connection_handle&) override;
    void on_piece_pass(libtorrent::piece_index_t piece) override;

private:
    std::shared_ptr<WireCounters> counters;
};

}  // namespace kestrin
