// Magnet resolution through NativeMetadataResolver and the façade's resolvers
// against a kestrin-seed seeder on 127.0.0.1.
#include "Core/MetadataResolution.h"
#include "Core/NativeMetadataResolverFactory.h"

#include "Bridge/KNMetadataResolver.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/NativeWorker.h"

#include "Core/Models/task_harness.h"
#include "support/loopback_swarm.h"
#include "support/seed_process.h"

#include <gtest/gtest.h>

#include <libtorrent/magnet_uri.hpp>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>

namespace {

namespace lt = libtorrent;
using namespace std::chrono_literals;
using kestrin::test::ScratchDir;

// Counts the process's threads whose (truncated) name is that of a native
// worker lane thread. A lane thread ends only after its lane was stopped.
int laneThreadCount() {
    // Linux keeps at most 15 bytes of a thread's name, so a longer prefix has to be cut to the
    // same length before it can match.
    const std::string prefix = std::string(NativeWorker::threadNamePrefix).substr(0, 15);
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    // A count of -1 means the list of threads could not be read, which SetUp tells apart from zero
    // lane threads.
    if (tasks == nullptr) return -1;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        // A thread may end between the directory read and this open. The read then fails and the
        // name stays empty.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        if (name.rfind(prefix, 0) == 0) ++count;
    }
    ::closedir(tasks);
    return count;
}

bool laneThreadsBackTo(int baseline) {
    // The lane thread may still be ending when the result arrives, hence the wait. Fewer threads
    // than the baseline are fine too, since one left from an earlier test may have been counted in
    // it.
    return kestrin::test::waitUntil([&] { return laneThreadCount() <= baseline; }, 20s);
}

// Wraps the factory under test and notes on which lanes creation, polls and
// shutdown ran.
class RecordingFactory final : public MetadataResolverFactory {
public:
    // Calls are noted on the lane and read on the test's thread, so each access takes the mutex.
    // Creations and shutdowns are kept as lists so that a repeated call shows up; polls are many,
    // so only their distinct lanes are kept.
    struct Log {
        std::mutex mutex;
        std::vector<std::string> createLanes;
        std::set<std::string> pollLanes;
        std::vector<std::string> shutdownLanes;
        std::vector<std::int64_t> createErrors;
    };

    std::shared_ptr<MetadataResolverHandle> create(const std::string& magnet, std::shared_ptr<KNSwarmNetwork> network,
                                                   KNError* error) override {
        auto handle = m_inner.create(magnet, std::move(network), error);
        {
            std::lock_guard lock(log->mutex);
            // "(none)" stands for a call made outside any lane, which then fails the check of the
            // label's prefix.
            log->createLanes.push_back(NativeWorker::currentLaneLabel().value_or("(none)"));
            if (!handle) log->createErrors.push_back(error != nullptr ? error->code : -1);
        }
        // A failed creation is passed on as null and is not wrapped, so the resolver under test
        // sees the same outcome as with the plain factory.
        if (!handle) return nullptr;
        return std::make_shared<Recording>(std::move(handle), log);
    }

    // Shared with the handles, so a handle that outlives the factory can still write to the log.
    std::shared_ptr<Log> log = std::make_shared<Log>();

private:
    class Recording final : public MetadataResolverHandle {
    public:
        Recording(std::shared_ptr<MetadataResolverHandle> inner, std::shared_ptr<Log> log)
            : m_inner(std::move(inner)), m_log(std::move(log)) {}
        std::optional<MetadataProgress> poll(KNError* error) override {
            {
                // The lock covers only the note and is released before the inner poll, so the log
                // is not blocked while the engine works.
                std::lock_guard lock(m_log->mutex);
                m_log->pollLanes.insert(NativeWorker::currentLaneLabel().value_or("(none)")); 
            }
            return m_inner->poll(error);
        }
        void shutdown() override {
            {
                std::lock_guard lock(m_log->mutex);
                m_log->shutdownLanes.push_back(NativeWorker::currentLaneLabel().value_or("(none)"));
            }
            m_inner->shutdown();
        }

    private:
        std::shared_ptr<MetadataResolverHandle> m_inner;
        std::shared_ptr<Log> m_log;
    };

