// The engine façade over a real loopback swarm: the streamer factory, reads,
// shutdown, the metadata resolver and the session-cache sweep.
#include "Bridge/KNMetadataResolver.h"
#include "Bridge/KNSessionCache.h"
#include "Bridge/KNStreamBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>

#include "Storage/session_directory.h"
#include "support/loopback_swarm.h"
#include "support/seed_process.h"

namespace {

namespace lt = libtorrent;
using namespace std::chrono_literals;
using kestrin::test::ScratchDir;

// Puts the façade to work against a seeder on this machine. Swarm writes random data, its torrent
// and the seeder, and network() gives the record that points streamers and resolvers at the
// seeder's port. readNow turns the callback read into a plain result that a test can compare with
// Swarm's content. The counts of live streamers, resolvers and read buffers are shared by the
// whole process, so each object has to be shut down or released before a test checks that its
// count has fallen back.
constexpr std::int64_t kMiB = 1024 * 1024;

struct Swarm {
    Swarm(const ScratchDir& dir, std::int64_t size) {
        const auto dataDir = dir / "data";
        std::filesystem::create_directories(dataDir);
        content = kestrin::test::randomBytes(static_cast<std::size_t>(size), 9);
        kestrin::test::writeFile(dataDir / "clip.mp4", content);
        lt::file_storage fs;
        lt::add_files(fs, (dataDir / "clip.mp4").string());
        // Pieces of 256 KiB, so 3 MiB of content makes exactly 12 pieces and a few bytes more make
        // a 13th.
        lt::create_torrent ct(fs, 256 * 1024, lt::create_torrent::v1_only);
        lt::set_piece_hashes(ct, dataDir.string());
        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), ct.generate());
        torrent.assign(bytes.begin(), bytes.end());
        // Kept to build the magnet link and to compare info hashes with what the resolver fetched.
        info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
        kestrin::test::writeFile(dir / "clip.torrent", bytes);
        // Needs the torrent and the data on disk, so it comes last.
        seed = std::make_unique<kestrin::test::SeedProcess>(kestrin::test::SeedOptions{dir / "clip.torrent", dataDir});
    }
    // Asks the seeder for its port at the time of the call, so check that the seeder is running
    // first.
    KNSwarmNetwork network() const {
        KNSwarmNetwork record;
        record.setLoopbackOnly(true);
        record.setPeerPorts({seed->port()});
        return record;
    }
    std::vector<char> content;
    std::vector<std::uint8_t> torrent;
    std::shared_ptr<lt::torrent_info> info;
    std::unique_ptr<kestrin::test::SeedProcess> seed;
};

struct ReadOutcome {
    KNData bytes;
    std::optional<KNError> error;
};

ReadOutcome readNow(KNGateStreamer& streamer, std::int64_t offset, std::int64_t length) {
    // Shared with the callback, because readNow may give up first; a read that completes later
    // then still has a promise to fill. The callback may run only once, since a second set_value
    // would throw.
    auto promise = std::make_shared<std::promise<ReadOutcome>>();
    auto future = promise->get_future();
    streamer.readAtOffset(offset, length, [promise](KNData bytes, std::optional<KNError> error) {
        promise->set_value(ReadOutcome{std::move(bytes), std::move(error)});
    });
    // A stalled read becomes an error made by the test itself, so the test fails instead of
    // hanging.
    if (future.wait_for(120s) != std::future_status::ready) return {nullptr, KNMakeError(12, "test wait")};
    return future.get();
}

