// A stream's blocks are never left with a peer that stopped delivering or
// never started, on real sessions over 127.0.0.1. Two seeders: one serves
// every request; the other, after serving a number of blocks (none, or
// enough to have a rate), takes every request and answers nothing, cancels
// included, while its connection stays open: a peer behind a NAT that
// dropped the mapping, or a laptop that slept. The downloader streams the
// torrent in order, with deadlines as a read sets them or with priorities
// only as the startup hold does. Every piece must come while the silent
// peer still holds its requests, so the blocks it owed were asked of the
// other seeder: libtorrent would wait for its piece time-out.
#include "support/loopback_swarm.h"

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/session_params.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

namespace lt = libtorrent;
using kestrin::test::ScratchDir;
using kestrin::test::TorrentMode;
using namespace std::chrono_literals;

constexpr int kPieceSize = 256 * 1024;
constexpr int kPieces = 32;
constexpr int kBlockSize = 16 * 1024;

using Block = std::pair<int, int>;  // piece, block

// What one seeder was asked for.
using Clock = std::chrono::steady_clock;

struct Requests {
    std::mutex lock;
    std::map<Block, Clock::time_point> asked;  // first asked
    std::map<Block, Clock::time_point> held;   // taken and never answered
    int served = 0;
    int silentAfter = -1;  // blocks served before it goes silent; -1 never

    // true when the request is to be held
    bool take(lt::peer_request const& r)
    {
        std::lock_guard<std::mutex> guard(lock);
        Block const b{static_cast<int>(r.piece), r.start / kBlockSize};
        auto const now = Clock::now();
        asked.emplace(b, now);
        if (silentAfter < 0 || served < silentAfter) {
            ++served;
            return false;
        }
        held.emplace(b, now);
        return true;
    }
    bool silent()
    {
        std::lock_guard<std::mutex> guard(lock);
        return silentAfter >= 0 && served >= silentAfter;
    }
};

class RecordingPeer final : public lt::peer_plugin {
public:
    explicit RecordingPeer(std::shared_ptr<Requests> requests) : requests(std::move(requests)) {}
    bool on_request(lt::peer_request const& r) override { return requests->take(r); }
    bool on_cancel(lt::peer_request const&) override { return requests->silent(); }

private:
    std::shared_ptr<Requests> requests;
};

class RecordingTorrent final : public lt::torrent_plugin {
public:
    explicit RecordingTorrent(std::shared_ptr<Requests> requests) : requests(std::move(requests)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const&) override
    {
        return std::make_shared<RecordingPeer>(requests);
    }

private:
    std::shared_ptr<Requests> requests;
};

struct Seeder {
    std::unique_ptr<lt::session> session;
    int port = 0;
};

Seeder startSeeder(std::shared_ptr<lt::torrent_info const> const& info, std::filesystem::path const& data,
                   std::shared_ptr<Requests> const& requests)
{
    Seeder s;
    s.session = std::make_unique<lt::session>(lt::session_params(kestrin::test::loopbackSettings()));
    lt::add_torrent_params seed;
    seed.ti = std::make_shared<lt::torrent_info>(*info);
    seed.save_path = data.string();
    seed.extensions.push_back([requests](lt::torrent_handle const&, lt::client_data_t) {
        return std::make_shared<RecordingTorrent>(requests);
    });
    lt::torrent_handle const h = s.session->add_torrent(std::move(seed));
    if (kestrin::test::waitUntil([&] { return h.status({}).is_seeding; })) s.port = kestrin::test::listenPort(*s.session);
    return s;
}

struct SilentPeerCase {
    char const* name;
    int silentAfter;  // blocks the silent seeder serves first
    bool deadlines;   // a read's deadlines, or priorities only (the startup hold)
};

class StreamEndGame : public testing::TestWithParam<SilentPeerCase> {};

