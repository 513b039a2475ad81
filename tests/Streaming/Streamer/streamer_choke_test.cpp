// A seeder that chokes the streamer while a read waits on it: the read is
// finished by the other seeder, not left to wait for the choking one (or for
// the application's stall recovery, which acts after 10 s without progress).
// Two in-process libtorrent seeders on 127.0.0.1; one of them chokes through
// a peer plugin, at a request of ours for the read's pieces, and stays
// choking. Each seeder records the blocks it was asked for and those it
// sent: a block of the read that the choking seeder held at its choke (asked
// by then, never sent) and that the other seeder had not been asked for
// before the choke is one the read waited on the choking seeder for, and
// there must be one, or the run shows nothing.
#include "Streaming/torrent_streamer.h"

#include "streamer_fixture.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>

namespace kestrin {
namespace {

using namespace test;

using Clock = std::chrono::steady_clock;
using Block = std::pair<int, int>;  // piece, 16 KiB block
constexpr int kBlockSize = 16 * 1024;

// What one seeder was asked for and answered, from its network thread.
struct RequestLog {
    std::mutex mutex;
    std::map<Block, Clock::time_point> asked;  // first request of each block
    std::set<Block> sent;                      // written to the connection
    std::set<Block> rejected;

    static Block blockOf(const lt::peer_request& r) { return {static_cast<int>(r.piece), r.start / kBlockSize}; }
    void request(const lt::peer_request& r) {
        std::lock_guard<std::mutex> lock(mutex);
        asked.emplace(blockOf(r), Clock::now());
    }
    void piece(const lt::peer_request& r) {
        std::lock_guard<std::mutex> lock(mutex);
        sent.insert(blockOf(r));
    }
    void reject(const lt::peer_request& r) {
        std::lock_guard<std::mutex> lock(mutex);
        rejected.insert(blockOf(r));
    }
};

// What the choking seeder does, switched from the test's thread. Once armed
// it chokes at the next request of ours for a piece the read waits for, so
// at its choke it holds that request (and whatever it had queued behind its
// send buffer).
struct ChokeCue {
    std::atomic<bool> armed{false};
    int readPieces = 0;  // pieces below this are the read's
    // The request the choke comes with, and those that arrive after it,
    // are dropped unanswered (neither the block nor a reject), as some
    // clients do with requests they no longer mean to serve; otherwise they
    // are rejected, as the fast extension asks of a choking peer (which
    // also rejects all it had queued, in both cases).
    bool dropRequests = false;
    std::atomic<int> chokesSent{0};
    std::optional<Clock::time_point> chokedAt;  // the first CHOKE; guarded by the choking seeder's log mutex
};

// Every seeder's connections record into its log; the choking seeder's
// also choke on its cue.
class RecordingPeer final : public lt::peer_plugin {
public:
    RecordingPeer(lt::peer_connection_handle handle, std::shared_ptr<RequestLog> log, std::shared_ptr<ChokeCue> cue)
        : handle(std::move(handle)), log(std::move(log)), cue(std::move(cue)) {}

    bool on_request(const lt::peer_request& request) override {
        log->request(request);
        if (!cue) return false;
        if (cue->chokesSent.load() == 0) {
            if (!cue->armed.load() || static_cast<int>(request.piece) >= cue->readPieces) return false;
            if (!chokeNow()) return false;
        }
        // Taken here, it is never answered; else it meets a choked
        // connection and is rejected.
        return cue->dropRequests;
    }
    void sent_piece(const lt::peer_request& request) override { log->piece(request); }
    void sent_reject_request(const lt::peer_request& request) override { log->reject(request); }
    // (the session no longer unchokes anyone once the choke is sent; a
    // second CHOKE here shows that it did)
    void tick() override {
        if (cue && cue->chokesSent.load() > 0) chokeNow();
    }

private:
    bool chokeNow() {
        if (handle.is_choked() || handle.is_seed()) return false;
        handle.choke_this_peer();
        if (!handle.is_choked()) return false;
        if (cue->chokesSent.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> lock(log->mutex);
            cue->chokedAt = Clock::now();
        }
        return true;
    }