    NativeMetadataResolverFactory m_inner;
};

class MetadataResolution : public ::testing::Test {
protected:
    void SetUp() override {
        task_harness::app();
        // The test's thread plays the GUI thread: every blocking façade call
        // made on it is refused, so the resolution must use its lane.
        KNRegisterMainThread();
        // The count is global to the process. Starting from zero lets the later checks for zero
        // and one speak of this test's own resolver.
        ASSERT_EQ(KNMetadataResolver::liveCount(), 0);
        m_baseline = laneThreadCount();
        ASSERT_GE(m_baseline, 0);
    }
    // Undoes the registration from SetUp, so that later tests on this thread are not treated as
    // running on the GUI thread.
    void TearDown() override { KNUnregisterMainThread(); }

    // The resolver is given the factory held at this moment, so a test that wants a fresh log must
    // replace m_factory before calling this.
    NativeMetadataResolver resolver(const SwarmConfiguration& swarm) {
        return NativeMetadataResolver(swarm, 50ms, m_factory);
    }

    // Exactly one creation must have run, on a lane labelled "metadata-" plus eight characters. If
    // it gave a handle, the polls and the single shutdown must have used that same lane. Pass
    // false when creation was refused, as there is then no handle to poll or shut down.
    void expectLaneUse(bool created) {
        std::lock_guard lock(m_factory->log->mutex);
        const auto& log = *m_factory->log;
        ASSERT_EQ(log.createLanes.size(), 1u);
        const std::string& lane = log.createLanes[0];
        EXPECT_EQ(lane.rfind("metadata-", 0), 0u) << lane;
        EXPECT_EQ(lane.size(), std::string("metadata-").size() + 8) << lane;
        if (!created) return;
        EXPECT_EQ(log.pollLanes, std::set<std::string>{lane});
        EXPECT_EQ(log.shutdownLanes, std::vector<std::string>{lane});
    }

    std::shared_ptr<RecordingFactory> m_factory = std::make_shared<RecordingFactory>();
    int m_baseline = 0;
};

TEST_F(MetadataResolution, ResolvesTheSeedersTorrent) {
    ScratchDir dir("core-resolve");
    const auto content = dir / "data" / "clip.mkv";
    // This makes 196731 bytes: six full pieces of 32768 and a last one of 123, so the torrent also
    // has a short piece.
    kestrin::test::writeFile(content, kestrin::test::randomBytes(6 * 32768 + 123, 11));
    const auto info = kestrin::test::makeTorrent(content, 32768, kestrin::test::TorrentMode::hybrid);
    {
        std::ofstream out(dir / "clip.torrent", std::ios::binary);
        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), lt::create_torrent(*info).generate());
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    // The seeder has to be up before the swarm is configured, because its port is the one peer the
    // resolver is given.
    kestrin::test::SeedProcess seed({.torrent = dir / "clip.torrent", .data = dir / "data"});
    ASSERT_TRUE(seed.running()) << seed.error();

    SwarmConfiguration swarm;
    swarm.loopbackPeers = std::vector<std::int64_t>{seed.port()};
    auto magnet = MagnetLink::parse(QString::fromStdString(lt::make_magnet_uri(*info)));
    ASSERT_TRUE(magnet);

    std::atomic<int> polls{0};
    // Starts at -1 so that a callback that never ran differs from one that reported zero peers.
    // Both values are atomic so that the callback may run on another thread than this one.
    std::atomic<std::int64_t> lastPeers{-1};
    auto running = resolver(swarm);
    auto result = task_harness::start(running.resolve(*magnet, [&](std::int64_t peers) {
        ++polls;
        lastPeers = peers;
    }, Async::Cancellation()));
    ASSERT_TRUE(task_harness::pumpUntil([&] { return result->done; }, 60s));
    ASSERT_TRUE(result->value) << (result->error ? result->error->what() : "no value");

    lt::error_code ec;
    // The resolved bytes must parse as a complete torrent file, not just as a bare info
    // dictionary.
    lt::torrent_info resolved(result->value->constData(), int(result->value->size()), ec);
    ASSERT_FALSE(ec) << ec.message();
    // A hybrid torrent has a v1 and a v2 hash, and this compares both with the seeder's torrent.
    EXPECT_EQ(resolved.info_hashes(), info->info_hashes());
    EXPECT_GE(polls.load(), 1);
    EXPECT_GE(lastPeers.load(), 1);

    expectLaneUse(true);
    EXPECT_EQ(KNMetadataResolver::liveCount(), 0);
    EXPECT_TRUE(laneThreadsBackTo(m_baseline));
}

