// The player adapter on real libVLC: clips made by ffmpeg, served by the
// project's range server, pictures in a VideoSurfaceView on Qt's offscreen
// platform.
#include "player_test_support.h"

#include "Playback/History/PlaybackHistoryTracker.h"
#include "Playback/Player/LibVLCInstance.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/Player/VLCPlayer.h"
#include "Playback/Player/VLCVideoView.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <gtest/gtest.h>

#include <QPalette>

#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>

namespace {

using namespace player_test;

// Real players, with "made" and "close" noted in one journal (on the lane).
class JournalingPlayer final : public EnginePlayer {
public:
    // The journal is borrowed from the factory that makes these players, so the factory has to
    // outlive them. The name is the player's number as text, and it prefixes each entry: the first
    // player writes "0:made", the next "1:made".
    JournalingPlayer(std::unique_ptr<EnginePlayer> inner, std::vector<std::string>* journal, std::string name)
        : m_inner(std::move(inner)), m_journal(journal), m_name(std::move(name))
    {
        m_journal->push_back(m_name + ":made");
    }
    void setVideoTarget(QPointer<VideoSurfaceView> target) override { m_inner->setVideoTarget(target); }
    bool setMedia(const std::string& url, const std::vector<std::string>& options) override
    {
        // Noted before the call is passed on, so an address the engine refuses still leaves its
        // entry. LoadingBAtOnceClosesAFirst compares the whole text, so the wording and the single
        // space after "open" matter.
        m_journal->push_back(m_name + ":open " + url);
        return m_inner->setMedia(url, options);
    }
    void setEventReceiver(EventReceiver receiver) override
    {
        // An empty receiver has to reach the inner player as empty. Wrapped in the lambda below it
        // would look set, and the next event would call through to nothing.
        if (!receiver) {
            m_inner->setEventReceiver(nullptr);
            return;
        }
        // Events are passed on with the wrapper as their player, since the wrapper is what the
        // factory handed out; the inner player's own pointer would be unknown to the receiver. The
        // lambda keeps a bare `this`, which holds because the wrapper owns the inner player.
        m_inner->setEventReceiver([this, receiver](EnginePlayer*, EventKind kind) { receiver(this, kind); });
    }
    void close() override
    {
        // Written before the inner close begins, so the entry marks where the closing starts in
        // the order of events, even if the engine takes a while over it.
        m_journal->push_back(m_name + ":close");
        m_inner->close();
    }
    // From here on the calls go straight through with nothing noted, so the adapter meets the
    // behaviour of the real player. A new entry in the journal would shift the positions that
    // LoadingBAtOnceClosesAFirst reads by index.
    void play() override { m_inner->play(); }
    void pause() override { m_inner->pause(); }
    void setTime(std::int64_t ms) override { m_inner->setTime(ms); }
    EnginePlayerState state() override { return m_inner->state(); }
    bool isPlaying() override { return m_inner->isPlaying(); }
    std::int64_t time() override { return m_inner->time(); }
    std::int64_t duration() override { return m_inner->duration(); }
    bool hasVideoOutput() override { return m_inner->hasVideoOutput(); }
    QSize videoSize() override { return m_inner->videoSize(); }
    std::int64_t picturesShown() override { return m_inner->picturesShown(); }
    std::optional<EngineAudio> audio() override { return m_inner->audio(); }
    void setVolume(std::int32_t volume) override { m_inner->setVolume(volume); }
    void setMuted(bool muted) override { m_inner->setMuted(muted); }
    bool setSubtitleTextScale(std::int64_t scale) override { return m_inner->setSubtitleTextScale(scale); }
    bool setSubtitleMargin(std::int64_t pixels) override { return m_inner->setSubtitleMargin(pixels); }
    std::vector<MediaStreamInfo> streams() override { return m_inner->streams(); }
    std::vector<std::int32_t> audioTrackIDs() override { return m_inner->audioTrackIDs(); }
    std::vector<std::int32_t> subtitleTrackIDs() override { return m_inner->subtitleTrackIDs(); }
    std::int32_t currentAudioTrack() override { return m_inner->currentAudioTrack(); }
    std::int32_t currentSubtitle() override { return m_inner->currentSubtitle(); }
    int videoTrackCount() override { return m_inner->videoTrackCount(); }
    void setAudioTrack(std::int32_t id) override { m_inner->setAudioTrack(id); }
    void setSubtitle(std::int32_t id) override { m_inner->setSubtitle(id); }
    bool addSubtitleSlave(const QUrl& file) override { return m_inner->addSubtitleSlave(file); }

private:
    std::unique_ptr<EnginePlayer> m_inner;
    std::vector<std::string>* m_journal;
    std::string m_name;
};

// Stands in for the real factory in the adapter's dependencies. The fixture shares ownership of
// it, so a test can still read the journal and the count while the adapter uses it.
class JournalingFactory final : public EnginePlayerFactory {
public:
    std::unique_ptr<EnginePlayer> makePlayer() override
    {
        // When the real factory gives no player, null is passed on before the count moves, so a
        // failed attempt takes no number and leaves no entry.
        auto inner = m_real.makePlayer();
        if (!inner)
            return nullptr;
        // The old count becomes the name and is then raised: the first player is "0" and leaves
        // `made` at 1. So `made` is the number of players handed out, and 0 means that none was.
        return std::make_unique<JournalingPlayer>(std::move(inner), &journal, std::to_string(made++));
    }
    // Players write here through a plain pointer to this member, so the factory must not be moved
    // or copied while one of them lives. Tests read it through onLane, which takes a copy on the
    // thread that writes it.
    std::vector<std::string> journal; // lane only
    int made = 0;                     // lane only

private:
    VLCPlayerFactory m_real;
};

// The clips are made once for the suite, since encoding them is slow, while the adapter, its view
// and the journaling factory are new for each test. A test that changes a shared clip would
// therefore change it for the tests after it.
class PlayerAdapterVLC : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        useTestInstance();
        scratch = new ScratchDirectory();
        const auto dir = scratch->path();
        ASSERT_TRUE(makeClip(dir / "clip.mp4", "testsrc=size=320x240:rate=25", 12));
        // Black throughout, so bright pixels on the surface can be put down to subtitle text.
        // brightest() and lowestText() rest on this.
        ASSERT_TRUE(makeClip(dir / "black.mkv", "color=black:size=480x270:rate=25", 20));
        // Video only, its index at the end: the program's test clip.
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=480x270:rate=25 -t 20 -c:v libx264 -preset ultrafast "
                           "-pix_fmt yuv420p '" + (dir / "whole.mp4").string() + "'"));
        ASSERT_TRUE(makeTone(dir / "audio.m4a", 20));
        // Video only, no index: read from the front, as a stream arrives.
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=480x270:rate=25 -t 20 -c:v libx264 -preset ultrafast -g 25 "
                           "-pix_fmt yuv420p -f mpegts '" + (dir / "stream.ts").string() + "'"));
        // Three seconds at 10 frames a second give 30 frames, far more than the single index entry
        // that damageIndex leaves.
        ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=160x120:rate=10 -t 3 -c:v mjpeg -f avi '" +
                           (dir / "damaged.avi").string() + "'"));
        damageIndex(dir / "damaged.avi");
        // One cue a second, so a size change shows at the next one.
        std::ofstream subtitles(dir / "black subs #1.srt");
        // Nineteen cues, numbered from 1 but starting at second 0: i = 3 writes cue 4, shown from
        // 00:00:03,000 to 00:00:03,950. The 50 ms gap between cues is why the measuring helpers
        // look over a span and not at one picture. The file name holds a space and a '#', so the
        // tests must build its address with fromLocalFile; parsed as plain address text, the '#'
        // would begin a fragment.
        for (int i = 0; i < 19; ++i) {
            char line[128];
            std::snprintf(line, sizeof line, "%d\n00:00:%02d,000 --> 00:00:%02d,950\nKestrin subtitle line\n\n", i + 1,
                          i, i);
            subtitles << line;
        }
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    // Cuts the idx1 chunk down to one entry: the index covers too few frames.
    static void damageIndex(const std::filesystem::path& path)
    {
        // Opened for reading and writing together, which keeps the contents; output mode alone
        // would empty the file. The iterators below read from the stream's buffer directly and so
        // leave no end-of-file state on the stream that would make the later seek fail.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Searched from the back because the index chunk follows the frame data, and the same four
        // bytes could turn up by chance inside a compressed frame.
        const std::size_t at = bytes.rfind("idx1");
        ASSERT_NE(at, std::string::npos);
        // An idx1 entry is 16 bytes long: a chunk id, flags, an offset and a size of four bytes
        // each. A chunk size of 16 thus declares one entry, while the bytes of the others stay in
        // the file.
        const std::uint32_t size = 16;
        // Steps over the four-letter chunk name to its size field: with "idx1" at byte 1000, bytes
        // 1004 to 1007 are replaced. The file keeps its length, so other offsets in it stay right.
        file.seekp(std::streamoff(at + 4));
        file.write(reinterpret_cast<const char*>(&size), 4);
    }

    void SetUp() override
    {
        // Begins with the program's own dependencies and swaps the player factory alone, so the
        // rest of the adapter runs as it does in the program.
        PlayerAdapter::Dependencies dependencies = PlayerAdapter::applicationDependencies();
        factory = std::make_shared<JournalingFactory>();
        dependencies.players = factory;
        adapter = std::make_unique<PlayerAdapter>(dependencies);
        adapter->setKeepsSilent(true);
        view = std::make_unique<VLCVideoView>(adapter.get());
        view->resize(480, 270);
        view->show();
    }
    void TearDown() override
    {
        // Stopping is asynchronous and needs the event loop, so it is pumped until done before
        // anything is destroyed. The view goes before the adapter because it was built on the
        // adapter's pointer. The empty job then waits for work still queued on the lane. The
        // servers are members and go after this method, so the addresses stay served until the
        // player has stopped.
        auto done = adapter->stop();
        pumpUntil([&] { return done->isDone(); });
        view.reset();
        adapter.reset();
        onLane(PlayerLane::shared(), [] {});
    }

    std::string serve(const std::string& file)
    {
        // Servers are collected and not replaced, so a test can serve two clips at once and the
        // first address keeps working. The check is an EXPECT because googletest's ASSERT cannot
        // be used in a function that returns a value.
        servers.push_back(std::make_unique<ServedFile>(scratch->path() / file));
        EXPECT_TRUE(servers.back()->ok());
        return servers.back()->url();
    }

    // Reads the session afresh on each check while the event loop runs, and returns false when the
    // bound passes. The condition sees the current state and not each published one, so a state
    // that comes and goes between two checks can be missed.
    bool waitFor(const std::function<bool(const PlaybackSnapshot&)>& condition, std::chrono::milliseconds bound = 20s)
    {
        return pumpUntil([&] { return condition(adapter->session()); }, bound);
    }

    // The largest lit share of the surface over `span`.
    double brightest(std::chrono::milliseconds span)
    {
        // Keeps the largest share and no average, because a picture grabbed in the gap between two
        // cues is dark. Grabbing takes time too, so a 2500 ms span gives at most about 25
        // pictures.
        double best = 0;
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            pumpFor(100ms);
            best = std::max(best, litShare(view->surface()->grab().toImage(), 100));
        }
        return best;
    }

    void saveShot(const QString& name)
    {
        // The result of saving is ignored: the pictures are there for people to look at, and one
        // that cannot be written fails no test.
        view->surface()->grab().toImage().save(
            QString::fromStdString((screenshotDirectory() / name.toStdString()).string()));
    }

    static ScratchDirectory* scratch;
    std::shared_ptr<JournalingFactory> factory;
    std::unique_ptr<PlayerAdapter> adapter;
    std::unique_ptr<VLCVideoView> view;
    std::vector<std::unique_ptr<ServedFile>> servers;
};