TEST(BridgeStream, ReadsThroughTheFacadeAndShutsDown) {
    ScratchDir dir("bridge");
    Swarm swarm(dir, 3 * kMiB + 123);
    ASSERT_TRUE(swarm.seed->running()) << swarm.seed->error();
    const KNSwarmNetwork network = swarm.network();
    // A baseline for the shared count, so the checks hold whatever number was live before.
    const std::int64_t liveBefore = gLiveStreamers.load();

    KNError error;
    auto streamer = KNGateStreamer::streamerWithTorrentData(swarm.torrent, 0, (dir / "session").string(), &network,
                                                            64 * kMiB, 0, &error);
    ASSERT_TRUE(streamer) << error.description;
    EXPECT_EQ(gLiveStreamers.load(), liveBefore + 1);
    EXPECT_EQ(streamer->totalSize(), 3 * kMiB + 123);

    {
        // Reads the second MiB, from 1 MiB up to 2 MiB. The bytes hold a read buffer, and the
        // braces release them before the count is expected to be zero.
        const ReadOutcome read = readNow(*streamer, kMiB, kMiB);
        ASSERT_FALSE(read.error) << read.error->description;
        ASSERT_TRUE(read.bytes);
        EXPECT_TRUE(std::equal(read.bytes->begin(), read.bytes->end(),
                               reinterpret_cast<const std::uint8_t*>(swarm.content.data()) + kMiB));
        EXPECT_GE(gLiveReadBuffers.load(), 1);
    }
    EXPECT_EQ(gLiveReadBuffers.load(), 0);

    // A zero-length read is refused with code 4 before the call returns.
    bool refused = false;
    // Capturing refused by reference works only because the callback runs within the call.
    streamer->readAtOffset(0, 0, [&](KNData, std::optional<KNError> e) { refused = e && e->code == 4; });
    EXPECT_TRUE(refused);

    int removed = 0;
    streamer->shutdownNotifyingRemoval([&] { ++removed; });
    // Shutting down again is allowed but must not announce the removal a second time. The count is
    // read without waiting, so the notice has to arrive before these calls return.
    streamer->shutdownNotifyingRemoval([&] { ++removed; });
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(gLiveStreamers.load(), liveBefore);
    EXPECT_EQ(streamer->cleanupError(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "session"));

    // A stopped streamer can still be asked for its status and statistics, but a read is refused
    // with code 8.
    const KNStreamStatus status = streamer->status();
    EXPECT_EQ(status.payloadDownloaded + status.peers + status.budgetBytes + status.aheadBytes, 0);
    const ReadOutcome late = readNow(*streamer, 0, 10);
    ASSERT_TRUE(late.error);
    EXPECT_EQ(late.error->code, 8);
    EXPECT_NE(streamer->statsJSON().find("\"label\":\"S\""), std::string::npos);
}

TEST(BridgeStream, FailedStartsReportTheEngineTextAndCountNothing) {
    ScratchDir dir("bridge");
    const std::int64_t liveBefore = gLiveStreamers.load();
    KNError error;
    // A single byte that is not valid bencoding, so the start fails while the torrent is parsed.
    auto streamer = KNGateStreamer::streamerWithTorrentData({'x'}, 0, (dir / "s").string(), nullptr, kMiB, 0, &error);
    EXPECT_FALSE(streamer);
    EXPECT_EQ(error.domain, KNTorrentErrorDomain);
    EXPECT_EQ(error.code, 2);
    // rfind with position 0 can match only at the very start, so 0 means that the text begins with
    // this prefix. What follows it is left open.
    EXPECT_EQ(error.description.rfind("invalid torrent: ", 0), 0u) << error.description;
    EXPECT_EQ(gLiveStreamers.load(), liveBefore);
}

TEST(BridgeStream, TheGuardRefusesBlockingCallsOnTheMainThread) {
    // Makes this thread the main one until the matching call at the end. The checks in between are
    // EXPECTs, so a failure does not skip that call and leave blocking calls refused in later
    // tests.
    KNRegisterMainThread();
    KNError error;
    // An empty torrent would otherwise be refused as invalid, with code 2; getting 7 shows that
    // the guard comes first.
    EXPECT_FALSE(KNGateStreamer::streamerWithTorrentData({}, 0, "/nonexistent", nullptr, kMiB, 0, &error));
    EXPECT_EQ(error.code, 7);
    KNError resolverError;
    EXPECT_FALSE(KNMetadataResolver::resolverWithMagnet(std::string("magnet:?xt=urn:btih:") + std::string(40, 'a'),
                                                        nullptr, &resolverError));
    EXPECT_EQ(resolverError.code, 7);
    EXPECT_EQ(KNMetadataResolver::liveCount(), 0);
    KNUnregisterMainThread();
}