    lt::peer_connection_handle handle;
    std::shared_ptr<RequestLog> log;
    std::shared_ptr<ChokeCue> cue;
};

class RecordingTorrent final : public lt::torrent_plugin {
public:
    RecordingTorrent(std::shared_ptr<RequestLog> log, std::shared_ptr<ChokeCue> cue)
        : log(std::move(log)), cue(std::move(cue)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& handle) override {
        return std::make_shared<RecordingPeer>(handle, log, cue);
    }

private:
    std::shared_ptr<RequestLog> log;
    std::shared_ptr<ChokeCue> cue;
};

// A libtorrent seeder of the swarm's data, rate limited so that a read waits
// on it for a while. Loopback peers count against its unchoke slots (by
// default libtorrent never chokes a local peer), it offers no allowed-fast
// pieces (a choked connection gets nothing from it) and it runs no
// optimistic unchoke within a test's time.
class InProcessSeeder {
public:
    InProcessSeeder(const Swarm& swarm, const ScratchDir& dir, int uploadRate, std::shared_ptr<ChokeCue> cue = {})
        : cue(std::move(cue)) {
        lt::settings_pack pack = loopbackSettings();
        pack.set_int(lt::settings_pack::upload_rate_limit, uploadRate);
        pack.set_int(lt::settings_pack::allowed_fast_set_size, 0);
        pack.set_int(lt::settings_pack::optimistic_unchoke_interval, 3600);
        session = std::make_unique<lt::session>(pack);
        lt::ip_filter classes;
        classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), 1);  // the global class
        session->set_peer_class_filter(classes);

        lt::add_torrent_params params;
        params.ti = std::make_shared<lt::torrent_info>(*swarm.info);
        params.save_path = (dir / "data").string();
        params.extensions.push_back([log = log, cue = this->cue](const lt::torrent_handle&, lt::client_data_t) {
            return std::make_shared<RecordingTorrent>(log, cue);
        });
        handle = session->add_torrent(std::move(params));
    }

    bool seeding() { return waitUntil([&] { return handle.status().is_seeding; }, 60s); }
    int port() { return listenPort(*session); }
    std::int64_t uploaded() { return handle.status().total_payload_upload; }

    // Chokes us at our next request for a piece of the read, then stops
    // unchoking anyone, so we stay choked. False when no such request came
    // within `timeout`. (Without unchoke slots the session would choke us
    // at its next round, holding nothing of ours perhaps: they go only
    // after the cue's own CHOKE.)
    bool chokeAtNextReadRequest(std::chrono::milliseconds timeout) {
        cue->armed.store(true);
        if (!waitUntil([&] { return cue->chokesSent.load() > 0; }, timeout)) return false;
        lt::settings_pack pack;
        pack.set_int(lt::settings_pack::unchoke_slots_limit, 0);
        session->apply_settings(pack);
        return true;
    }

    std::shared_ptr<ChokeCue> cue;
    std::shared_ptr<RequestLog> log = std::make_shared<RequestLog>();
    std::unique_ptr<lt::session> session;
    lt::torrent_handle handle;
};

// The choking seeder's blocks of the read it held at its choke: asked for by
// then and never sent. `alone`: those the other seeder had not been asked
// for before the choke; `unanswered`: those neither sent nor rejected.
struct HeldAtChoke {
    std::vector<Block> held, alone, unanswered;
};

HeldAtChoke heldAtChoke(InProcessSeeder& choking, InProcessSeeder& other, int readPieces) {
    HeldAtChoke result;
    std::lock_guard<std::mutex> lock(choking.log->mutex);
    std::lock_guard<std::mutex> otherLock(other.log->mutex);
    if (!choking.cue->chokedAt) return result;
    const Clock::time_point choke = *choking.cue->chokedAt;
    for (const auto& [block, at] : choking.log->asked) {
        if (at > choke || block.first >= readPieces || choking.log->sent.count(block) != 0) continue;
        result.held.push_back(block);
        const auto elsewhere = other.log->asked.find(block);
        if (elsewhere == other.log->asked.end() || elsewhere->second > choke) result.alone.push_back(block);
        if (choking.log->rejected.count(block) == 0) result.unanswered.push_back(block);
    }
    return result;
}