ScratchDirectory* PlayerAdapterVLC::scratch = nullptr;

TEST_F(PlayerAdapterVLC, MP4PlaysRendersSeeksAndDescribesItsAudio)
{
    adapter->load(QUrl(QString::fromStdString(serve("clip.mp4"))));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.hasRenderedFirstFrame; }));
    EXPECT_EQ(adapter->session().state, SessionState::playing);
    EXPECT_EQ(adapter->aviIndexState(), AVIIndexState::of(AVIIndexState::Case::notAVI));
    EXPECT_TRUE(adapter->stateHistory().contains("playing"));
    // The adapter's first-frame flag and the surface's own count are separate, so the test also
    // waits until the surface has presented pictures before it grabs one.
    ASSERT_TRUE(pumpUntil([&] { return view->surface()->presentedFrames() > 2; }));
    pumpFor(100ms);
    EXPECT_GT(litShare(view->surface()->grab().toImage()), 0.5);
    saveShot("player-adapter-mp4.png");

    // Track details can arrive after the first picture, so they are waited for and not read at
    // once.
    ASSERT_TRUE(pumpUntil([&] { return !adapter->tracks().audio.empty(); }));
    EXPECT_TRUE(adapter->tracks().audio[0].detail.contains("AAC")) << adapter->tracks().audio[0].detail.toStdString();

    // One seek forward and one back within the 12-second clip. The landing may be 1000 ms early or
    // 1500 ms late: a target of 8000 accepts 7000 to 9500.
    for (std::int64_t target : {8000, 3000}) {
        adapter->seekTo(target);
        // Checked with no pumping in between: seekTo itself must put the session into seeking.
        // That also makes the wait below meaningful, as it would otherwise pass at once on the
        // state from before the seek.
        EXPECT_EQ(adapter->session().state, SessionState::seeking);
        ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return !s.isSeeking; })) << target;
        EXPECT_GE(adapter->session().position, target - 1000) << target;
        EXPECT_LE(adapter->session().position, target + 1500) << target;
        EXPECT_EQ(adapter->session().failure, std::nullopt);
    }
    EXPECT_TRUE(adapter->hasVideoOutput());
    EXPECT_EQ(adapter->videoSize(), QSize(320, 240));

    // A second video view takes the pictures over; the first gets no more.
    VLCVideoView second(adapter.get());
    second.resize(320, 240);
    // Counted after the second view exists. One more picture is allowed on the first surface, for
    // one already on its way when the second view took over.
    const int firstFrames = view->surface()->presentedFrames();
    ASSERT_TRUE(pumpUntil([&] { return second.surface()->presentedFrames() > 2; }));
    pumpFor(200ms);
    EXPECT_LE(view->surface()->presentedFrames(), firstFrames + 1);
    EXPECT_EQ(second.surface()->focusPolicy(), Qt::NoFocus);
}