TEST(BridgeStream, ProductionOptionsFollowTheArgumentsAndEnvironment) {
    struct Case {
        std::int64_t requested;
        std::int32_t stored;
    };
    // The limit is stored in 32 bits. A negative request, or one above 2147483647, becomes 0
    // instead of wrapping; 2147483647 itself is kept.
    for (const Case c : {Case{0, 0}, Case{-5, 0}, Case{2147483648LL, 0}, Case{2147483647LL, 2147483647}, Case{1, 1}}) {
        EXPECT_EQ(KNGateStreamer::productionOptions({}, 0, "/tmp/x", nullptr, 1, c.requested).uploadRateLimit, c.stored)
            << c.requested;
    }
    ::unsetenv("KESTRIN_NO_CAPACITY_PREFETCH");
    ::unsetenv("KESTRIN_STREAMER_EVENTS");
    ::unsetenv("KESTRIN_STREAMER_DIAGNOSTICS");
    // Called with the three variables unset to see the defaults, and again below with them set.
    // The environment is therefore read on each call, not remembered from the first.
    kestrin::StreamerOptions plain = KNGateStreamer::productionOptions({}, 3, "/tmp/x", nullptr, 5, 0);
    EXPECT_EQ(plain.label, "S");
    EXPECT_TRUE(plain.capacityPrefetch);
    EXPECT_FALSE(plain.diagnostics);
    EXPECT_TRUE(plain.eventsLog.empty());
    EXPECT_FALSE(plain.network.loopbackOnly);
    EXPECT_EQ(plain.aheadPieces, -1);
    EXPECT_EQ(plain.behindPieces, -1);
    ::setenv("KESTRIN_NO_CAPACITY_PREFETCH", "", 1);
    ::setenv("KESTRIN_STREAMER_EVENTS", "/tmp/events.jsonl", 1);
    ::setenv("KESTRIN_STREAMER_DIAGNOSTICS", "", 1);
    kestrin::StreamerOptions tuned = KNGateStreamer::productionOptions({}, 3, "/tmp/x", nullptr, 5, 0);
    EXPECT_FALSE(tuned.capacityPrefetch);
    EXPECT_TRUE(tuned.diagnostics);
    EXPECT_EQ(tuned.eventsLog, "/tmp/events.jsonl");
    ::unsetenv("KESTRIN_NO_CAPACITY_PREFETCH");
    ::unsetenv("KESTRIN_STREAMER_EVENTS");
    ::unsetenv("KESTRIN_STREAMER_DIAGNOSTICS");
}

TEST(BridgeMetadata, ResolvesAMagnetLinkAndCountsLiveResolvers) {
    ScratchDir dir("bridge");
    Swarm swarm(dir, 700 * 1024);
    ASSERT_TRUE(swarm.seed->running()) << swarm.seed->error();
    const KNSwarmNetwork network = swarm.network();

    KNError error;
    // A magnet link identifies the torrent by its hash and carries no piece hashes, so the torrent
    // data has to come from the seeder.
    auto resolver = KNMetadataResolver::resolverWithMagnet(lt::make_magnet_uri(*swarm.info), &network, &error);
    ASSERT_TRUE(resolver) << error.description;
    EXPECT_EQ(KNMetadataResolver::liveCount(), 1);
    std::optional<KNMetadataProgress> progress;
    // A poll can succeed without torrentData while the resolver is still working; only the data
    // ends the wait.
    kestrin::test::waitUntil([&] {
        progress = resolver->pollWithError(&error);
        return progress && progress->torrentData;
    }, 60s);
    ASSERT_TRUE(progress && progress->torrentData) << error.description;
    lt::error_code ec;
    // The overload with an error code reports a parse failure to the assertion below instead of
    // throwing.
    lt::torrent_info resolved(reinterpret_cast<const char*>(progress->torrentData->data()),
                              static_cast<int>(progress->torrentData->size()), ec);
    ASSERT_FALSE(ec);
    // Equal info hashes mean that the resolver delivered the same info dictionary that the seeder
    // serves.
    EXPECT_EQ(resolved.info_hashes(), swarm.info->info_hashes());

    resolver->shutdown();
    resolver->shutdown();
    // Zero after two shutdowns shows that the second one did not lower the count again.
    EXPECT_EQ(KNMetadataResolver::liveCount(), 0);
    KNError stopped;
    EXPECT_FALSE(resolver->pollWithError(&stopped));
    EXPECT_EQ(stopped.code, 8);
    EXPECT_EQ(stopped.description, "The resolver was stopped");

    KNError refused;
    // The link has a name but no info hash, so there is nothing to look for and no resolver is
    // counted.
    EXPECT_FALSE(KNMetadataResolver::resolverWithMagnet(std::string("magnet:?dn=x"), nullptr, &refused));
    EXPECT_EQ(refused.code, 4);
    EXPECT_EQ(refused.description.rfind("invalid magnet link: ", 0), 0u) << refused.description;
    EXPECT_EQ(KNMetadataResolver::liveCount(), 0);
}