// Waits for the read until it completes, until the streamer's payload has not
// grown for `stallBound` (the application's recovery would step in then), or
// until `overall` passes. Returns whether it completed, and the longest
// stretch without payload.
struct ReadWait {
    bool completed = false;
    std::chrono::milliseconds longestIdle{0};
};

ReadWait awaitRead(TorrentStreamer& streamer, Outcome& outcome, std::chrono::milliseconds stallBound,
                   std::chrono::milliseconds overall = 90s) {
    ReadWait wait;
    const auto start = std::chrono::steady_clock::now();
    auto lastProgress = start;
    std::int64_t payload = streamer.wireCounters().payloadReceived.load();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(outcome.mutex);
            if (outcome.cv.wait_for(lock, 100ms, [&] { return !outcome.results.empty(); })) {
                wait.completed = true;
                return wait;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t received = streamer.wireCounters().payloadReceived.load();
        if (received != payload) {
            payload = received;
            lastProgress = now;
        }
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress);
        wait.longestIdle = std::max(wait.longestIdle, idle);
        if (idle >= stallBound || now - start >= overall) return wait;
    }
}

// The application's stall recovery acts after this long without progress.
constexpr auto kStallBound = 10s;
constexpr int kSeederRate = static_cast<int>(kMiB);  // bytes per second each
constexpr int kPieceSize = 256 * 1024;
constexpr std::int64_t kReadLength = 4 * kMiB;
// A seeder that got no request of the read's pieces for this long after the
// cue was not asked for the read at all.
constexpr auto kChokeCueBound = 10s;

struct ChokeCase {
    const char* name;
    bool dropRequests;
};

class StreamerChoke : public ::testing::TestWithParam<ChokeCase> {};

TEST_P(StreamerChoke, AReadWaitingOnAChokingSeederIsFinishedByTheOther) {
    ScratchDir dir("streamer-choke");
    Swarm swarm(dir, {{"movie.mkv", 16 * kMiB}}, kPieceSize, /*seeded=*/false);
    auto cue = std::make_shared<ChokeCue>();
    cue->readPieces = static_cast<int>(kReadLength / kPieceSize);
    cue->dropRequests = GetParam().dropRequests;
    InProcessSeeder choking(swarm, dir, kSeederRate, cue);
    InProcessSeeder steady(swarm, dir, kSeederRate);
    ASSERT_TRUE(choking.seeding());
    ASSERT_TRUE(steady.seeding());

    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    options.network.peerPorts = {choking.port(), steady.port()};
    auto streamer = startStreamer(options);
    ASSERT_TRUE(streamer);

    auto outcome = std::make_shared<Outcome>();
    streamer->read(streamer->defaultConsumer(), 0, kReadLength, outcome->callback());
    // The read waits, with blocks of it under way from both seeders.
    ASSERT_TRUE(waitUntil([&] { return choking.uploaded() >= 256 * 1024 && steady.uploaded() > 0; }, 60s))
        << "choking seeder sent " << choking.uploaded() << ", steady one " << steady.uploaded();
    ASSERT_EQ(outcome->calls(), 0u) << "the read finished before the choke; the seeders are too fast";

    const std::uint64_t chokesBefore = streamer->wireCounters().chokesReceived.load();
    const auto cueAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(choking.chokeAtNextReadRequest(kChokeCueBound))
        << "the choking seeder got no request of the read's pieces to choke on";
    const auto cueToChoke =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cueAt);
    ASSERT_TRUE(waitUntil([&] { return streamer->wireCounters().chokesReceived.load() > chokesBefore; }, 30s))
        << "the streamer saw no CHOKE";
    ASSERT_EQ(outcome->calls(), 0u) << "the read finished before the choke; the seeders are too fast";
    const std::int64_t chokingSentBefore = choking.uploaded();
    const std::int64_t steadySentBefore = steady.uploaded();

    const ReadWait wait = awaitRead(*streamer, *outcome, kStallBound);
    const HeldAtChoke held = heldAtChoke(choking, steady, cue->readPieces);
    std::vector<Block> aloneUnanswered;
    for (const Block& block : held.alone)
        if (std::find(held.unanswered.begin(), held.unanswered.end(), block) != held.unanswered.end())
            aloneUnanswered.push_back(block);
    std::cout << "[" << GetParam().name << "] choke " << cueToChoke.count() << " ms after the cue, chokes received "
              << chokesBefore << " before it, "
              << streamer->wireCounters().chokesReceived.load() << " in all"
              << "; blocks of the read held at the choke " << held.held.size() << ", of them asked of no other seeder "
              << "before it " << held.alone.size() << ", left unanswered " << held.unanswered.size()
              << ", both " << aloneUnanswered.size() << "; longest wait without payload "
              << wait.longestIdle.count() << " ms, after the choke the choking seeder sent "
              << choking.uploaded() - chokingSentBefore << " B, the other " << steady.uploaded() - steadySentBefore
              << " B\n";
    // The read waited on the choking seeder: it held a block of the read
    // that no other seeder had been asked for (left unanswered, when it
    // drops its requests).
    EXPECT_FALSE((cue->dropRequests ? aloneUnanswered : held.alone).empty())
        << held.held.size() << " blocks of the read held at the choke, " << held.alone.size()
        << " of them asked of no other seeder before it, " << aloneUnanswered.size()
        << " of those left unanswered: the read never depended on the choke";
    ASSERT_TRUE(wait.completed) << "the read waited " << wait.longestIdle.count()
                                << " ms without payload after the choke";
    const ReadResult result = outcome->wait(0ms);
    EXPECT_TRUE(sameBytes(result, swarm.content("movie.mkv"), 0)) << result.message;
    EXPECT_EQ(result.data.size(), static_cast<std::size_t>(kReadLength));

    EXPECT_EQ(streamer->recoveriesRun(), 0u);
    EXPECT_EQ(cue->chokesSent.load(), 1) << "the seeder unchoked and choked again";
    EXPECT_GT(steady.uploaded(), steadySentBefore);
    // What the choking seeder sends after its CHOKE is at most what its send
    // buffer held already (libtorrent fills it up to send_buffer_watermark).
    const int sendBuffer = choking.session->get_settings().get_int(lt::settings_pack::send_buffer_watermark);
    EXPECT_LE(choking.uploaded() - chokingSentBefore, sendBuffer + 256 * 1024);
    streamer->stop();
}