// Over HTTP, libVLC's time stops about three quarters into a clip once its
// demuxer has read the whole input, while the pictures go on to the end. A
// clip played through must show no stall, move its position to the end and
// end as watched, not stopped where libVLC's time stopped.
TEST_F(PlayerAdapterVLC, ClipPlayedToItsEndMovesOnWithoutRebuffering)
{
    adapter->load(QUrl(QString::fromStdString(serve("whole.mp4"))));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.hasRenderedFirstFrame; }));

    // The history sees every published snapshot, as the program's recorder does.
    const auto start = std::chrono::steady_clock::now();
    auto secondsSinceStart = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    PlaybackHistoryTracker history(0);
    std::vector<PlaybackHistoryTracker::Action> actions;
    bool everRebuffering = false;
    // The slot runs on each published change, so it also catches a short rebuffering that the
    // polling below could miss. Its captures are locals of this test.
    const QMetaObject::Connection watch = QObject::connect(adapter.get(), &PlayerAdapter::sessionChanged, [&] {
        const PlaybackSnapshot& s = adapter->session();
        everRebuffering = everRebuffering || s.isRebuffering;
        for (const auto& action : history.observe(s, secondsSinceStart()))
            actions.push_back(action);
    });

    std::int64_t lastPosition = -1;
    auto lastMove = std::chrono::steady_clock::now();
    std::chrono::milliseconds longestStill{0};
    std::int64_t positionBeforeEnd = 0;
    const bool ended = pumpUntil(
        [&] {
            const PlaybackSnapshot& s = adapter->session();
            if (s.state == SessionState::ended)
                return true;
            const auto now = std::chrono::steady_clock::now();
            // The first pass differs from the starting value of -1 and so starts the clock. After
            // that an unchanged position adds up from its last move, but counts as standing still
            // only while playback is wanted.
            if (s.position != lastPosition) {
                lastPosition = s.position;
                lastMove = now;
            } else if (s.wantsPlay) {
                longestStill = std::max(longestStill,
                                        std::chrono::duration_cast<std::chrono::milliseconds>(now - lastMove));
            }
            // Taken from the last check before the end, because the ended state returns earlier in
            // this function. The test thus sees how far the position really moved and not a value
            // the end itself may have set.
            positionBeforeEnd = s.position;
            return false;
        },
        60s);
    // Cut before the assertions, since a failed ASSERT leaves the test at once, and the adapter
    // lives on until TearDown while the slot's captured locals do not.
    QObject::disconnect(watch);
    ASSERT_TRUE(ended) << "stopped at " << adapter->session().position;
    const PlaybackSnapshot& end = adapter->session();
    EXPECT_FALSE(everRebuffering);
    EXPECT_EQ(end.rebufferEpisodes, 0);
    EXPECT_EQ(end.failure, std::nullopt);
    EXPECT_LT(longestStill, 1500ms) << "the position stood still while playback was wanted";
    EXPECT_GE(positionBeforeEnd, 18500) << "of 20000 ms";
    EXPECT_LE(end.position, 20000);
    ASSERT_FALSE(actions.empty());
    // The last action decides what the history keeps. A checkpoint in this place would mean a film
    // watched to its end is stored as one stopped partway.
    EXPECT_EQ(actions.back().kind(), PlaybackHistoryTracker::Action::Kind::completed)
        << "the history keeps " << actions.back().positionMs() << " ms";
}