TEST_F(MetadataResolution, CancellingWithoutSeederStopsEverything) {
    // A port nothing listens on: the resolver keeps polling without peers.
    SwarmConfiguration swarm;
    swarm.loopbackPeers = std::vector<std::int64_t>{1};
    // The hash is well formed, so the link parses and only the lack of peers keeps the resolution
    // from ending.
    auto magnet = MagnetLink::parse("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=none");
    ASSERT_TRUE(magnet);

    std::atomic<int> polls{0};
    Async::Cancellation cancellation;
    auto running = resolver(swarm);
    auto result = task_harness::start(running.resolve(*magnet, [&](std::int64_t peers) {
        EXPECT_EQ(peers, 0);
        ++polls;
    }, cancellation));
    // Three polls show that the resolver goes on after finding nobody. The wait also ends if the
    // task does, so an early end fails at the next line and not by running out of time.
    ASSERT_TRUE(task_harness::pumpUntil([&] { return polls.load() >= 3 || result->done; }));
    ASSERT_FALSE(result->done);
    EXPECT_EQ(KNMetadataResolver::liveCount(), 1);

    cancellation.cancel();
    ASSERT_TRUE(task_harness::finish(result));
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->kind(), KestrinError::Kind::cancelled) << result->error->what();
    EXPECT_FALSE(result->value);

    // The engine resolver was shut down on the lane before the error came out.
    EXPECT_EQ(KNMetadataResolver::liveCount(), 0);
    expectLaneUse(true);
    EXPECT_TRUE(laneThreadsBackTo(m_baseline));
}

TEST_F(MetadataResolution, RefusedMagnetIsAnInvalidArgument) {
    // Links the application's own parser would refuse, handed over directly,
    // still end in a clean error from the engine.
    const char* const links[] = {"magnet:?xt=urn:btih:zz", "magnet:?dn=nothing", "not a magnet"};
    for (const char* link : links) {
        SCOPED_TRACE(link);
        // Each link needs its own log, because expectLaneUse demands exactly one creation.
        m_factory = std::make_shared<RecordingFactory>();
        MagnetLink magnet;
        // The field is set directly, since MagnetLink::parse might not give a link for these
        // texts.
        magnet.uri = QString::fromUtf8(link);
        auto running = resolver(SwarmConfiguration{.loopbackPeers = std::vector<std::int64_t>{}});
        auto result = task_harness::start(running.resolve(magnet, {}, Async::Cancellation()));
        ASSERT_TRUE(task_harness::finish(result));
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->error->kind(), KestrinError::Kind::invalidArgument) << result->error->what();
        // The engine's code is checked at the factory and the error's kind at the façade, so both
        // ends of the translation are covered.
        EXPECT_EQ(m_factory->log->createErrors, std::vector<std::int64_t>{KNTorrentErrorInvalidArgument});
        expectLaneUse(false);
        EXPECT_EQ(KNMetadataResolver::liveCount(), 0);
        EXPECT_TRUE(laneThreadsBackTo(m_baseline));
    }
}

// SetUp registered this thread as the main one, so a direct call must be refused. The magnet is
// well formed, which leaves the thread as the reason, and no engine resolver may remain.
TEST_F(MetadataResolution, FactoryRefusesTheGuiThread) {
    NativeMetadataResolverFactory factory;
    KNError error;
    EXPECT_EQ(factory.create("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567",
                             SwarmConfiguration{}.bridge(), &error),
              nullptr);
    EXPECT_EQ(error.code, KNTorrentErrorWrongExecutor);
    EXPECT_EQ(KNMetadataResolver::liveCount(), 0);
}

}  // namespace