INSTANTIATE_TEST_SUITE_P(Seeders, StreamerChoke,
                         ::testing::Values(ChokeCase{"RejectsItsRequests", false},
                                           ChokeCase{"DropsItsRequests", true}),
                         [](const ::testing::TestParamInfo<ChokeCase>& info) { return std::string(info.param.name); });

// The wait above can see a read that is left waiting: with no other seeder
// the same choke leaves it without payload until the stall bound.
TEST(StreamerChokeAlone, AReadWaitingOnTheOnlySeederWaitsWhileItChokes) {
    ScratchDir dir("streamer-choke");
    Swarm swarm(dir, {{"movie.mkv", 16 * kMiB}}, kPieceSize, /*seeded=*/false);
    auto cue = std::make_shared<ChokeCue>();
    cue->readPieces = static_cast<int>(kReadLength / kPieceSize);
    InProcessSeeder choking(swarm, dir, kSeederRate, cue);
    ASSERT_TRUE(choking.seeding());

    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    options.network.peerPorts = {choking.port()};
    auto streamer = startStreamer(options);
    ASSERT_TRUE(streamer);

    auto outcome = std::make_shared<Outcome>();
    streamer->read(streamer->defaultConsumer(), 0, kReadLength, outcome->callback());
    ASSERT_TRUE(waitUntil([&] { return choking.uploaded() >= 512 * 1024; }, 60s));
    ASSERT_EQ(outcome->calls(), 0u) << "the read finished before the choke; the seeder is too fast";
    ASSERT_TRUE(choking.chokeAtNextReadRequest(kChokeCueBound))
        << "the seeder got no request of the read's pieces to choke on";
    ASSERT_EQ(outcome->calls(), 0u) << "the read finished before the choke; the seeder is too fast";

    const ReadWait wait = awaitRead(*streamer, *outcome, kStallBound);
    EXPECT_FALSE(wait.completed);
    EXPECT_GE(wait.longestIdle, kStallBound);
    streamer->stop();
}

}  // namespace
}  // namespace kestrin