// A pause and a play where libVLC's time has stopped (the clip's last
// quarter over HTTP) keep the time the pictures carried: a resume is no
// restart.
TEST_F(PlayerAdapterVLC, PauseAndPlayNearTheEndKeepTheTime)
{
    adapter->load(QUrl(QString::fromStdString(serve("whole.mp4"))));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.hasRenderedFirstFrame; }));
    // Three quarters of the 20-second clip is 15000 ms, so at 17000 the time is already being
    // carried by the shown pictures and no longer by libVLC's own clock.
    ASSERT_TRUE(pumpUntil([&] { return adapter->timeMilliseconds() >= 17000; }, 30s))
        << "time " << adapter->timeMilliseconds();
    adapter->togglePlayPause();
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.state == SessionState::paused; }, 5s));
    pumpFor(500ms);
    const std::int64_t paused = adapter->timeMilliseconds();
    adapter->togglePlayPause();
    std::int64_t lowest = paused;
    // Its result is not checked here because the last expectation tests the ended state. Less than
    // three seconds of film are left, so ten seconds are ample.
    pumpUntil(
        [&] {
            lowest = std::min<std::int64_t>(lowest, adapter->timeMilliseconds());
            return adapter->session().state == SessionState::ended;
        },
        10s);
    // The lowest time seen from the resume to the end is compared, with 100 ms of slack: paused at
    // 17200, it may not fall below 17100. A return to libVLC's stopped time would show as a drop
    // of about two seconds.
    EXPECT_GE(lowest, paused - 100) << "paused at " << paused;
    EXPECT_EQ(adapter->session().state, SessionState::ended);
}