TEST(BridgeSessionCache, ReportsRootAndEntries) {
    ScratchDir dir("bridge");
    const auto root = dir / "sessions";
    // A root that does not exist is reported as absent, not as an error.
    KNSessionCleanupReport missing = KNSessionCache::reclaimAbandonedSessionsInRoot(root.string());
    EXPECT_FALSE(missing.rootPresent);
    EXPECT_EQ(missing.rootError, 0);
    EXPECT_TRUE(missing.entries.empty());

    std::filesystem::create_directories(root);
    KNSessionCleanupReport empty = KNSessionCache::reclaimAbandonedSessionsInRoot(root.string());
    EXPECT_TRUE(empty.rootPresent);
    EXPECT_TRUE(empty.entries.empty());

    std::filesystem::create_directories(root / "foreign-session");
    kestrin::test::writeFile(root / "foreign-session" / "notes.txt", {'x'});
    KNSessionCleanupReport foreign = KNSessionCache::reclaimAbandonedSessionsInRoot(root.string());
    ASSERT_EQ(foreign.entries.size(), 1u);
    EXPECT_EQ(foreign.entries[0].name, "foreign-session");
    // A directory that the engine did not make is listed with outcome 2 and left in place, as the
    // check of its file shows.
    EXPECT_EQ(foreign.entries[0].outcome, 2);
    EXPECT_TRUE(std::filesystem::exists(root / "foreign-session" / "notes.txt"));
}

}  // namespace

namespace {

// Two streamers share one torrent and one seeder but have separate directories. Only the leader is
// read directly; the follower has to move by following it.
TEST(BridgeDiagnostics, DiagnosticFactoryViewsAndFollower) {
    ScratchDir dir("bridge");
    Swarm swarm(dir, 3 * kMiB);
    ASSERT_TRUE(swarm.seed->running()) << swarm.seed->error();
    const std::vector<std::int64_t> peers{swarm.seed->port()};
    const std::string torrentPath = (dir / "clip.torrent").string();

    KNError error;
    auto leader = KNGateStreamer::streamerWithLabel("L", torrentPath, (dir / "leader").string(), 0, std::nullopt,
                                                    std::nullopt, std::nullopt, peers, 0, 64 * kMiB, 4, 2, &error);
    ASSERT_TRUE(leader) << error.description;
    auto follower = KNGateStreamer::streamerWithLabel("F", torrentPath, (dir / "follower").string(), 0, std::nullopt,
                                                      std::nullopt, std::nullopt, peers, 0, 64 * kMiB, 4, 2, &error);
    ASSERT_TRUE(follower) << error.description;
    EXPECT_GE(KNGateStreamer::liveCount(), 2);

    // Corruption hooks count only the exact true value. The hook runs on the
    // engine's network thread.
    std::atomic<int> asked = 0;
    // Set before followLeader, so the hook is in place when the follower starts to fetch. It
    // answers 2, which is not the exact true value, so the statistics below must show no corrupted
    // writes although the hook was asked.
    follower->injectCorruption([&](std::int64_t, std::int64_t) {
        ++asked;
        return 2;
    });
    follower->followLeader(*leader, 0);
    ASSERT_FALSE(readNow(*leader, 0, 2 * kMiB).error);
    // The hint stands at the end of the last read: offset 0 plus 2 MiB.
    EXPECT_EQ(leader->playOffsetHint(), 2 * kMiB);
    EXPECT_TRUE(leader->isResidentAtOffset(0));
    EXPECT_FALSE(leader->wasEvictedAtOffset(0));
    EXPECT_EQ(leader->engineUnchokeSlots(), 8);
    EXPECT_FALSE(leader->finishOrder().empty());
    // One priority per piece: 3 MiB / 256 KiB = 12.
    EXPECT_EQ(leader->enginePiecePriorities().size(), 12u);

    // No read is made on the follower here, so its hint can reach 2 MiB only through the leader.
    EXPECT_TRUE(kestrin::test::waitUntil([&] { return follower->playOffsetHint() >= 2 * kMiB; }, 60s));
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(follower->failures(), 0);
    EXPECT_NE(follower->statsJSON().find("\"writesCorruptedByInjection\":0,"), std::string::npos);

    EXPECT_GE(leader->pinResidentPieces(3), 1);
    leader->releasePinnedPieces();
    // The follower stops first because followLeader gave it a reference to the leader. It also has
    // to stop before asked, which its hook refers to, goes out of scope.
    follower->shutdown();
    leader->shutdown();
    // After shutdown there is no engine to ask, and -1 takes the place of the 8 seen above.
    EXPECT_EQ(leader->engineUnchokeSlots(), -1);
}

}  // namespace
