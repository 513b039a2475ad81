// A peer that drops a cancelled request without answering it (neither the
// block nor the reject the fast extension asks for), as transmission-cli
// 3.00 does, on real sessions over 127.0.0.1. The downloader asks for two
// pieces, cancels those requests by setting a deadline on another piece (the
// first deadline cancels every request that is not time critical), then
// wants the piece of the deadline and the two pieces again. They must come
// from that peer, the only one: the unanswered cancels may not keep its
// request queue full nor make it look snubbed (libtorrent's own behaviour,
// which our patch changes: the queue stayed full until the connection
// closed).
#include "support/loopback_swarm.h"

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/session_params.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace {

namespace lt = libtorrent;
using kestrin::test::ScratchDir;
using kestrin::test::TorrentMode;
using namespace std::chrono_literals;

constexpr int kPieceSize = 256 * 1024;
constexpr int kPieces = 8;

// The seeder's side: requests for the held pieces are taken and never
// answered until the downloader cancels them; their cancels are dropped
// without a reject, and every request made after the first cancel is served
// as usual.
struct Dropper {
    std::set<int> held;
    std::atomic<bool> holding{true};
    std::atomic<int> requestsTaken{0};
    std::atomic<int> cancelsDropped{0};
};

class DroppingPeer final : public lt::peer_plugin {
public:
    explicit DroppingPeer(std::shared_ptr<Dropper> dropper) : dropper(std::move(dropper)) {}

    bool on_request(lt::peer_request const& r) override
    {
        if (!dropper->holding.load() || !dropper->held.count(static_cast<int>(r.piece))) return false;
        dropper->requestsTaken.fetch_add(1);
        return true;  // taken, never answered
    }
    bool on_cancel(lt::peer_request const& r) override
    {
        if (!dropper->held.count(static_cast<int>(r.piece))) return false;
        dropper->holding.store(false);
        dropper->cancelsDropped.fetch_add(1);
        return true;  // no reject
    }

private:
    std::shared_ptr<Dropper> dropper;
};

class DroppingTorrent final : public lt::torrent_plugin {
public:
    explicit DroppingTorrent(std::shared_ptr<Dropper> dropper) : dropper(std::move(dropper)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const&) override
    {
        return std::make_shared<DroppingPeer>(dropper);
    }

private:
    std::shared_ptr<Dropper> dropper;
};

TEST(CancelledRequests, UnansweredCancelsDoNotStopTheRequestsToThatPeer)
{
    ScratchDir dir("cancelled-requests");
    kestrin::test::writeFile(dir / "data" / "clip.mkv",
                             kestrin::test::randomBytes(std::size_t(kPieces) * kPieceSize, 21));
    auto const info = kestrin::test::makeTorrent(dir / "data" / "clip.mkv", kPieceSize, TorrentMode::v1);

    auto dropper = std::make_shared<Dropper>();
    dropper->held = {2, 3};
    lt::session seeder(lt::session_params(kestrin::test::loopbackSettings()));
    lt::add_torrent_params seed;
    seed.ti = std::make_shared<lt::torrent_info>(*info);
    seed.save_path = (dir / "data").string();
    seed.extensions.push_back([dropper](lt::torrent_handle const&, lt::client_data_t) {
        return std::make_shared<DroppingTorrent>(dropper);
    });
    lt::torrent_handle const seeding = seeder.add_torrent(std::move(seed));
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return seeding.status({}).is_seeding; }));
    int const port = kestrin::test::listenPort(seeder);
    ASSERT_NE(port, 0);

    lt::settings_pack pack = kestrin::test::loopbackSettings();
    pack.set_int(lt::settings_pack::tick_interval, 100);
    lt::session downloader(lt::session_params(std::move(pack)));
    lt::add_torrent_params add;
    add.ti = std::make_shared<lt::torrent_info>(*info);
    add.save_path = (dir / "down").string();
    add.piece_priorities.assign(std::size_t(kPieces), lt::dont_download);
    add.piece_priorities[2] = lt::low_priority;
    add.piece_priorities[3] = lt::low_priority;
    add.peers.emplace_back(lt::make_address_v4("127.0.0.1"), std::uint16_t(port));
    lt::torrent_handle const h = downloader.add_torrent(std::move(add));

    // A new connection's request queue holds four requests until blocks
    // arrive; here none does, so it is full of unanswered ones.
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return dropper->requestsTaken.load() >= 4; }))
        << "requests taken " << dropper->requestsTaken.load();

    // The first deadline cancels them; the seeder drops the cancels.
    h.piece_priority(lt::piece_index_t(0), lt::top_priority);
    h.set_piece_deadline(lt::piece_index_t(0), 0);
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return dropper->cancelsDropped.load() > 0; }))
        << "no cancel reached the seeder";
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return h.have_piece(lt::piece_index_t(0)); }, 60s))
        << "the piece of the deadline did not come; cancels dropped " << dropper->cancelsDropped.load();

    // Wanted again, from the only peer there is.
    for (int piece : {2, 3}) {
        h.piece_priority(lt::piece_index_t(piece), lt::top_priority);
        h.set_piece_deadline(lt::piece_index_t(piece), 0);
    }
    EXPECT_TRUE(kestrin::test::waitUntil(
        [&] { return h.have_piece(lt::piece_index_t(2)) && h.have_piece(lt::piece_index_t(3)); }, 60s))
        << "requests taken " << dropper->requestsTaken.load() << ", cancels dropped "
        << dropper->cancelsDropped.load();
}

}  // namespace
