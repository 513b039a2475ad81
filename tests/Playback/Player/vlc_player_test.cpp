// The libVLC player of the layer on real clips served by the range server.
#include "player_test_support.h"

#include "Playback/Player/LibVLCInstance.h"
#include "Playback/Player/VLCPlayer.h"
#include "Playback/Player/VideoFrameBuffer.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

namespace {

using namespace player_test;

// The clips are made once for the suite, while each test gets its own server, player and event
// record. The player is made, used and closed on the shared player lane. The test thread waits by
// pumping and learns of progress only through states and timeEvents, which the lane fills.
class VLCPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        useTestInstance();
        scratch = new ScratchDirectory();
        ASSERT_TRUE(makeClip(scratch->path() / "clip.mp4", "testsrc=size=320x240:rate=25", 4));
        ASSERT_TRUE(makeTone(scratch->path() / "audio.m4a", 20));
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    // The player is null when play() gave up before making one. Closing and releasing it on the
    // lane, before the fixture goes, matters because its event receiver holds this fixture's
    // address.
    void TearDown() override
    {
        if (player)
            onLane(PlayerLane::shared(), [this] {
                player->close();
                player.reset();
            });
    }

    // Makes a player for `file` served over HTTP and starts it.
    void play(const std::string& file, VideoSurfaceView* surface)
    {
        // Kept in a member because the player goes on reading from the server after play()
        // returns.
        served = std::make_unique<ServedFile>(scratch->path() / file);
        ASSERT_TRUE(served->ok());
        const std::string url = served->url();
        // One lane job does the whole set-up, so the video target and the event receiver are in
        // place before play() can cause an event. Failures come back as a bool because ASSERT
        // macros only work in functions that return void.
        const bool opened = onLane(PlayerLane::shared(), [&] {
            player = VLCPlayer::create(LibVLCInstance::shared(), PlayerLane::shared());
            if (!player)
                return false;
            player->setVideoTarget(surface);
            if (!player->setMedia(url, {":avi-index=2"}))
                return false;
            player->setEventReceiver([this](EnginePlayer* reporter, EnginePlayer::EventKind kind) {
                EXPECT_TRUE(PlayerLane::shared().isCurrent());
                EXPECT_EQ(reporter, player.get());
                // Time events are only counted. Recording the state for them would put runs of
                // equal states in the list and break the check for repeats.
                if (kind == EnginePlayer::EventKind::time) {
                    ++timeEvents;
                    return;
                }
                // The lane appends here while the test thread searches the list.
                std::lock_guard guard(mutex);
                states.push_back(player->state());
            });
            player->play();
            return true;
        });
        ASSERT_TRUE(opened);
    }

    // Searches the whole history rather than the current state, so a state that came and went
    // between two polls is still found.
    bool sawState(EnginePlayerState state)
    {
        std::lock_guard guard(mutex);
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    static ScratchDirectory* scratch;
    std::unique_ptr<ServedFile> served;
    std::unique_ptr<VLCPlayer> player;
    std::mutex mutex;
    std::vector<EnginePlayerState> states;
    std::atomic<int> timeEvents{0};
};

ScratchDirectory* VLCPlayerTest::scratch = nullptr;

TEST_F(VLCPlayerTest, PlaysMP4IntoTheSurfaceAndDescribesItsStreams)
{
    VideoSurfaceView surface;
    surface.resize(320, 240);
    play("clip.mp4", &surface);
    ASSERT_TRUE(pumpUntil([&] { return sawState(EnginePlayerState::playing) && timeEvents > 2; }));
    ASSERT_TRUE(pumpUntil([&] { return surface.presentedFrames() > 0; }));
    pumpFor(100ms);
    const QImage shot = surface.grab().toImage();
    EXPECT_GT(litShare(shot), 0.5);
    shot.save(QString::fromStdString((screenshotDirectory() / "player-vlc-surface-mp4.png").string()));

    struct Facts {
        bool vout;
        QSize size;
        std::vector<MediaStreamInfo> streams;
        std::vector<std::int32_t> audio;
        int videoTracks;
        std::optional<EngineAudio> audioState;
    };
    // Reading everything in one lane job gives values from one moment, and the checks can then run
    // on the test thread.
    const Facts facts = onLane(PlayerLane::shared(), [&] {
        return Facts{player->hasVideoOutput(), player->videoSize(), player->streams(), player->audioTrackIDs(),
                     player->videoTrackCount(), player->audio()};
    });
    EXPECT_TRUE(facts.vout);
    EXPECT_EQ(facts.size, QSize(320, 240));
    EXPECT_EQ(facts.videoTracks, 1);
    EXPECT_EQ(facts.audio.front(), -1) << "libVLC lists its disable entry first";
    bool aac = false;
    for (const MediaStreamInfo& stream : facts.streams)
        aac = aac || (stream.kind == MediaStreamInfo::Kind::audio && stream.codec == QString("mp4a"));
    EXPECT_TRUE(aac);
    ASSERT_TRUE(facts.audioState.has_value());

    // Buffering steps are passed on once per change, never twice in a row.
    std::lock_guard guard(mutex);
    for (std::size_t i = 1; i < states.size(); ++i) {
        // This state may repeat, since a clip can add several streams in a row. Playing followed
        // by playing would fail.
        if (states[i] != EnginePlayerState::elementaryStreamAdded) {
            EXPECT_NE(states[i], states[i - 1]);
        }
    }
}

TEST_F(VLCPlayerTest, AudioOnlyHasNoVideoOutputEvenWithCallbacks)
{
    play("audio.m4a", nullptr);
    // Waiting for the fourth time event shows that playback is moving, so a missing video output
    // is not just one that has yet to open.
    ASSERT_TRUE(pumpUntil([&] { return timeEvents > 3; }));
    const bool vout = onLane(PlayerLane::shared(), [&] { return player->hasVideoOutput(); });
    EXPECT_FALSE(vout);
}

TEST_F(VLCPlayerTest, SubtitleFilesWithAwkwardNamesAttachUnselected)
{
    play("clip.mp4", nullptr);
    ASSERT_TRUE(pumpUntil([&] { return timeEvents > 1; }));
    // Spaces, # and % all need escaping in a URL; a bare # would start the fragment and cut the
    // path short.
    const auto file = scratch->path() / "a dir #1 100%" / "sub title #2 50%.srt";
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // player is given the file.
    std::ofstream(file) << "1\n00:00:00,000 --> 00:00:10,000\nHello\n\n";
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    const bool added = onLane(PlayerLane::shared(), [&] { return player->addSubtitleSlave(url); });
    ASSERT_TRUE(added);
    std::vector<std::int32_t> ids;
    ASSERT_TRUE(pumpUntil([&] {
        ids = onLane(PlayerLane::shared(), [&] { return player->subtitleTrackIDs(); });
        // Two entries are the disable entry and the track from the file.
        return ids.size() >= 2;
    }, 10s));
    // -1 is the disable entry's id: attaching the file must not select its track.
    EXPECT_EQ(onLane(PlayerLane::shared(), [&] { return player->currentSubtitle(); }), -1);
    EXPECT_TRUE(onLane(PlayerLane::shared(), [&] { return player->setSubtitleTextScale(86); }));
}

} // namespace