// libVLC applies a seek on its own thread, later; a time report read before
// then still carries the old position. With reports read as fast as the lane
// allows, every seek back from 40 s to 5 s must show the new position within
// a second, end the machine's seeking and reach the history.
TEST_F(PlayerAdapterVLC, SeekBackShowsTheNewPositionWhileReportsAreReadAtFullSpeed)
{
    // A keyframe every 25 pictures at 25 a second means one for each second of film, so a seek
    // finds a starting point close to its target. At 48 seconds the clip still has film left after
    // 40000 ms.
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -t 48 -c:v libx264 -preset ultrafast -g 25 "
                       "-pix_fmt yuv420p '" + (scratch->path() / "long.mp4").string() + "'"));
    adapter->load(QUrl(QString::fromStdString(serve("long.mp4"))));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.hasRenderedFirstFrame; }));

    // Snapshots read on the lane back to back, between the player's own jobs.
    auto reading = std::make_shared<std::atomic<bool>>(true);
    auto reads = std::make_shared<std::atomic<int>>(0);
    std::function<void()> read;
    // The job puts itself back at the end of the lane's queue, which lets the player's own jobs
    // run in between. The flag and the counter are shared pointers held by each copy, but the
    // function is captured by reference, so it must exist as long as a running job may submit it
    // again.
    read = [engine = adapter->engine(), reading, reads, &read] {
        if (!reading->load())
            return;
        engine->readSnapshot();
        ++*reads;
        PlayerLane::shared().submit(read);
    };
    PlayerLane::shared().submit(read);
    struct StopReading {
        std::shared_ptr<std::atomic<bool>> reading;
        ~StopReading()
        {
            // Runs on an early return from a failed ASSERT too. Clearing the flag stops new
            // rounds, and the empty job waits for a round already running, which could still touch
            // `read`. A copy queued behind it finds the flag cleared and returns first. This
            // object is declared after `read`, so it is destroyed before it.
            reading->store(false);
            onLane(PlayerLane::shared(), [] {});
        }
    } stopReading{reading};

    const auto start = std::chrono::steady_clock::now();
    auto secondsSinceStart = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    PlaybackHistoryTracker history(0);
    std::optional<std::int64_t> settledAt;
    const QMetaObject::Connection watch = QObject::connect(adapter.get(), &PlayerAdapter::sessionChanged, [&] {
        // Checkpoints with other reasons are passed over. A later settled seek replaces the
        // earlier one, so the value belongs to the newest.
        for (const auto& action : history.observe(adapter->session(), secondsSinceStart()))
            if (action.isCheckpoint() && action.reason() == PlaybackHistoryTracker::Reason::settledSeek)
                settledAt = action.positionMs();
    });

    // The history stores seeks once a second has been watched.
    ASSERT_TRUE(pumpUntil([&] { return history.hasPlayed; }, 10s));

    // Asks for both the time and the end of seeking. A target of 5000 accepts 3000 to 7000, and
    // the old position of 40000 is far outside that, so a stale report cannot pass for a landing.
    auto near = [&](std::int64_t target) {
        return std::abs(adapter->timeMilliseconds() - target) <= 2000 && !adapter->session().isSeeking;
    };
    std::vector<long> landings;
    // Whether an old report slips in behind a seek is a matter of timing, so one good landing
    // proves little; the seek is repeated ten times.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        adapter->seekTo(40000);
        ASSERT_TRUE(pumpUntil([&] { return near(40000); }, 10s)) << "time " << adapter->timeMilliseconds();
        pumpFor(300ms); // libVLC reports the old position for a while

        // Cleared after the forward seek has landed, so a checkpoint already recorded near 40000
        // is not taken for the one the seek back must produce.
        settledAt.reset();
        const int readsBefore = reads->load();
        const auto asked = std::chrono::steady_clock::now();
        adapter->seekTo(5000);
        const bool landed = pumpUntil([&] { return near(5000); }, 1s);
        landings.push_back(long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - asked).count()));
        EXPECT_TRUE(landed) << "time " << adapter->timeMilliseconds() << ", position " << adapter->session().position
                            << ", seeking " << adapter->session().isSeeking;
        // Until a second after the seek the time stays there: no old position
        // reported late takes it back.
        std::int64_t highest = adapter->timeMilliseconds();
        // The bound of 2 s is a backstop: the condition turns true by itself one second after the
        // seek was asked for. What matters is the highest time seen on the way.
        pumpUntil(
            [&] {
                highest = std::max<std::int64_t>(highest, adapter->timeMilliseconds());
                return std::chrono::steady_clock::now() - asked >= 1s;
            },
            2s);
        EXPECT_LE(highest, 7000) << "the time went back to the old position";
        EXPECT_TRUE(near(5000)) << "time " << adapter->timeMilliseconds();
        EXPECT_NE(adapter->session().state, SessionState::seeking);
        // Guards the test itself: with few snapshots read during the round, nothing would have
        // pressed on the seek and a good landing would mean nothing.
        EXPECT_GT(reads->load() - readsBefore, 10) << "the lane read few reports";
        pumpUntil([&] { return settledAt.has_value(); }, 1s);
        ASSERT_TRUE(settledAt.has_value()) << "the history recorded no settled seek";
        EXPECT_LE(std::abs(*settledAt - 5000), 2000) << "the history keeps " << *settledAt;
        // The EXPECT checks above let the round go on, so the loop is left here after a failed
        // one, and the figures are still printed.
        if (HasFailure())
            break;
    }
    QObject::disconnect(watch);
    std::string figures;
    for (long ms : landings)
        figures += " " + std::to_string(ms);
    std::cout << "[ figures  ] seek back landed after (ms):" << figures << ", reads " << reads->load() << "\n";
}

