// The startup buffer of the opening workflow (150 s of media, at most half
// the budget) on a swarm shaped like a real one (tests/support/slow_swarm.h:
// six seeders of four clients behind links of 20 to 200 ms and 8 to 1 MB/s)
// for a 3-minute 720p MP4 whose index is at the end of the file: the real
// TorrentPlayback, with the session recovery model watching the demand as
// the application's does. The buffer ends ready, and no recovery ran: no
// "demand stalled" episode of the model, no recovery level in the engine;
// and no link was ever owed much more than a second of its rate (from the
// engine's event log), so the end of the buffer never waits at the slowest
// link alone; and the links carried at least what the engine downloaded. The time to ready is printed, not judged (bench/startup times starts).

#include "Playback/SessionRecoveryModel.h"
#include "Playback/StartupBuffer.h"
#include "Playback/TorrentPlayback.h"
#include "playback_swarm.h"
#include "support/engine_events.h"
#include "support/slow_swarm.h"
#include "support/time_scale.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using namespace sessiontest;
using kestrin::test::SlowSwarm;
using kestrin::test::SlowSwarmClip;

constexpr std::int64_t kBudget = 536870912; // the smallest budget a user can choose

TEST(SlowSwarmStartup, TheStartupBufferOfAnMp4EndsReadyWithoutARecovery)
{
    app();
    kestrin::test::ScratchDir scratch("slow-swarm-startup");
    const SlowSwarmClip clip = kestrin::test::makeSlowSwarmClip(scratch / "clip");
    ASSERT_TRUE(clip.error.empty()) << clip.error;
    SlowSwarm swarm({.torrent = clip.torrent, .data = clip.data, .work = scratch / "seeders"});
    ASSERT_TRUE(swarm.running()) << swarm.error();

    const std::string torrentBytes = slurp(clip.torrent);
    const QByteArray torrentData(torrentBytes.data(), static_cast<qsizetype>(torrentBytes.size()));
    auto parsed = await(NativeTorrent::parseMetadata(torrentData, NativeWorker::metadata()));
    ASSERT_TRUE(parsed->value.has_value());
    const TorrentContents contents(std::move(*parsed->value), torrentData, std::nullopt);
    ASSERT_EQ(contents.entries.size(), 1u);
    const TorrentEntry& entry = contents.entries.front();

    SwarmConfiguration peers;
    std::vector<std::int64_t> ports;
    for (int port : swarm.linkPorts())
        ports.push_back(port);
    peers.loopbackPeers = ports;
    // The engine's event log: which link owed which blocks, and when.
    const std::filesystem::path eventsFile = scratch / "events.jsonl";
    ::setenv("KESTRIN_STREAMER_EVENTS", eventsFile.c_str(), 1);
    const QString root = QString::fromStdString((scratch / "sessions").string());
    QDir().mkpath(root);
    auto started = await(TorrentPlayback::start(contents, entry, peers, SessionCacheBudget{kBudget},
                                                UploadRateLimit::unlimited, root, {}, {}));
    ASSERT_TRUE(started->value.has_value()) << (started->kestrinError() ? started->kestrinError()->what() : "?");
    const std::shared_ptr<TorrentPlayback> playback = *started->value;

    // The application's recovery model: ticks of 1 s, a stall after 30 s,
    // an automatic recovery after 10 s without progress, on the system clock.
    SessionRecoveryModel recovery(std::make_shared<NoPaths>(), std::make_shared<NoPower>(), 1, 30, 10,
                                  RecoveryPolicy::standard(), Async::Clock::system());
    recovery.begin(playback, [] { return true; }, [] {});

    const auto t0 = std::chrono::steady_clock::now();
    auto buffered = await(StartupBuffer::run(playback, 0, StartupBufferPolicy::opening(), {}, {}), 150s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::uint64_t engineRecoveries = playback->streamer()->recoveriesRun();
    const int demandStalled = recovery.automaticEpisodes();
    recovery.end();

    ASSERT_TRUE(buffered->done) << "the startup buffer did not end in 150 s";
    ASSERT_TRUE(buffered->value.has_value());
    const StartupBufferPlan& plan = buffered->value->plan;
    std::printf("[ startup  ] %.1f s to %s; %lld bytes from %lld (target %lld ms of %lld bytes); "
                "demand-stalled recoveries %d, engine recoveries %llu, recovery attempts %d\n",
                seconds, buffered->value->outcome == StartupBufferOutcome::ready() ? "ready" : "not ready",
                static_cast<long long>(plan.requiredBytes), static_cast<long long>(plan.startOffset),
                static_cast<long long>(plan.targetMs.value_or(-1)), static_cast<long long>(entry.size),
                demandStalled, static_cast<unsigned long long>(engineRecoveries), recovery.attemptsRun());
    EXPECT_EQ(buffered->value->outcome, StartupBufferOutcome::ready());
    ASSERT_TRUE(plan.index);
    EXPECT_EQ(plan.index->container, PlayableTimeIndex::Container::mp4);
    EXPECT_EQ(plan.targetMs, 150000);
    EXPECT_EQ(demandStalled, 0);
    EXPECT_EQ(engineRecoveries, 0u);

    if (buffered->value->hold)
        buffered->value->hold->release();
    const std::int64_t payload = playback->streamer()->status().payloadDownloaded;
    auto stopped = await(playback->stop(), 60s);
    ::unsetenv("KESTRIN_STREAMER_EVENTS");
    EXPECT_TRUE(stopped->value.has_value());
    std::ifstream log(eventsFile);
    const kestrin::test::EngineEvents events = kestrin::test::parseEngineEvents(log);
    EXPECT_FALSE(events.requested.empty()) << "the event log has no \"blockRequested\" events";
    const std::vector<kestrin::test::LinkTraffic> traffic = swarm.stopLinks();
    // Together at least the payload: a seeder reached around its link would
    // make the swarm's shape a fiction.
    std::int64_t carried = 0;
    for (const kestrin::test::LinkTraffic& t : traffic)
        carried += t.down;
    std::printf("[ payload  ] %lld bytes downloaded, %lld carried by the links\n", static_cast<long long>(payload),
                static_cast<long long>(carried));
    EXPECT_GE(carried, payload) << "the links carried less than the engine downloaded";
    for (const kestrin::test::LinkTraffic& t : traffic)
        if (const kestrin::test::SwarmPeer* p = swarm.byLinkPort(t.port)) {
            // The hold sets no deadlines: the queue limit alone decides how
            // much of its range waits at a slow link.
            const int owed = kestrin::test::longestQueue(events, p->linkPort);
            std::printf("[ link     ] %s %lld ms %lld MB/s carried %lld bytes to the engine, owed at most %d blocks "
                        "at once (allowed %d)\n",
                        kestrin::test::clientName(p->client), static_cast<long long>(p->rttMs),
                        static_cast<long long>(p->rate / 1000000), static_cast<long long>(t.down), owed,
                        kestrin::test::queueAllowance(p->rate));
            if (kestrin::test::figuresJudged("the queue of each link")) {
                EXPECT_LE(owed, kestrin::test::queueAllowance(p->rate))
                    << kestrin::test::clientName(p->client) << " " << p->rttMs
                    << " ms: its queue held more than a second of its rate";
            }
        }
}

} // namespace
