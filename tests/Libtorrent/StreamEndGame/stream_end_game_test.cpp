// A stream's blocks are never left with a peer that stopped delivering or
// never started, on real sessions over 127.0.0.1. Two seeders: one serves
// every request; the other, after serving a number of blocks (none, or
// enough to have a rate), takes every request and answers nothing, cancels
// included, while its connection stays open: a peer behind a NAT that
// dropped the mapping, or a laptop that slept. The downloader streams the
// torrent in order, with deadlines as a read sets them or with priorities
// only as the startup hold does. Every piece must come while the silent
// peer still holds its requests, so the blocks it owed were asked of the
// other seeder: libtorrent would wait for its piece time-out. The same with
// a silent seeder that sent at 16 or 64 KB/s before it went silent; with
// three seeders (silent, 8 KB/s, fast), where no block may sit with the late
// two alone; with our own disk stalled for 1.5 s (so we stop reading our
// sockets), where no peer may be taken for silent and nothing fetched twice;
// and with a piece a read waits for while every peer is idle, which goes to
// the peers that deliver it soonest.
#include "Storage/disk_hub.h"
#include "Streaming/request_queue_ceiling.h"
#include "support/loopback_swarm.h"
#include "support/time_scale.h"

#include <libtorrent/extensions.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/session_params.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
    std::map<Block, Clock::time_point> sent;       // first sent (put in the send buffer)
    std::map<Block, Clock::time_point> cancelled;  // first cancel received
    int served = 0;
    int silentAfter = -1;  // blocks served before it goes silent; -1 never
    int silentAtPiece = -1;  // goes silent at its first request for this piece

    // true when the request is to be held
    bool take(lt::peer_request const& r)
    {
        std::lock_guard<std::mutex> guard(lock);
        Block const b{static_cast<int>(r.piece), r.start / kBlockSize};
        auto const now = Clock::now();
        asked.emplace(b, now);
        if (silentAtPiece >= 0 && b.first == silentAtPiece && silentAfter < 0) silentAfter = served;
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
    bool on_cancel(lt::peer_request const& r) override
    {
        {
            std::lock_guard<std::mutex> guard(requests->lock);
            requests->cancelled.emplace(Block{static_cast<int>(r.piece), r.start / kBlockSize}, Clock::now());
        }
        return requests->silent();
    }
    void sent_piece(lt::peer_request const& r) override
    {
        std::lock_guard<std::mutex> guard(requests->lock);
        requests->sent.emplace(Block{static_cast<int>(r.piece), r.start / kBlockSize}, Clock::now());
    }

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

// uploadRate: bytes per second, 0 unlimited.
Seeder startSeeder(std::shared_ptr<lt::torrent_info const> const& info, std::filesystem::path const& data,
                   std::shared_ptr<Requests> const& requests, int uploadRate = 0)
{
    Seeder s;
    lt::settings_pack pack = kestrin::test::loopbackSettings();
    pack.set_int(lt::settings_pack::upload_rate_limit, uploadRate);
    s.session = std::make_unique<lt::session>(lt::session_params(std::move(pack)));
    if (uploadRate > 0) {
        // Loopback peers are in libtorrent's local class, which has no limit:
        // every address goes to the global class instead.
        lt::ip_filter classes;
        classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                         1U << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
        s.session->set_peer_class_filter(classes);
    }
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

// A peer that has only the first `pieces` pieces: its copy of the rest is
// zeros, which its check of the files finds.
Seeder startPartial(std::shared_ptr<lt::torrent_info const> const& info, std::filesystem::path const& folder,
                    std::filesystem::path const& data, int pieces)
{
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(data / "clip.mkv", folder / "clip.mkv",
                               std::filesystem::copy_options::overwrite_existing);
    {
        std::fstream file(folder / "clip.mkv", std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> const zeros(std::size_t(info->piece_length()), 0);
        file.seekp(std::streamoff(pieces) * info->piece_length());
        for (int piece = pieces; piece < info->num_pieces(); ++piece) file.write(zeros.data(), std::streamsize(zeros.size()));
    }
    Seeder s;
    s.session = std::make_unique<lt::session>(lt::session_params(kestrin::test::loopbackSettings()));
    lt::add_torrent_params add;
    add.ti = std::make_shared<lt::torrent_info>(*info);
    add.save_path = folder.string();
    lt::torrent_handle const h = s.session->add_torrent(std::move(add));
    if (kestrin::test::waitUntil([&] { return h.status({}).num_pieces == pieces; }))
        s.port = kestrin::test::listenPort(*s.session);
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
    std::printf("[ rescued  ] %zu held blocks, the longest asked again after %lld ms\n", rescued,
                static_cast<long long>(longestMs));
    if (kestrin::test::figuresJudged("how soon a held block was asked again")) {
        EXPECT_LE(longestMs, 4000) << "a held block waited " << longestMs << " ms before it was asked again";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamEndGame,
                         testing::Values(SilentPeerCase{"SilentFromTheStartRead", 0, true},
                                         SilentPeerCase{"SilentAfterARateRead", 24, true},
                                         SilentPeerCase{"SilentAfterARateHold", 24, false}),
                         [](testing::TestParamInfo<SilentPeerCase> const& info) { return info.param.name; });

// ---- Slow, silent and stalled: the cases below share a downloader that
// records which seeder delivered each block, and when.

// A silent peer's blocks are asked again about a second after they were
// due; this bound leaves room for a loaded machine, and libtorrent's own
// piece time-out is far beyond it.
constexpr long long kRescueBoundMs = 4000;
// Once a peer is judged silent, the blocks it held are asked of another at
// once: a few ms, and well under the half second between the bursts of a
// rate-limited taker, the next pick a taker with room would make.
constexpr long long kRescueAfterJudgementMs = 250;
// A block asked of a peer already judged silent is asked of another at that
// peer's next tick, a second apart; left to the taker's next pick, a full
// queue kept it 2.5 to 4 s.
constexpr long long kRescueOfLaterBlockMs = 2000;

lt::tcp::endpoint loopbackPeer(int port)
{
    return {lt::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)};
}

long long msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Whether the engine judged any peer silent (its own books, looked at with
// every block, request and tick) from `from` on.
// Also the shortest request queue it gave a peer from then on, and the
// median of the second before: a peer judged silent, or rated at one block
// over a silence, drops to the floor.
struct SilenceWatch {
    std::atomic<Clock::rep> from{std::numeric_limits<Clock::rep>::max()};
    std::atomic<bool> silent{false};
    std::atomic<int> queueAtFrom{0};
    std::atomic<int> shortestQueue{std::numeric_limits<int>::max()};
    std::deque<std::pair<Clock::time_point, int>> recentQueues;  // before `from`, under lock
    // when the engine first judged each peer silent, by its remote port
    std::mutex lock;
    std::map<int, Clock::time_point> firstSilent;
    // each peer's live requests and the queue it was to have, at each look
    struct Queue {
        Clock::time_point at;
        int live;
        int wanted;
    };
    std::map<int, std::vector<Queue>> queues;
    // a look found a peer waiting for our disk (its socket not read)
    std::atomic<bool> diskWaitSeen{false};
    // each peer's connection, by remote port (looked at from any peer's look)
    std::map<int, lt::peer_connection_handle> peers;
    // when a look first saw each block in a peer's request queue: picked,
    // not sent yet
    std::map<int, std::map<Block, Clock::time_point>> pickedUnsent;
    // A case forced by the test: the peer at forceFrom, late by most of a
    // second and not judged silent yet, has its first owed block picked by
    // another peer whose live queue is full, as the engine picks a late
    // block for such a peer: it stays in that peer's request queue. The
    // block, when it was so picked and of which peer.
    std::atomic<int> forceFrom{0};
    std::optional<Block> forced;
    Clock::time_point forcedAt{};
    int forcedTaker = 0;
    // the time the engine held against no peer (our own stall, the whole
    // swarm's), as it stood at each look, by remote port; and each tick
    std::map<int, std::vector<std::pair<Clock::time_point, Clock::duration>>> excused;
    std::map<int, std::vector<Clock::time_point>> ticks;
};

class SilenceWatchPeer final : public lt::peer_plugin {
public:
    SilenceWatchPeer(lt::peer_connection_handle handle, std::shared_ptr<SilenceWatch> watch)
        : handle(std::move(handle)), watch(std::move(watch))
    {
        std::lock_guard<std::mutex> guard(this->watch->lock);
        this->watch->peers.insert_or_assign(this->handle.remote().port(), this->handle);
    }
    void tick() override
    {
        {
            std::lock_guard<std::mutex> guard(watch->lock);
            watch->ticks[handle.remote().port()].push_back(Clock::now());
        }
        check();
    }
    void sent_request(lt::peer_request const&) override { check(); }
    // (before the block ends a silence)
    bool on_piece(lt::peer_request const&, lt::span<char const>) override
    {
        check();
        return false;
    }

private:
    // (under the watch's lock)
    void forcePick(lt::peer_connection& peer, int port, Clock::time_point now)
    {
        int const from = watch->forceFrom.load();
        if (from == 0 || from == port || watch->forced) return;
        auto const owner = watch->peers.find(from);
        if (owner == watch->peers.end()) return;
        auto const q = owner->second.native_handle();
        if (!q || q->stream_delivery().silent() || !q->stream_delivery().rated()) return;
        // (full, and still so after its next delivery: a pick of its own
        // unsent, or more live requests than it is to have)
        int const live = peer.live_download_queue_size();
        if (live < peer.desired_queue_size() || (live == peer.desired_queue_size() && peer.request_queue().empty()))
            return;
        auto const& dq = q->download_queue();
        auto const front =
            std::find_if(dq.begin(), dq.end(), [](lt::pending_block const& pb) { return !pb.not_wanted && !pb.timed_out; });
        if (front == dq.end()) return;
        auto const streamNow = lt::aux::stream_clock::now();
        if (q->stream_delivery().lateness(streamNow, front->sent_at, q->stream_excused(streamNow)) <
            lt::aux::stream_delivery::silent_after * 8 / 10)
            return;
        if (!peer.has_piece(front->block.piece_index)) return;
        auto const has = [&](std::vector<lt::pending_block> const& queue) {
            return std::any_of(queue.begin(), queue.end(),
                               [&](lt::pending_block const& pb) { return pb.block == front->block; });
        };
        if (has(peer.download_queue()) || has(peer.request_queue())) return;
        if (!peer.add_request(front->block, lt::peer_connection::busy)) return;
        watch->forced = Block{static_cast<int>(front->block.piece_index), front->block.block_index};
        watch->forcedAt = now;
        watch->forcedTaker = port;
    }

    void check()
    {
        auto const peer = handle.native_handle();
        if (!peer) return;
        int const queue = peer->max_out_request_queue();
        {
            lt::peer_info info;
            peer->get_peer_info(info);
            if (info.read_state & lt::peer_info::bw_disk) watch->diskWaitSeen = true;
        }
        {
            auto const now = Clock::now();
            int const port = handle.remote().port();
            std::lock_guard<std::mutex> guard(watch->lock);
            // (every peer's judgement, at any peer's look: a peer judged
            // silent looks only at its own ticks, once a second)
            for (auto const& [otherPort, other] : watch->peers)
                if (auto const q = other.native_handle(); q && q->stream_delivery().silent())
                    watch->firstSilent.emplace(otherPort, now);
            for (auto const& pb : peer->request_queue())
                watch->pickedUnsent[port].emplace(Block{static_cast<int>(pb.block.piece_index), pb.block.block_index},
                                                  now);
            forcePick(*peer, port, now);
            watch->excused[handle.remote().port()].emplace_back(now, peer->stream_excused(now));
            watch->queues[handle.remote().port()].push_back({now, peer->live_download_queue_size(), peer->desired_queue_size()});
        }
        if (Clock::now().time_since_epoch().count() < watch->from.load()) {
            // (the median of the last second: one look can catch the queue
            // at a peak, sized while a burst of blocks was read)
            auto const now = Clock::now();
            std::lock_guard<std::mutex> guard(watch->lock);
            auto& recent = watch->recentQueues;
            recent.emplace_back(now, queue);
            while (now - recent.front().first > std::chrono::seconds(1)) recent.pop_front();
            std::vector<int> queues;
            for (auto const& [at, q] : recent) queues.push_back(q);
            std::nth_element(queues.begin(), queues.begin() + std::ptrdiff_t(queues.size() / 2), queues.end());
            watch->queueAtFrom = queues[queues.size() / 2];
            return;
        }
        if (peer->stream_delivery().silent()) watch->silent = true;
        if (queue < watch->shortestQueue) watch->shortestQueue = queue;
    }
    lt::peer_connection_handle handle;
    std::shared_ptr<SilenceWatch> watch;
};

class SilenceWatchTorrent final : public lt::torrent_plugin {
public:
    explicit SilenceWatchTorrent(std::shared_ptr<SilenceWatch> watch) : watch(std::move(watch)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const& handle) override
    {
        return std::make_shared<SilenceWatchPeer>(handle, watch);
    }

private:
    std::shared_ptr<SilenceWatch> watch;
};

// The streaming session: the torrent in order, with a read's deadlines
// (piece i due i x deadlineStepMs from the start) or, with a step of 0,
// priorities only (the startup hold); on the bounded disk back end when
// given a hub. Every seeder is a connection we made, so a block's
// deliverer is known by the seeder's listen port.
class Downloader {
public:
    // With wantedPieces > 0 only the first wantedPieces pieces are wanted.
    Downloader(std::shared_ptr<lt::torrent_info const> const& info, std::filesystem::path const& save,
               int deadlineStepMs, std::shared_ptr<kestrin::DiskHub> hub = nullptr, int wantedPieces = 0)
        : m_hub(std::move(hub)), m_save(save)
    {
        lt::settings_pack pack = kestrin::test::loopbackSettings(
            0, lt::alert_category::error | lt::alert_category::status | lt::alert_category::piece_progress |
                   lt::alert_category::block_progress);
        pack.set_int(lt::settings_pack::alert_queue_size, 100000);
        lt::session_params params(std::move(pack));
        if (m_hub) params.disk_io_constructor = m_hub->constructor();
        session = std::make_unique<lt::session>(std::move(params));
        lt::add_torrent_params add;
        add.ti = std::make_shared<lt::torrent_info>(*info);
        add.save_path = save.string();
        add.flags |= lt::torrent_flags::sequential_download;
        int const wanted = wantedPieces > 0 ? wantedPieces : info->num_pieces();
        add.piece_priorities.assign(std::size_t(info->num_pieces()), lt::dont_download);
        std::fill_n(add.piece_priorities.begin(), wanted, lt::default_priority);
        // each peer's request queue sized as the streamer sizes it
        add.extensions.push_back([](lt::torrent_handle const&, lt::client_data_t) {
            return std::make_shared<kestrin::RequestQueueCeiling>();
        });
        add.extensions.push_back([watch = silence](lt::torrent_handle const&, lt::client_data_t) {
            return std::make_shared<SilenceWatchTorrent>(watch);
        });
        handle = session->add_torrent(std::move(add));
        // A read of the whole file, or the startup hold over it, waits for
        // every piece: the streamer tells the engine so.
        std::vector<lt::piece_index_t> waited;
        for (int piece = 0; piece < wanted; ++piece) {
            if (deadlineStepMs > 0) handle.set_piece_deadline(lt::piece_index_t(piece), deadlineStepMs * piece);
            waited.emplace_back(piece);
        }
        handle.set_stream_waited(waited);
    }

    void connect(int port) { handle.connect_peer(loopbackPeer(port)); }

    // Takes the alerts in: the first arrival of each block, every seeder's
    // last delivery, the pieces verified.
    void pump()
    {
        std::vector<lt::alert*> alerts;
        session->pop_alerts(&alerts);
        auto const steadyNow = Clock::now();
        auto const altNow = lt::clock_type::now();
        for (lt::alert* a : alerts) {
            auto const at = steadyNow - std::chrono::duration_cast<Clock::duration>(altNow - a->timestamp());
            if (auto const* b = lt::alert_cast<lt::block_finished_alert>(a)) {
                int const port = b->endpoint.port();
                arrived.emplace(Block{static_cast<int>(b->piece_index), b->block_index}, std::make_pair(at, port));
                lastDelivery[port] = std::max(lastDelivery[port], at);
            } else if (auto const* p = lt::alert_cast<lt::piece_finished_alert>(a)) {
                ++piecesDone;
                // The streamer's alert thread does this on the bounded back end.
                if (m_hub)
                    if (auto const store = m_hub->store(m_save.string()))
                        store->markAvailable(static_cast<int>(p->piece_index));
            }
        }
    }
    bool waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds timeout)
    {
        return kestrin::test::waitUntil(
            [&] {
                pump();
                return condition();
            },
            timeout);
    }
    bool complete() { return handle.status({}).num_pieces == handle.torrent_file()->num_pieces(); }
    bool has(int piece) { return handle.have_piece(lt::piece_index_t(piece)); }

    std::shared_ptr<SilenceWatch> const silence = std::make_shared<SilenceWatch>();
    std::unique_ptr<lt::session> session;
    lt::torrent_handle handle;
    std::map<Block, std::pair<Clock::time_point, int>> arrived;  // first arrival and its seeder
    std::map<int, Clock::time_point> lastDelivery;               // by seeder port
    int piecesDone = 0;

private:
    std::shared_ptr<kestrin::DiskHub> m_hub;
    std::filesystem::path m_save;
};

// The torrent's file (data/clip.mkv, `pieces` pieces) in a scratch folder.
struct Content {
    explicit Content(char const* name, int pieces = kPieces) : dir(name)
    {
        kestrin::test::writeFile(dir / "data" / "clip.mkv",
                                 kestrin::test::randomBytes(std::size_t(pieces) * kPieceSize, 5));
        info = kestrin::test::makeTorrent(dir / "data" / "clip.mkv", kPieceSize, TorrentMode::v1);
    }
    ScratchDir dir;
    std::shared_ptr<lt::torrent_info const> info;
};

// ---- A slow seeder that goes silent, under the startup hold.

// It sends at 16 or 64 KB/s until it has served a few seconds' worth, then
// holds every request. Its silence shows a second after its next block was
// due at the rate it sent at: it must not be taken for a peer that is merely
// slow, nor have its rate fade while it is silent until nothing is ever due.
// The other seeder sends at 1 MB/s, so that it is busy for seconds and never
// idle enough to take the silent one's blocks by chance.
struct SlowSilentCase {
    char const* name;
    int rate;         // bytes per second it sends at
    int silentAfter;  // blocks it serves first
    // just before its judgement, the other seeder's full queue is made to
    // hold its first owed block, picked and not sent (see SilenceWatch)
    bool pickedByOther = false;
};

class SlowSilentSeeder : public testing::TestWithParam<SlowSilentCase> {};

TEST_P(SlowSilentSeeder, BlocksItOwedAreAskedOfAnotherWithinSeconds)
{
    SlowSilentCase const c = GetParam();
    Content const content("stream-end-game-slow-silent");
    auto const silentRequests = std::make_shared<Requests>();
    silentRequests->silentAfter = c.silentAfter;
    auto const goodRequests = std::make_shared<Requests>();
    Seeder const silent = startSeeder(content.info, content.dir / "data", silentRequests, c.rate);
    Seeder const good = startSeeder(content.info, content.dir / "data", goodRequests, 1'000'000);
    ASSERT_NE(silent.port, 0);
    ASSERT_NE(good.port, 0);

    Downloader down(content.info, content.dir / "down", 0);
    if (c.pickedByOther) down.silence->forceFrom = silent.port;
    down.connect(silent.port);
    // The other seeder once the slow one holds a request: it is then the only
    // peer that can bring those blocks.
    ASSERT_TRUE(down.waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(silentRequests->lock);
            return !silentRequests->held.empty();
        },
        30s))
        << "the slow seeder was asked for no more than it serves";
    auto const goodConnected = Clock::now();
    down.connect(good.port);
    bool const complete = down.waitUntil([&] { return down.complete(); }, 30s);

    std::lock_guard<std::mutex> guard(silentRequests->lock);
    std::lock_guard<std::mutex> goodGuard(goodRequests->lock);
    auto const lastSent = down.lastDelivery.find(silent.port);
    ASSERT_NE(lastSent, down.lastDelivery.end()) << "the slow seeder delivered nothing: it had no rate to judge it by";
    // From the latest of: the request, its last delivery (from then on it
    // owes and sends nothing), the other seeder's connection.
    std::size_t rescued = 0;
    long long longestMs = 0;
    for (auto const& [block, heldAt] : silentRequests->held) {
        auto const asked = goodRequests->asked.find(block);
        if (asked == goodRequests->asked.end()) continue;
        ++rescued;
        longestMs = std::max(longestMs, msBetween(std::max({heldAt, lastSent->second, goodConnected}), asked->second));
    }
    std::printf("[ slow     ] %d B/s, %d blocks served, its last %lld ms after the other seeder connected; %zu held "
                "blocks, %zu asked of the other seeder, the longest %lld ms after its silence began (at most %lld)\n",
                c.rate, silentRequests->served, msBetween(goodConnected, lastSent->second),
                silentRequests->held.size(), rescued, longestMs, kRescueBoundMs);
    {
        // the story, in ms from the other seeder's connection
        auto const at = [&](std::optional<Clock::time_point> t) {
            return t ? std::to_string(msBetween(goodConnected, *t)) : std::string("-");
        };
        std::optional<Clock::time_point> goodAsked, goodDelivered, silentJudged, goodJudged;
        for (auto const& [block, t] : goodRequests->asked)
            if (!goodAsked || t < *goodAsked) goodAsked = t;
        for (auto const& [block, arrival] : down.arrived)
            if (arrival.second == good.port && (!goodDelivered || arrival.first < *goodDelivered))
                goodDelivered = arrival.first;
        {
            std::lock_guard<std::mutex> watchGuard(down.silence->lock);
            if (auto const i = down.silence->firstSilent.find(silent.port); i != down.silence->firstSilent.end())
                silentJudged = i->second;
            if (auto const i = down.silence->firstSilent.find(good.port); i != down.silence->firstSilent.end())
                goodJudged = i->second;
        }
        std::printf("[ slow     ] the other seeder first asked at %s, first delivered at %s; the slow one judged "
                    "silent at %s, the other one at %s\n",
                    at(goodAsked).c_str(), at(goodDelivered).c_str(), at(silentJudged).c_str(), at(goodJudged).c_str());
        std::lock_guard<std::mutex> watchGuard(down.silence->lock);
        auto const excusedAt = [&](Clock::time_point t) {
            Clock::duration e{};
            for (auto const& [when, excused] : down.silence->excused[silent.port])
                if (when <= t) e = excused;
            return std::chrono::duration_cast<std::chrono::milliseconds>(e).count();
        };
        for (auto const& [block, heldAt] : silentRequests->held) {
            auto const asked = goodRequests->asked.find(block);
            auto const arrived = down.arrived.find(block);
            std::printf("[ slow     ] block %d/%d held at %s, asked of the other at %s (excused %lld ms between), "
                        "arrived at %s\n",
                        block.first, block.second, at(heldAt).c_str(),
                        at(asked == goodRequests->asked.end() ? std::nullopt : std::optional(asked->second)).c_str(),
                        asked == goodRequests->asked.end() ? -1LL : excusedAt(asked->second) - excusedAt(heldAt),
                        at(arrived == down.arrived.end() ? std::nullopt : std::optional(arrived->second.first)).c_str());
        }
        if (silentJudged) {
            // the other seeder's queue from the judgement on, until it was
            // asked for the last held block (a full queue makes no pick)
            std::optional<Clock::time_point> lastRescue;
            for (auto const& [block, heldAt] : silentRequests->held)
                if (auto const a = goodRequests->asked.find(block); a != goodRequests->asked.end())
                    lastRescue = lastRescue ? std::max(*lastRescue, a->second) : a->second;
            std::string line;
            std::pair<int, int> shown{-1, -1};
            for (auto const& q : down.silence->queues[good.port]) {
                if (q.at + 500ms < *silentJudged || (lastRescue && q.at > *lastRescue + 100ms)) continue;
                if (std::pair(q.live, q.wanted) == shown) continue;
                shown = {q.live, q.wanted};
                line += " " + std::to_string(msBetween(goodConnected, q.at)) + ":" + std::to_string(q.live) + "/" +
                        std::to_string(q.wanted);
            }
            std::printf("[ slow     ] the other seeder's live requests/queue from the judgement:%s\n", line.c_str());
        }
        for (int port : {silent.port, good.port}) {
            long long longestGap = 0;
            auto const& ticks = down.silence->ticks[port];
            for (std::size_t i = 1; i < ticks.size(); ++i) longestGap = std::max(longestGap, msBetween(ticks[i - 1], ticks[i]));
            std::printf("[ slow     ] %s seeder: %zu ticks, the longest %lld ms apart\n",
                        port == silent.port ? "slow" : "other", ticks.size(), longestGap);
        }
    }
    // The held blocks still owed when the engine judged the slow seeder
    // silent: how long after the judgement each was asked of the other
    // seeder. They are asked at once, not at the other seeder's next pick:
    // a peer with a full queue makes that only once it has room again, and
    // a queue just sized down has none for seconds. (The watch sees the
    // judgement at the next look of either peer, never before the engine
    // made it.)
    long long afterJudgementMs = -1;
    long long laterGivenMs = -1;
    {
        std::lock_guard<std::mutex> watchGuard(down.silence->lock);
        std::optional<Clock::time_point> judged;
        if (auto const i = down.silence->firstSilent.find(silent.port); i != down.silence->firstSilent.end())
            judged = i->second;
        auto const& picked = down.silence->pickedUnsent[good.port];
        if (judged)
            for (auto const& [block, heldAt] : silentRequests->held) {
                auto const asked = goodRequests->asked.find(block);
                if (asked == goodRequests->asked.end() || asked->second <= *judged) continue;
                if (auto const a = down.arrived.find(block); a != down.arrived.end() && a->second.first <= *judged) continue;
                if (heldAt > *judged) {
                    // (asked of the slow seeder after its judgement: the
                    // engine still asks a silent peer, so that it can show
                    // it is back; such a block goes elsewhere at that
                    // peer's next tick)
                    laterGivenMs = std::max(laterGivenMs, msBetween(heldAt, asked->second));
                    std::printf("[ slow     ] block %d/%d, asked of the slow seeder %lld ms after its judgement, asked "
                                "of the other %lld ms after it\n",
                                block.first, block.second, msBetween(*judged, heldAt), msBetween(*judged, asked->second));
                    continue;
                }
                afterJudgementMs = std::max(afterJudgementMs, msBetween(*judged, asked->second));
                // which way it went: already picked by the other seeder and
                // not sent (behind its full queue), or taken at the judgement
                auto const p = picked.find(block);
                bool const pickedBefore = p != picked.end() && p->second <= *judged;
                std::printf("[ slow     ] block %d/%d asked of the other seeder %lld ms after the judgement: %s%s\n",
                            block.first, block.second, msBetween(*judged, asked->second),
                            pickedBefore ? "it had picked it, unsent, " : "taken from the slow one",
                            pickedBefore ? (std::to_string(msBetween(p->second, *judged)) + " ms before").c_str() : "");
            }
        if (down.silence->forced)
            std::printf("[ slow     ] made the other seeder pick block %d/%d, its queue full, %s ms before the judgement\n",
                        down.silence->forced->first, down.silence->forced->second,
                        judged ? std::to_string(msBetween(down.silence->forcedAt, *judged)).c_str() : "-");
        std::printf("[ slow     ] held blocks asked of the other seeder after the judgement: the last %lld ms after it "
                    "(-1: none)\n",
                    afterJudgementMs);
    }
    // The time the engine excused (held against no peer, as ours) from the
    // other seeder's connection on, beside what shows that we could not
    // read: our ticks coming later than a second apart, or our disk holding
    // a peer's socket. Printed only: a pause between the other seeder's
    // bursts is excused too (a gap with no delivery from anyone), and the
    // silent one's judgement comes as much later.
    long long excusedMs = 0, lateTicksMs = 0;
    {
        std::lock_guard<std::mutex> watchGuard(down.silence->lock);
        auto const& looks = down.silence->excused[silent.port];
        std::optional<Clock::duration> first;
        Clock::duration last{};
        for (auto const& [when, excused] : looks) {
            if (when < goodConnected) continue;
            if (!first) first = excused;
            last = excused;
        }
        if (first) excusedMs = std::chrono::duration_cast<std::chrono::milliseconds>(last - *first).count();
        auto const& ticks = down.silence->ticks[silent.port];
        for (std::size_t i = 1; i < ticks.size(); ++i)
            if (ticks[i - 1] >= goodConnected) lateTicksMs += std::max(0LL, msBetween(ticks[i - 1], ticks[i]) - 1000);
        std::printf("[ slow     ] excused %lld ms from the other seeder's connection on; our ticks came %lld ms late "
                    "in all; a peer was seen waiting for our disk: %s\n",
                    excusedMs, lateTicksMs, down.silence->diskWaitSeen ? "yes" : "no");
    }
    EXPECT_TRUE(complete) << "pieces " << down.handle.status({}).num_pieces << " of " << kPieces;
    EXPECT_EQ(rescued, silentRequests->held.size());
    if (kestrin::test::figuresJudged("how soon a held block was asked again")) {
        EXPECT_LE(longestMs, kRescueBoundMs) << "a block the silent seeder owed waited " << longestMs
                                             << " ms after its last delivery before it was asked again";
        EXPECT_LE(afterJudgementMs, kRescueAfterJudgementMs)
            << "a block the silent seeder held was asked of the other seeder only " << afterJudgementMs
            << " ms after the engine judged it silent";
        EXPECT_LE(laterGivenMs, kRescueOfLaterBlockMs)
            << "a block asked of the silent seeder after its judgement was asked of the other seeder only "
            << laterGivenMs << " ms later";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowSilentSeeder,
                         testing::Values(SlowSilentCase{"At16KBsHold", 16'000, 4},
                                         SlowSilentCase{"At64KBsHold", 64'000, 16},
                                         SlowSilentCase{"At16KBsHoldPickedByOther", 16'000, 4, true}),
                         [](testing::TestParamInfo<SlowSilentCase> const& info) { return info.param.name; });

// ---- Three seeders: silent, 8 KB/s, fast.

// The silent one and the 8 KB/s one are asked first; the fast one (2 MB/s,
// busy for seconds) connects once both hold requests. From then on no block
// may sit with the late two alone: a silent peer's block asked again of the
// 8 KB/s peer still waits two seconds a block, so every block asked of a
// late owner is asked of the fast seeder, or arrives, within the bound.
// A read needs the blocks in order, so that holds from the fast seeder's
// first delivery: a peer is judged by what it delivers, and a new
// connection's first request goes out about two seconds after we dial (the
// sessions' own handshake and unchoke, the same for every seeder here).
// The startup hold needs all of them together: while the fast seeder is
// busy with blocks of its own, a block the 8 KB/s one is sending costs the
// hold nothing, and asking for it again costs payload. There it holds from
// when the fast seeder was asked for its last block of its own (one neither
// late seeder was asked for): from then on it has room. And the hold ends
// within a second of the fast seeder's last delivery of a block of its own:
// the late owners' blocks go to it while it still has blocks of its own to
// send, so they come about with its last one (the bound covers a loaded
// machine); a hold that stands after it has nothing left is a start the
// user waits for.
constexpr long long kHoldTailBoundMs = 1000;

class ThreeSeeders : public testing::TestWithParam<bool> {};

TEST_P(ThreeSeeders, NoWaitedForBlockSitsOnlyWithLateOwners)
{
    bool const deadlines = GetParam();
    Content const content("stream-end-game-three");
    auto const silentRequests = std::make_shared<Requests>();
    silentRequests->silentAfter = 0;
    auto const slowRequests = std::make_shared<Requests>();
    auto const fastRequests = std::make_shared<Requests>();
    Seeder const silent = startSeeder(content.info, content.dir / "data", silentRequests);
    Seeder const slow = startSeeder(content.info, content.dir / "data", slowRequests, 8'000);
    Seeder const fast = startSeeder(content.info, content.dir / "data", fastRequests, 2'000'000);
    ASSERT_NE(silent.port, 0);
    ASSERT_NE(slow.port, 0);
    ASSERT_NE(fast.port, 0);

    Downloader down(content.info, content.dir / "down", deadlines ? 100 : 0);
    down.connect(silent.port);
    down.connect(slow.port);
    auto const asked = [](Requests& r) {
        std::lock_guard<std::mutex> guard(r.lock);
        return !r.asked.empty();
    };
    ASSERT_TRUE(down.waitUntil([&] { return asked(*silentRequests) && asked(*slowRequests); }, 30s))
        << "the silent and the slow seeder were not both asked";
    auto const fastConnected = Clock::now();
    down.connect(fast.port);
    bool const complete = down.waitUntil([&] { return down.complete(); }, 30s);

    std::lock_guard<std::mutex> g1(silentRequests->lock);
    std::lock_guard<std::mutex> g2(slowRequests->lock);
    std::lock_guard<std::mutex> g3(fastRequests->lock);
    // Each block's time with late owners only: from its first request to
    // either of them (or the fast seeder's connection) until it was asked of
    // the fast seeder or arrived.
    std::map<Block, Clock::time_point> lateFrom;
    for (Requests const* r : {silentRequests.get(), slowRequests.get()})
        for (auto const& [block, at] : r->asked) {
            auto const [it, added] = lateFrom.emplace(block, at);
            if (!added) it->second = std::min(it->second, at);
        }
    Clock::time_point room = fastConnected;
    if (deadlines) {
        std::optional<Clock::time_point> firstFast;
        for (auto const& [block, arrival] : down.arrived)
            if (arrival.second == fast.port && (!firstFast || arrival.first < *firstFast)) firstFast = arrival.first;
        if (firstFast) room = std::max(room, *firstFast);
    } else {
        for (auto const& [block, at] : fastRequests->asked)
            if (!lateFrom.count(block)) room = std::max(room, at);
    }
    int lateOnly = 0, overBound = 0;
    long long longestMs = 0;
    Block worst{-1, -1};
    for (auto const& [block, firstLate] : lateFrom) {
        std::optional<Clock::time_point> end;
        if (auto const f = fastRequests->asked.find(block); f != fastRequests->asked.end()) end = f->second;
        if (auto const a = down.arrived.find(block); a != down.arrived.end())
            end = end ? std::min(*end, a->second.first) : a->second.first;
        Clock::time_point const from = std::max(firstLate, room);
        if (end && *end <= from) continue;
        ++lateOnly;
        long long const ms = end ? msBetween(from, *end) : 999999;
        if (ms > kRescueBoundMs) ++overBound;
        if (ms > longestMs) longestMs = ms, worst = block;
    }
    int fromSlow = 0;
    for (auto const& [block, arrival] : down.arrived) fromSlow += arrival.second == slow.port;
    std::printf("[ three    ] %s: %zu blocks asked of the silent seeder, %zu of the 8 KB/s one (%d delivered by it); "
                "%d sat with late owners alone after the fast seeder had room (%lld ms after it connected), the "
                "longest %lld ms (piece %d block %d; 999999: never asked elsewhere nor delivered), %d over %lld ms\n",
                deadlines ? "deadlines" : "hold", silentRequests->asked.size(), slowRequests->asked.size(), fromSlow,
                lateOnly, msBetween(fastConnected, room), longestMs, worst.first, worst.second, overBound,
                kRescueBoundMs);
    if (overBound > 0) {
        // the worst block's story, and the 8 KB/s seeder's, in ms from the
        // fast seeder's connection
        auto const at = [&](Clock::time_point t) { return msBetween(fastConnected, t); };
        auto const askedAt = [&](Requests const& r) {
            auto const i = r.asked.find(worst);
            return i == r.asked.end() ? std::string("-") : std::to_string(at(i->second));
        };
        auto const a = down.arrived.find(worst);
        std::printf("[ three    ] block %d/%d asked of the silent seeder at %s, the 8 KB/s one at %s, the fast one "
                    "at %s; arrived at %s\n",
                    worst.first, worst.second, askedAt(*silentRequests).c_str(), askedAt(*slowRequests).c_str(),
                    askedAt(*fastRequests).c_str(),
                    a == down.arrived.end() ? "-" : std::to_string(at(a->second.first)).c_str());
        for (auto const& [block, arrival] : down.arrived)
            if (arrival.second == slow.port)
                std::printf("[ three    ] the 8 KB/s seeder delivered %d/%d at %lld\n", block.first, block.second,
                            at(arrival.first));
        for (auto const& [block, t] : slowRequests->asked)
            std::printf("[ three    ] the 8 KB/s seeder was asked for %d/%d at %lld\n", block.first, block.second,
                        at(t));
    }
    // The hold's end: the last block to arrive, against the fast seeder's
    // last delivery of a block of its own.
    std::optional<Clock::time_point> ownDone, lastArrival;
    for (auto const& [block, arrival] : down.arrived) {
        if (!lastArrival || arrival.first > *lastArrival) lastArrival = arrival.first;
        if (arrival.second == fast.port && !lateFrom.count(block) && (!ownDone || arrival.first > *ownDone))
            ownDone = arrival.first;
    }
    long long const tailMs = ownDone && lastArrival ? msBetween(*ownDone, *lastArrival) : -1;
    std::printf("[ three    ] %s: the fast seeder's last block of its own arrived %lld ms after it connected, the "
                "last block %lld ms after that\n",
                deadlines ? "deadlines" : "hold", ownDone ? msBetween(fastConnected, *ownDone) : -1LL, tailMs);
    EXPECT_TRUE(complete) << "pieces " << down.handle.status({}).num_pieces << " of " << kPieces;
    if (!deadlines) {
        ASSERT_TRUE(ownDone.has_value()) << "the fast seeder delivered no block of its own";
    }
    if (kestrin::test::figuresJudged("how long blocks sat with late owners, the hold's tail")) {
        EXPECT_EQ(overBound, 0) << "blocks waited with the silent or the 8 KB/s seeder alone while the fast one had room";
        if (!deadlines) {
            EXPECT_LE(tailMs, kHoldTailBoundMs) << "the hold stood " << tailMs
                                                << " ms after the fast seeder's last block of its own";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreeSeeders, testing::Values(true, false),
                         [](testing::TestParamInfo<bool> const& info) {
                             return std::string(info.param ? "Read" : "Hold");
                         });

// ---- A piece a reader comes to wait for while every peer is idle (going
// back to pieces that were evicted, a seek).

// Two seeders at 200 KB/s and one at 4 MB/s have delivered the first half of
// the file and sit idle. Then a read waits for one more piece, with three
// pieces of read-ahead behind it, four times over: the piece's 16 blocks
// come soonest from the fast seeder alone (4 ms a block there, 80 ms at
// either slow one). Whichever peer picks first must not take the piece: a
// slow one would hold a dozen of its blocks for a second.
TEST(WaitedPiece, GoesToThePeersThatDeliverItSoonest)
{
    Content const content("stream-end-game-waited");
    std::vector<std::shared_ptr<Requests>> slowRequests = {std::make_shared<Requests>(),
                                                           std::make_shared<Requests>()};
    auto const fastRequests = std::make_shared<Requests>();
    Seeder const slow0 = startSeeder(content.info, content.dir / "data", slowRequests[0], 200'000);
    Seeder const slow1 = startSeeder(content.info, content.dir / "data", slowRequests[1], 200'000);
    Seeder const fast = startSeeder(content.info, content.dir / "data", fastRequests, 4'000'000);
    ASSERT_NE(slow0.port, 0);
    ASSERT_NE(slow1.port, 0);
    ASSERT_NE(fast.port, 0);

    int constexpr kFirstHalf = kPieces / 2;
    Downloader down(content.info, content.dir / "down", 0, nullptr, kFirstHalf);
    // The streamer stays interested in every peer that has a piece of the
    // open file, so that no seeder chokes it while it wants nothing.
    down.handle.set_keep_interest(lt::piece_index_t(0), lt::piece_index_t(kPieces));
    for (int port : {slow0.port, slow1.port, fast.port}) down.connect(port);
    ASSERT_TRUE(down.waitUntil([&] { return down.piecesDone >= kFirstHalf; }, 30s));
    for (int port : {slow0.port, slow1.port})
        ASSERT_TRUE(down.lastDelivery.count(port)) << "a slow seeder delivered nothing: it has no rate to judge";

    int constexpr kBlocksPerPiece = kPieceSize / kBlockSize;
    std::vector<int> askedOfSlow;
    std::map<int, Clock::time_point> waitedFrom;  // by piece
    int constexpr kReadAhead = 3;
    for (int piece = kFirstHalf; piece < kPieces; piece += 1 + kReadAhead) {
        waitedFrom[piece] = Clock::now();
        // as the streamer does: the pieces waited for first, then the deadline
        down.handle.set_stream_waited({lt::piece_index_t(piece)});
        down.handle.set_piece_deadline(lt::piece_index_t(piece), 0);
        // and the read-ahead behind it, at a low priority
        std::vector<std::pair<lt::piece_index_t, lt::download_priority_t>> ahead;
        for (int next = piece + 1; next <= piece + kReadAhead; ++next)
            ahead.emplace_back(lt::piece_index_t(next), lt::low_priority);
        down.handle.prioritize_pieces(ahead);
        ASSERT_TRUE(down.waitUntil([&] { return down.has(piece + kReadAhead); }, 15s))
            << "pieces " << piece << " to " << piece + kReadAhead << " never came";
        int asked = 0;
        for (auto const& r : slowRequests) {
            std::lock_guard<std::mutex> guard(r->lock);
            for (int block = 0; block < kBlocksPerPiece; ++block) asked += int(r->asked.count(Block{piece, block}));
        }
        askedOfSlow.push_back(asked);
    }
    std::printf("[ waited   ] blocks of each waited-for piece asked of the slow seeders (of %d):", kBlocksPerPiece);
    for (int asked : askedOfSlow) std::printf(" %d", asked);
    std::printf("\n");
    // Each waited-for piece a slow seeder was asked blocks of: per block, in
    // ms from the read's start, when each seeder was asked and when it came.
    for (auto const& [piece, from] : waitedFrom) {
        std::vector<std::string> lines;
        bool slowAsked = false;
        for (int block = 0; block < kBlocksPerPiece; ++block) {
            std::string line = "[ waited   ] piece " + std::to_string(piece) + " block " + std::to_string(block) + ":";
            auto const askedOf = [&](char const* who, Requests& r) {
                std::lock_guard<std::mutex> guard(r.lock);
                auto const i = r.asked.find(Block{piece, block});
                if (i == r.asked.end()) return false;
                line += std::string(" ") + who + " asked at " + std::to_string(msBetween(from, i->second));
                return true;
            };
            slowAsked = askedOf("slow0", *slowRequests[0]) | slowAsked;
            slowAsked = askedOf("slow1", *slowRequests[1]) | slowAsked;
            askedOf("fast", *fastRequests);
            if (auto const a = down.arrived.find(Block{piece, block}); a != down.arrived.end())
                line += "; came from " +
                        std::string(a->second.second == fast.port ? "fast" : a->second.second == slow0.port ? "slow0" : "slow1") +
                        " at " + std::to_string(msBetween(from, a->second.first));
            lines.push_back(line);
        }
        if (slowAsked)
            for (std::string const& line : lines) std::printf("%s\n", line.c_str());
    }
    // One block each at most: a slow seeder's first block comes at about
    // the time the fast one has delivered the whole piece.
    if (kestrin::test::figuresJudged("blocks of a waited-for piece asked of the slow seeders")) {
        for (int asked : askedOfSlow) EXPECT_LE(asked, 2) << "a slow seeder took blocks the fast one delivers sooner";
    }
}

// ---- A silent owner beside an idle peer that lacks its piece.

// The silent owner of the blocks a read waits for goes silent at its first
// request for piece 8, a second peer has only pieces 0 to 7 and sits idle
// (still unchoking us: the stream keeps its interest), and a third, at
// 1 MB/s, is busy with the read-ahead behind, about a second of it queued.
// The blocks the silent one holds must be asked of the busy one, the only
// peer that has the piece, within 1.5 s of its silence showing (a second
// past their time), not wait for the end game, seconds away.
TEST(SilentOwner, ItsBlocksGoToTheBusyPeerThatHasThePieceNotWaitForAnIdleOneThatLacksIt)
{
    Content const content("stream-end-game-idle-lacks", 2 * kPieces);
    int constexpr kReadPiece = 8;
    auto const silentRequests = std::make_shared<Requests>();
    silentRequests->silentAtPiece = kReadPiece;
    auto const busyRequests = std::make_shared<Requests>();
    Seeder const silent = startSeeder(content.info, content.dir / "data", silentRequests);
    Seeder const busy = startSeeder(content.info, content.dir / "data", busyRequests, 1'000'000);
    Seeder const idle = startPartial(content.info, content.dir / "partial", content.dir / "data", kReadPiece);
    ASSERT_NE(silent.port, 0);
    ASSERT_NE(busy.port, 0);
    ASSERT_NE(idle.port, 0);

    // a read waits for piece 8; everything after it is read-ahead
    Downloader down(content.info, content.dir / "down", 0);
    down.handle.set_keep_interest(lt::piece_index_t(0), lt::piece_index_t(content.info->num_pieces()));
    down.handle.set_stream_waited({lt::piece_index_t(kReadPiece)});
    down.handle.set_piece_deadline(lt::piece_index_t(kReadPiece), 0);
    down.connect(silent.port);
    down.connect(idle.port);
    down.connect(busy.port);
    bool const read = down.waitUntil([&] { return down.has(kReadPiece); }, 20s);

    // Each block of the read's piece the silent seeder held (asked of it
    // after it went silent, and not asked of the busy one before): the time
    // until it was asked of the busy one.
    std::lock_guard<std::mutex> g1(silentRequests->lock);
    std::lock_guard<std::mutex> g2(busyRequests->lock);
    int held = 0, over = 0;
    long long longestMs = 0;
    for (auto const& [block, heldAt] : silentRequests->held) {
        if (block.first != kReadPiece) continue;
        auto const again = busyRequests->asked.find(block);
        if (again != busyRequests->asked.end() && again->second <= heldAt) continue;
        ++held;
        long long const ms = again == busyRequests->asked.end() ? 999999 : msBetween(heldAt, again->second);
        longestMs = std::max(longestMs, ms);
        // silent a second past its time (it was due within milliseconds),
        // then asked again within 1.5 s
        if (ms > 2500) ++over;
    }
    std::printf("[ idle     ] %d blocks of the read's piece held by the silent seeder; the longest %lld ms until "
                "asked of the busy one (999999: never); the busy one was asked for %zu blocks in all\n",
                held, longestMs, busyRequests->asked.size());
    EXPECT_TRUE(read) << "the read's piece never came";
    EXPECT_GT(held, 0) << "the silent seeder held no block of the read's piece: the case shows nothing";
    if (kestrin::test::figuresJudged("how soon a held block was asked of the busy peer")) {
        EXPECT_EQ(over, 0) << "a held block waited more than 1.5 s past the silence for the busy peer";
    }
}

// ---- Our own disk stalled.

// A 16 MiB file from two seeders at 2 MB/s each (rate-limited libtorrent
// sessions: each sends a burst twice a second, at about the same time as the
// other); on the bounded disk back end, whose workers stop for 1.5 s once a
// quarter of the pieces is in. The writes then stage beyond the back end's
// limit, libtorrent stops reading every socket, and nothing arrives from
// anyone: that silence is ours. Asking the other seeder for the blocks of a
// peer that seems silent fetches each twice, so the payload must stay
// within 1.03 of the file. The same run without the
// stall shows what the end game costs by itself. No block may be asked of
// the other seeder during the stall or in the half second after it. A block
// asked of both is cancelled at the seeder whose copy did not come first: a
// seeder sends a block of its queue at its next burst, half a second after
// a request, and without the cancel each such block came twice (on a
// machine busy with a build, up to 48 blocks of the 1024, over the 1.03,
// with or without the stall). Printed too: how many both sent (a block
// already in the seeder's send buffer when the cancel comes is sent all the
// same).
// With one seeder alone, that seeder must not be judged silent: the silence
// is ours, also when no other peer shows it.
struct DiskStallCase {
    char const* name;
    bool deadlines;
    int stallMs;  // 0: no stall
    int seeders = 2;
};

class DiskStall : public testing::TestWithParam<DiskStallCase> {};

TEST_P(DiskStall, NoPeerIsTakenForSilentWhileWeDoNotRead)
{
    DiskStallCase const c = GetParam();
    Content const content("stream-end-game-disk-stall", 2 * kPieces);
    std::vector<std::shared_ptr<Requests>> requests = {std::make_shared<Requests>(), std::make_shared<Requests>()};
    Seeder const first = startSeeder(content.info, content.dir / "data", requests[0], 2'000'000);
    ASSERT_NE(first.port, 0);
    Seeder second;
    if (c.seeders > 1) {
        second = startSeeder(content.info, content.dir / "data", requests[1], 2'000'000);
        ASSERT_NE(second.port, 0);
    }

    // Staging beyond 256 KiB makes a block write report a full queue.
    constexpr std::int64_t kStagedBeforeWaiting = 256 * 1024;
    auto const hub = std::make_shared<kestrin::DiskHub>(
        kestrin::DiskOptions{256 * 1024 * 1024, 4, 16 * 1024 * 1024 + kStagedBeforeWaiting});
    auto const stallUntil = std::make_shared<std::atomic<Clock::rep>>(0);
    hub->setWorkerHook([stallUntil] {
        while (Clock::now().time_since_epoch().count() < stallUntil->load()) std::this_thread::sleep_for(5ms);
    });
    std::int64_t payload = 0, redundant = 0;
    bool complete = false;
    long long stalledMs = 0;
    Clock::time_point stalled;
    std::map<Block, std::pair<Clock::time_point, int>> arrivals;  // first arrival and its seeder
    bool judgedSilent = false;
    int queueAtStall = 0, shortestQueue = 0;
    {
        // Deadlines the two seeders keep without the stall (a piece takes 64 ms).
        Downloader down(content.info, content.dir / "down", c.deadlines ? 125 : 0, hub);
        down.connect(first.port);
        if (c.seeders > 1) down.connect(second.port);
        ASSERT_TRUE(down.waitUntil([&] { return down.piecesDone >= content.info->num_pieces() / 4; }, 30s));
        stalled = Clock::now();
        down.silence->from = stalled.time_since_epoch().count();
        stallUntil->store((stalled + std::chrono::milliseconds(c.stallMs)).time_since_epoch().count());
        complete = down.waitUntil([&] { return down.complete(); }, 30s);
        // The longest time nothing arrived from either seeder after the stall began.
        std::vector<Clock::time_point> times = {stalled};
        for (auto const& [block, arrival] : down.arrived)
            if (arrival.first >= stalled) times.push_back(arrival.first);
        std::sort(times.begin(), times.end());
        for (std::size_t i = 1; i < times.size(); ++i) stalledMs = std::max(stalledMs, msBetween(times[i - 1], times[i]));
        arrivals = down.arrived;
        lt::torrent_status const status = down.handle.status({});
        payload = status.total_payload_download;
        redundant = status.total_redundant_bytes;
        judgedSilent = down.silence->silent;
        queueAtStall = down.silence->queueAtFrom;
        shortestQueue = down.silence->shortestQueue;
    }
    hub->setWorkerHook({});
    std::int64_t const size = content.info->total_size();
    std::int64_t const staged = static_cast<std::int64_t>(hub->stagedBytesHighWater.load());
    // Blocks asked of both seeders; and of those, the ones asked of the
    // second one from the stall's start to 0.5 s after its end, before they
    // arrived: asked again because of our own silence. Each was cancelled at
    // the seeder whose copy did not come first (the cancel goes out as the
    // other copy arrives; the seeder reads it a moment later, which the wait
    // leaves it), unless that seeder had sent its copy before the first one
    // arrived: no cancel stops a block already on its way, and none is sent
    // for one that is partly in.
    int const seederPorts[2] = {first.port, second.port};
    int askedOfBoth = 0, askedAgainInStall = 0, sentByBoth = 0, cancelledAtTheOther = 0, sentBeforeTheFirstCame = 0;
    std::vector<std::string> neverCancelled;
    auto const countBoth = [&] {
        std::lock_guard<std::mutex> g0(requests[0]->lock);
        std::lock_guard<std::mutex> g1(requests[1]->lock);
        askedOfBoth = askedAgainInStall = sentByBoth = cancelledAtTheOther = sentBeforeTheFirstCame = 0;
        neverCancelled.clear();
        for (auto const& [block, at0] : requests[0]->asked) {
            auto const other = requests[1]->asked.find(block);
            if (other == requests[1]->asked.end()) continue;
            ++askedOfBoth;
            Clock::time_point const again = std::max(at0, other->second);
            auto const arrival = arrivals.find(block);
            bool const owed = arrival == arrivals.end() || arrival->second.first > again;
            if (owed && again >= stalled && again <= stalled + std::chrono::milliseconds(c.stallMs + 500))
                ++askedAgainInStall;
            if (requests[0]->sent.count(block) != 0 && requests[1]->sent.count(block) != 0) ++sentByBoth;
            if (arrival == arrivals.end()) continue;
            int const later = arrival->second.second == seederPorts[0] ? 1 : 0;
            auto const cancel = requests[later]->cancelled.find(block);
            auto const sent = requests[later]->sent.find(block);
            if (cancel != requests[later]->cancelled.end() && cancel->second >= requests[later]->asked.at(block))
                ++cancelledAtTheOther;
            else if (sent != requests[later]->sent.end() && sent->second <= arrival->second.first)
                ++sentBeforeTheFirstCame;
            else
                neverCancelled.push_back("piece " + std::to_string(block.first) + " block " +
                                         std::to_string(block.second) + " (asked of seeder " + std::to_string(later) +
                                         (sent == requests[later]->sent.end() ? ", never sent"
                                                                              : ", sent after the first copy came") +
                                         ")");
        }
        return neverCancelled.empty();
    };
    kestrin::test::waitUntil(countBoth, kestrin::test::scaled(2s));
    double const ratio = static_cast<double>(payload) / static_cast<double>(size);
    std::printf("[ stall    ] %d seeder%s; the engine judged one silent after the stall began: %s; request queue "
                "%d blocks (the median of the second before), %d at the shortest after\n",
                c.seeders, c.seeders > 1 ? "s" : "", judgedSilent ? "yes" : "no", queueAtStall, shortestQueue);
    std::printf("[ stall    ] %s, %d ms stall: staged up to %lld bytes (peers wait beyond %lld); nothing arrived for "
                "%lld ms at most; payload %lld of %lld bytes: %.4f (at most 1.03), %lld redundant; %d blocks asked of "
                "both seeders, %d of them again from the stall's start to 0.5 s after its end, %d cancelled at the "
                "seeder whose copy did not come first, %d sent by it before the first came, %d sent by both\n",
                c.deadlines ? "deadlines" : "hold", c.stallMs, static_cast<long long>(staged),
                static_cast<long long>(kStagedBeforeWaiting), stalledMs, static_cast<long long>(payload),
                static_cast<long long>(size), ratio, static_cast<long long>(redundant), askedOfBoth, askedAgainInStall,
                cancelledAtTheOther, sentBeforeTheFirstCame, sentByBoth);
    EXPECT_TRUE(complete);
    for (std::string const& block : neverCancelled)
        ADD_FAILURE() << block << ": asked of both seeders and not cancelled at one when the other's copy came";
    if (c.stallMs > 0) {
        EXPECT_GT(staged, kStagedBeforeWaiting) << "the writes never staged beyond the limit: we never stopped reading";
        EXPECT_GE(stalledMs, c.stallMs * 2 / 3) << "deliveries went on through the stall: the case shows nothing";
    }
    if (c.seeders == 1) {
        EXPECT_FALSE(judgedSilent) << "the lone seeder was judged silent for our own stall";
    }
    if (kestrin::test::figuresJudged("blocks asked again in the stall, the queue, the payload")) {
        EXPECT_EQ(askedAgainInStall, 0) << "blocks were asked again because we did not read our sockets";
        if (c.seeders == 1) {
            EXPECT_GE(shortestQueue, queueAtStall / 2) << "the lone seeder's queue fell for our own stall";
        }
        EXPECT_LE(ratio, 1.03) << "blocks were fetched twice";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DiskStall,
                         testing::Values(DiskStallCase{"ReadWithoutStall", true, 0},
                                         DiskStallCase{"Read", true, 1500},
                                         DiskStallCase{"HoldWithoutStall", false, 0},
                                         DiskStallCase{"Hold", false, 1500},
                                         DiskStallCase{"OneSeederRead", true, 1500, 1},
                                         DiskStallCase{"OneSeederHold", false, 1500, 1}),
                         [](testing::TestParamInfo<DiskStallCase> const& info) { return info.param.name; });

}  // namespace