// A source whose bytes from `from` on wait until released, as a torrent's
// missing pieces do.
class WithheldSource final : public RangeByteSource, public std::enable_shared_from_this<WithheldSource> {
public:
    WithheldSource(std::shared_ptr<RangeByteSource> inner, std::int64_t from) : m_inner(std::move(inner)), m_from(from) {}

    std::int64_t length() const override { return m_inner->length(); }
    std::shared_ptr<RangeReadCancellable> read(std::int64_t offset, std::int64_t length,
                                               RangeReadCompletion completion) override
    {
        {
            // The check and the parking happen under one lock, so release() cannot fall between
            // them and leave a read parked for good.
            std::lock_guard guard(m_mutex);
            // A read reaching past `from` waits whole: a short read would end
            // the response.
            if (!m_released && offset + length > m_from) {
                // With `from` at 1000, a read of 100 bytes at 900 ends exactly there and passes,
                // while one at 950 would reach 1050 and waits. The null return means a parked read
                // has no handle to cancel it by.
                ++m_waiting;
                m_parked.push_back([this, offset, length, completion = std::move(completion)]() mutable {
                    m_inner->read(offset, length, std::move(completion));
                });
                return nullptr;
            }
        }
        // Passed on outside the lock. If the inner source completes at once and the completion
        // asks for more, read() is entered again, and this mutex cannot be locked twice by one
        // thread.
        return m_inner->read(offset, length, std::move(completion));
    }
    // shared_from_this needs the source to be owned by a shared_ptr already, so it has to be
    // created with make_shared, as the stall test does.
    std::shared_ptr<RangeByteReader> openReader() override { return std::make_shared<SourceReader>(shared_from_this()); }

    // Counts the reads that were ever parked and does not go down on release, so it tells whether
    // the player reached the withheld part, not how many reads are waiting now.
    int waitingReads() const
    {
        std::lock_guard guard(m_mutex);
        return m_waiting;
    }
    void release()
    {
        // The parked reads are swapped out under the lock and started after it, in the order they
        // came, on the caller's thread; a completion that reads again would otherwise lock up on
        // the mutex. The flag stays set, so later reads go straight through and a second release()
        // finds nothing.
        std::vector<std::function<void()>> parked;
        {
            std::lock_guard guard(m_mutex);
            m_released = true;
            parked.swap(m_parked);
        }
        for (auto& read : parked)
            read();
    }

private:
    const std::shared_ptr<RangeByteSource> m_inner;
    const std::int64_t m_from;
    mutable std::mutex m_mutex;
    bool m_released = false;
    int m_waiting = 0;
    std::vector<std::function<void()>> m_parked;
};

// A real stall: the bytes past the middle of the clip do not come for a
// while. The pictures stop with them, so the player shows rebuffering
// (the clock carried by shown pictures must not hide it), and playback goes
// on to the end once they come.
TEST_F(PlayerAdapterVLC, BytesThatStopComingShowAsRebufferingUntilTheyCome)
{
    std::error_code error;
    auto file = FileRangeSource::open((scratch->path() / "stream.ts").string(), error);
    ASSERT_TRUE(file) << error.message();
    // Half of the bytes is about 10 of the 20 seconds, as the test picture is much the same
    // throughout. The stall may show anywhere between 2000 and 14000 ms, which leaves room for
    // uneven bitrate and buffering.
    auto withheld = std::make_shared<WithheldSource>(file, file->length() / 2);
    auto server = RangeServer::create(withheld, RangeServer::Configuration{});
    server->start();
    adapter->load(QUrl(QString::fromStdString(server->url())));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.hasRenderedFirstFrame; }));

    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.isRebuffering; }, 30s))
        << "no rebuffering shown; position " << adapter->session().position << ", reads waiting "
        << withheld->waitingReads();
    const std::int64_t stalledAt = adapter->session().position;
    EXPECT_GT(withheld->waitingReads(), 0);
    EXPECT_GT(stalledAt, 2000);
    EXPECT_LT(stalledAt, 14000) << "of 20000 ms, the bytes stop halfway";
    // Standing still while the bytes are missing.
    pumpFor(2s);
    // Checked again after two seconds to tell a lasting stall from a flicker. The position may
    // still gain 1500 ms, for pictures that were already buffered.
    EXPECT_TRUE(adapter->session().isRebuffering);
    EXPECT_LE(adapter->session().position, stalledAt + 1500);

    withheld->release();
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return !s.isRebuffering; }, 20s));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.state == SessionState::ended; }, 40s))
        << "stopped at " << adapter->session().position;
    EXPECT_GE(adapter->session().rebufferEpisodes, 1);
    EXPECT_EQ(adapter->session().failure, std::nullopt);
    server->stop();
}