TEST_P(StreamEndGame, BlocksOwedByASilentPeerAreAskedOfAnother)
{
    SilentPeerCase const c = GetParam();
    ScratchDir dir("stream-end-game");
    kestrin::test::writeFile(dir / "data" / "clip.mkv",
                             kestrin::test::randomBytes(std::size_t(kPieces) * kPieceSize, 5));
    auto const info = kestrin::test::makeTorrent(dir / "data" / "clip.mkv", kPieceSize, TorrentMode::v1);

    auto const silentRequests = std::make_shared<Requests>();
    silentRequests->silentAfter = c.silentAfter;
    auto const goodRequests = std::make_shared<Requests>();
    Seeder const silent = startSeeder(info, dir / "data", silentRequests);
    Seeder const good = startSeeder(info, dir / "data", goodRequests);
    ASSERT_NE(silent.port, 0);
    ASSERT_NE(good.port, 0);

    lt::settings_pack pack = kestrin::test::loopbackSettings();
    lt::session downloader(lt::session_params(std::move(pack)));
    lt::add_torrent_params add;
    add.ti = std::make_shared<lt::torrent_info>(*info);
    add.save_path = (dir / "down").string();
    add.flags |= lt::torrent_flags::sequential_download;
    // The silent seeder first, so that it is asked before the other one
    // takes everything.
    add.peers.emplace_back(lt::make_address_v4("127.0.0.1"), std::uint16_t(silent.port));
    lt::torrent_handle const h = downloader.add_torrent(std::move(add));
    ASSERT_TRUE(kestrin::test::waitUntil([&] {
        std::lock_guard<std::mutex> guard(silentRequests->lock);
        return !silentRequests->asked.empty();
    })) << "the silent seeder was never asked";
    h.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), std::uint16_t(good.port)));
    if (c.deadlines) {
        // as a read of the whole file sets them, and waits for its pieces
        std::vector<lt::piece_index_t> waited;
        for (int piece = 0; piece < kPieces; ++piece) {
            h.set_piece_deadline(lt::piece_index_t(piece), 100 * piece);
            waited.emplace_back(piece);
        }
        h.set_stream_waited(waited);
    }

    // libtorrent's own rescue of a silent peer's blocks is its piece
    // time-out; a stream finds the silence about a second after the block
    // was due.
    bool const complete = kestrin::test::waitUntil([&] { return h.status({}).is_seeding; }, 15s);
    std::lock_guard<std::mutex> guard(silentRequests->lock);
    std::size_t rescued = 0;
    Clock::duration longest{};  // from a held request to the same block asked of the other seeder
    {
        std::lock_guard<std::mutex> goodGuard(goodRequests->lock);
        for (auto const& [block, heldAt] : silentRequests->held) {
            auto const asked = goodRequests->asked.find(block);
            if (asked == goodRequests->asked.end()) continue;
            ++rescued;
            longest = std::max(longest, asked->second - heldAt);
        }
    }
    auto const longestMs = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    EXPECT_TRUE(complete) << "pieces " << h.status({}).num_pieces << " of " << kPieces << "; the silent seeder holds "
                          << silentRequests->held.size() << " requests, " << rescued
                          << " of them asked of the other seeder";
    EXPECT_FALSE(silentRequests->held.empty()) << "the silent seeder held nothing: the case shows nothing";
    EXPECT_EQ(rescued, silentRequests->held.size());
    // Found silent about a second after its next block was due: well within
    // this bound on a loaded machine, and libtorrent's own piece time-out is
    // far beyond it.
    EXPECT_LE(longestMs, 4000) << "a held block waited " << longestMs << " ms before it was asked again";
    std::printf("[ rescued  ] %zu held blocks, the longest asked again after %lld ms\n", rescued,
                static_cast<long long>(longestMs));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamEndGame,
                         testing::Values(SilentPeerCase{"SilentFromTheStartRead", 0, true},
                                         SilentPeerCase{"SilentAfterARateRead", 24, true},
                                         SilentPeerCase{"SilentAfterARateHold", 24, false}),
                         [](testing::TestParamInfo<SilentPeerCase> const& info) { return info.param.name; });

}  // namespace