TEST_F(PlayerAdapterVLC, SubtitleFileAttachesUnselectedAndItsSizeShows)
{
    adapter->setSubtitleSize(SubtitleSize::compact);
    adapter->load(QUrl(QString::fromStdString(serve("black.mkv"))));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.hasRenderedFirstFrame; }));
    // The selection from before the file is attached, compared afterwards to show that attaching
    // alone does not change it.
    const std::int32_t before = adapter->tracks().currentSubtitle;

    std::optional<std::int32_t> id;
    bool done = false;
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
    // its parameters in its own frame but not the lambda's captures. The two pointers lead to
    // locals of the test, which must stay until `finished` is set.
    auto attach = [](PlayerAdapter* adapter, QUrl url, std::optional<std::int32_t>* out, bool* finished) -> QCoro::Task<void> {
        *out = co_await adapter->attachSubtitleFile(url, "Black subs", "File");
        *finished = true;
    };
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The end shows through `done`, which is set after the id is written.
    attach(adapter.get(), QUrl::fromLocalFile(QString::fromStdString((scratch->path() / "black subs #1.srt").string())),
           &id, &done);
    ASSERT_TRUE(pumpUntil([&] { return done; }, 10s));
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(pumpUntil([&] { return !adapter->tracks().externalSubtitleIDs.empty(); }, 5s));
    EXPECT_EQ(adapter->tracks().externalSubtitleIDs.front(), *id);
    EXPECT_EQ(adapter->tracks().subtitles.back().title, "Black subs");
    EXPECT_EQ(adapter->tracks().currentSubtitle, before);
    // 1200 ms is longer than the one-second rhythm of the cues, so a subtitle selected by mistake
    // would have to show up in it.
    EXPECT_LT(brightest(1200ms), 0.00001) << "an unselected subtitle shows nothing";

    adapter->selectSubtitle(*id);
    // The first measure also proves that text is there at all; without it the comparison with the
    // large size could pass on two nearly dark pictures.
    const double compact = brightest(2500ms);
    EXPECT_GT(compact, 0.0001) << "no subtitle text appeared";
    saveShot("player-adapter-subtitle-compact.png");
    adapter->setSubtitleSize(SubtitleSize::large);
    pumpFor(1200ms); // a size change shows from the next cue
    const double large = brightest(2500ms);
    saveShot("player-adapter-subtitle-large.png");
    EXPECT_GT(large, compact * 1.3) << "compact " << compact << ", large " << large;
}

// The lowest row of the surface with subtitle text (bright pixels on the
// black clip), as a share of its height; -1 with none. The lowest seen over
// `span`, since a cue may be between lines when a picture is taken.
double lowestText(VLCVideoView& view, std::chrono::milliseconds span)
{
    double lowest = -1;
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        pumpFor(100ms);
        const QImage image = view.surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Scanned from the bottom up, so the first lit row is the lowest and ends the search for
        // this picture. Rows count downwards, so the larger share is the lower one: row 216 of 270
        // gives 0.8.
        for (int y = image.height() - 1; y >= 0; --y) {
            // The conversion to Format_RGB32 above is what allows this cast: each pixel is then
            // one 32-bit QRgb, whatever format the grab came in.
            const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            bool lit = false;
            for (int x = 0; x < image.width() && !lit; ++x)
                lit = qRed(line[x]) > 100 || qGreen(line[x]) > 100 || qBlue(line[x]) > 100;
            if (lit) {
                lowest = std::max(lowest, double(y) / image.height());
                break;
            }
        }
    }
    return lowest;
}

// The lift moves the text of the running subtitle up by its share of the
// picture at once, and back down when it returns to 0; a player made later
// starts with it.
TEST_F(PlayerAdapterVLC, SubtitleLiftRaisesTheTextOffThePictureBottom)
{
    adapter->load(QUrl(QString::fromStdString(serve("black.mkv"))));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.hasRenderedFirstFrame; }));
    std::optional<std::int32_t> id;
    bool done = false;
    auto attach = [](PlayerAdapter* adapter, QUrl url, std::optional<std::int32_t>* out, bool* finished) -> QCoro::Task<void> {
        *out = co_await adapter->attachSubtitleFile(url, "Black subs", "File");
        *finished = true;
    };
    attach(adapter.get(), QUrl::fromLocalFile(QString::fromStdString((scratch->path() / "black subs #1.srt").string())),
           &id, &done);
    ASSERT_TRUE(pumpUntil([&] { return done; }, 10s));
    ASSERT_TRUE(id.has_value());
    adapter->selectSubtitle(*id);

    // The resting place of the text is measured and not assumed; the later checks compare with it.
    const double atBottom = lowestText(*view, 2500ms);
    ASSERT_GT(atBottom, 0) << "no subtitle text appeared";
    EXPECT_GT(atBottom, 0.8) << "the text starts near the picture's bottom";
    adapter->setSubtitleLift(0.4);
    pumpFor(300ms);
    const double lifted = lowestText(*view, 2500ms);
    saveShot("player-adapter-subtitle-lifted.png");
    EXPECT_GT(lifted, 0) << "the lifted text vanished";
    // The lift is 0.4 of the picture but a rise of 0.3 is enough, which leaves room for how the
    // text is laid out. Text resting at 0.9 must end up above 0.6.
    EXPECT_LT(lifted, atBottom - 0.3) << "bottom " << atBottom << ", lifted " << lifted;
    adapter->setSubtitleLift(0);
    pumpFor(300ms);
    EXPECT_NEAR(lowestText(*view, 2500ms), atBottom, 0.05) << "the text went back down";

    // The next player takes the lift from its first picture on.
    adapter->setSubtitleLift(0.4);
    adapter->load(QUrl(QString::fromStdString(serve("black.mkv"))));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.hasRenderedFirstFrame; }));
    // Without this reset the wait below would return at once on the first attachment's result, and
    // the old player's subtitle id would be selected on the new one.
    done = false;
    attach(adapter.get(), QUrl::fromLocalFile(QString::fromStdString((scratch->path() / "black subs #1.srt").string())),
           &id, &done);
    ASSERT_TRUE(pumpUntil([&] { return done; }, 10s));
    ASSERT_TRUE(id.has_value());
    adapter->selectSubtitle(*id);
    const double next = lowestText(*view, 2500ms);
    EXPECT_GT(next, 0);
    EXPECT_LT(next, atBottom - 0.3) << "the next player's text sat at " << next;
}

TEST_F(PlayerAdapterVLC, DamagedAVIIndexFailsBeforeAnyPlayerIsMade)
{
    adapter->load(QUrl(QString::fromStdString(serve("damaged.avi"))));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.failure.has_value(); }));
    EXPECT_EQ(adapter->session().failure, PlaybackFailure::damagedIndex());
    ASSERT_TRUE(adapter->aviIndexState().has_value());
    // The count is read on the lane because the factory changes it there. Zero shows that the
    // index check stopped the load before a player was asked for.
    EXPECT_EQ(onLane(PlayerLane::shared(), [&] { return factory->made; }), 0);
}

TEST_F(PlayerAdapterVLC, AudioOnlyIsUnsupportedAfterTwoSecondsOfMediaTime)
{
    adapter->load(QUrl(QString::fromStdString(serve("audio.m4a"))));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.failure.has_value(); }, 15s))
        << "time " << adapter->timeMilliseconds() << ", started " << adapter->machine().hasStarted << ", states "
        << adapter->stateHistory().join(' ').toStdString() << ", state " << int(adapter->session().state);
    EXPECT_EQ(adapter->session().failure, PlaybackFailure::unsupported());
    // The media time at the failure shows that the adapter waited for a picture first and did not
    // give up as soon as the sound began.
    EXPECT_GE(adapter->timeMilliseconds(), 2000);
    EXPECT_FALSE(adapter->hasVideoOutput());
}

TEST_F(PlayerAdapterVLC, LoadingBAtOnceClosesAFirst)
{
    const std::string a = serve("clip.mp4");
    const std::string b = serve("black.mkv");
    // The index check runs ahead of making a player. With it off, the first load goes on to its
    // player without that wait, which gives the second load something to close.
    adapter->setChecksAVIIndex(false);
    adapter->load(QUrl(QString::fromStdString(a)));
    adapter->load(QUrl(QString::fromStdString(b)));
    ASSERT_TRUE(waitFor([](const PlaybackSnapshot& s) { return s.hasRenderedFirstFrame; }));
    EXPECT_EQ(adapter->currentURL(), QUrl(QString::fromStdString(b)));
    // The journal is copied on the lane, so the comparisons below work on a fixed list while the
    // second player may still be adding entries.
    const auto journal = onLane(PlayerLane::shared(), [&] { return factory->journal; });
    // An ASSERT, because the entries below are read by index. More than four may be there, as the
    // second player notes its own opening as well.
    ASSERT_GE(journal.size(), 4u);
    EXPECT_EQ(journal[0], "0:made");
    EXPECT_EQ(journal[1], "0:open " + a);
    // This place in the order is the point of the test: the first player is closed before the
    // second is made, so the two are not open side by side.
    EXPECT_EQ(journal[2], "0:close");
    EXPECT_EQ(journal[3], "1:made");
}

} // namespace
