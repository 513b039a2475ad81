// The playback engine over a fake player, on a lane of its own.
#include "fake_engine_player.h"
#include "player_test_support.h"

#include "Playback/Player/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <future>

namespace {

using namespace player_test;

// Engine methods that touch the player are run on the fixture's lane through onLane, which hands
// back their result. The factory keeps a record of each fake player, so a test can look at the
// calls that arrived there.
class PlaybackEngineTest : public ::testing::Test {
protected:
    // Building the engine makes no player yet; the factory is asked for one only in open.
    std::shared_ptr<PlaybackEngine> makeEngine(std::vector<std::string> options = {":avi-index=2"})
    {
        return std::make_shared<PlaybackEngine>("http://127.0.0.1:1/t/media", std::move(options), factory, lane);
    }
    PlaybackEngine::OpenResult open(PlaybackEngine& engine, EngineAudio audio = {100, false})
    {
        // There is no video target and events are ignored. The last argument is the text scale,
        // which the player sees as "scale:59".
        return onLane(lane, [&] { return engine.open(nullptr, [](EnginePlayer*, EnginePlayer::EventKind) {}, audio, 59); });
    }

    PlayerLane lane{"Kestrin.player.test"};
    std::shared_ptr<FakePlayerFactory> factory = std::make_shared<FakePlayerFactory>();
};

TEST_F(PlaybackEngineTest, OpensInTheFixedOrder)
{
    auto engine = makeEngine({":avi-index=2", ":start-time=83.500"});
    ASSERT_EQ(open(*engine, {40, true}), PlaybackEngine::OpenResult::opened);
    auto record = factory->last();
    // The whole list is compared, so an extra, missing or swapped call fails. The receiver is set
    // before play so that early events are not lost, and volume, mute and scale are in place
    // before playback begins.
    EXPECT_EQ(record->calls, (std::vector<std::string>{"setVideoTarget", "setMedia", "setEventReceiver",
                                                       "setVolume:40", "setMuted:1", "scale:59", "play"}));
    EXPECT_EQ(record->url, "http://127.0.0.1:1/t/media");
    EXPECT_EQ(record->options, (std::vector<std::string>{":avi-index=2", ":start-time=83.500"}));
    EXPECT_EQ(onLane(lane, [&] { return engine->textScaleApplications(); }), 1);
    EXPECT_TRUE(engine->isCurrent(record->player));
    EXPECT_FALSE(engine->isCurrent(nullptr));
}

TEST_F(PlaybackEngineTest, ACloseThatRanFirstWinsAndCloseReleasesThePlayer)
{
    auto early = makeEngine();
    onLane(lane, [&] { early->close(); });
    // Skipped is kept apart from failed: an engine closed before its open had its turn is no
    // playback error, and no player is created for it.
    EXPECT_EQ(open(*early), PlaybackEngine::OpenResult::skipped);
    EXPECT_EQ(factory->made, 0);
    EXPECT_EQ(onLane(lane, [&] { return early->readSnapshot().has_value(); }), false);

    auto engine = makeEngine();
    ASSERT_EQ(open(*engine), PlaybackEngine::OpenResult::opened);
    // The record is taken before the close and can still be read once the player itself is gone.
    auto record = factory->last();
    onLane(lane, [&] { engine->close(); });
    EXPECT_TRUE(record->closed);
    EXPECT_TRUE(record->destroyed);
    // The receiver is cleared as well, so the closed player has no one left to deliver an event
    // to.
    EXPECT_FALSE(record->receiver);
    EXPECT_TRUE(engine->isClosed());
    EXPECT_FALSE(onLane(lane, [&] { return engine->streamCounts().has_value(); }));
    EXPECT_FALSE(onLane(lane, [&] { return engine->subtitleState().has_value(); }));
    // Unlike the counts and the subtitle state, which are empty without a player, this answers
    // true, so a missing player is not mistaken for missing video.
    EXPECT_TRUE(onLane(lane, [&] { return engine->hasVideoOutput(); })) << "no player counts as having one";
}

TEST_F(PlaybackEngineTest, NoPlayerOrNoMediaIsAFailureThatLeavesNothingOpen)
{
    // Here the factory yields no player at all, whereas the second half gets a player that refuses
    // its media.
    factory->failNext = true;
    auto engine = makeEngine();
    EXPECT_EQ(open(*engine), PlaybackEngine::OpenResult::failed);

    factory->prepare = [](FakePlayerRecord& record) { record.mediaOK = false; };
    auto other = makeEngine();
    EXPECT_EQ(open(*other), PlaybackEngine::OpenResult::failed);
    // Nobody calls close here: open itself has to destroy the player it made before it returns
    // failed.
    EXPECT_TRUE(factory->last()->destroyed);
    EXPECT_FALSE(onLane(lane, [&] { return other->readSnapshot().has_value(); }));
}

TEST_F(PlaybackEngineTest, OnlyTheLatestSeekIsApplied)
{
    auto engine = makeEngine();
    ASSERT_EQ(open(*engine), PlaybackEngine::OpenResult::opened);
    // Both seek jobs queue behind a held lane, as two quick user seeks do.
    std::promise<void> gate;
    // This job blocks the lane until the gate opens, so both generations are raised before either
    // seek runs. The future is shared because that makes the lambda copyable.
    lane.submit([held = gate.get_future().share()] { held.wait(); });
    engine->raiseLatestSeek(Generation(1));
    // By the time this runs the latest generation is 2, so the job for generation 1 returns
    // without touching the player.
    lane.submit([engine] { engine->performSeek(30000, Generation(1)); });
    engine->raiseLatestSeek(Generation(2));
    engine->raiseLatestSeek(Generation(1)); // never lowered
    lane.submit([engine] { engine->performSeek(90000, Generation(2)); });
    gate.set_value();
    // The lane runs jobs in order, so waiting for an empty one guarantees that both seeks have
    // been dealt with.
    onLane(lane, [] {});
    auto record = factory->last();
    EXPECT_FALSE(record->called("setTime:30000"));
    EXPECT_TRUE(record->called("setTime:90000"));
    // The applied generation moves only when a seek is performed, while the latest one moves when
    // a seek is asked for; here they meet at 2.
    EXPECT_EQ(onLane(lane, [&] { return engine->appliedSeek(); }), Generation(2));
    EXPECT_EQ(engine->latestSeek(), Generation(2));
}

TEST_F(PlaybackEngineTest, SnapshotsReportBufferingAndStreamAdditionsAsPlayingWhilePlaying)
{
    auto engine = makeEngine();
    ASSERT_EQ(open(*engine), PlaybackEngine::OpenResult::opened);
    auto record = factory->last();
    struct Case {
        EnginePlayerState reported;
        bool playing;
        EnginePlayerState state;
        bool tracksChanged;
    };
    // The player's playing flag overrides a passing state: buffering with the flag set reads as
    // playing, without it as buffering. The track change follows the reported state alone, so it
    // is still seen when the state is turned into playing.
    const Case cases[] = {
        {EnginePlayerState::buffering, true, EnginePlayerState::playing, false},
        {EnginePlayerState::elementaryStreamAdded, true, EnginePlayerState::playing, true},
        {EnginePlayerState::elementaryStreamAdded, false, EnginePlayerState::elementaryStreamAdded, true},
        {EnginePlayerState::buffering, false, EnginePlayerState::buffering, false},
        {EnginePlayerState::paused, false, EnginePlayerState::paused, false},
    };
    // The seek is announced but never performed. The snapshots therefore carry generation 3, while
    // their time still belongs to generation 0.
    engine->raiseLatestSeek(Generation(3));
    for (const Case& c : cases) {
        // The record is changed on the lane because the engine reads it there, which avoids a race
        // with the test's thread.
        const EngineSnapshot snapshot = onLane(lane, [&] {
            record->state = c.reported;
            record->playing = c.playing;
            record->time = 1234;
            record->duration = 60000;
            return *engine->readSnapshot();
        });
        EXPECT_EQ(snapshot.state, c.state);
        EXPECT_EQ(snapshot.tracksChanged, c.tracksChanged);
        EXPECT_EQ(snapshot.time, 1234);
        EXPECT_EQ(snapshot.duration, 60000);
        EXPECT_EQ(snapshot.generation, Generation(3));
        EXPECT_EQ(snapshot.timeGeneration, Generation(0));
        EXPECT_EQ(snapshot.videoSize, QSize(320, 240));
    }
}

TEST_F(PlaybackEngineTest, SilencedOnlyOnceThePlayerReportsVolumeZero)
{
    // The fake takes the volume call but does not report the new value. Preparation has to be set
    // before open, since that is when the player is made.
    factory->prepare = [](FakePlayerRecord& record) { record.volumeSticks = false; };
    auto engine = makeEngine();
    ASSERT_EQ(open(*engine, {0, false}), PlaybackEngine::OpenResult::opened);
    // Asking for volume 0 is not enough; the engine waits for the player to confirm it.
    EXPECT_FALSE(engine->isSilenced());
    auto record = factory->last();
    onLane(lane, [&] {
        record->volumeSticks = true;
        // The same settings are applied a second time, and now that the volume sticks the engine
        // counts as silenced.
        engine->apply({0, false});
    });
    EXPECT_TRUE(engine->isSilenced());
    // Unchanged settings are not sent again; no audio output: nothing at all.
    const auto calls = record->calls.size();
    onLane(lane, [&] { engine->apply({0, false}); });
    EXPECT_EQ(record->calls.size(), calls);
    onLane(lane, [&] {
        // Without an audio output even changed settings, volume 50 and muted, cause no call.
        record->audio.reset();
        engine->apply({50, true});
    });
    EXPECT_EQ(record->calls.size(), calls);
}

TEST_F(PlaybackEngineTest, TracksCountsAndSubtitleFiles)
{
    // Only audio id 1 gets stream information, and there are no video tracks, so counts and titles
    // can be told apart from the raw id lists.
    factory->prepare = [](FakePlayerRecord& record) {
        record.audioIDs = {-1, 1, 2};
        record.subtitleIDs = {-1, 3};
        record.currentSubtitle = 3;
        record.videoTracks = 0;
        record.streams = {{1, MediaStreamInfo::Kind::audio, "eng", std::nullopt, "mp4a", 2}};
    };
    auto engine = makeEngine();
    ASSERT_EQ(open(*engine), PlaybackEngine::OpenResult::opened);
    const auto counts = onLane(lane, [&] { return engine->streamCounts(); });
    ASSERT_TRUE(counts);
    // The id list has three entries, but -1 is the disable entry, so two streams are counted.
    EXPECT_EQ(counts->audio, 2);
    EXPECT_EQ(counts->video, 0);
    const auto tracks = onLane(lane, [&] { return engine->readTracks(); });
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->audio.size(), 2u);
    EXPECT_EQ(tracks->audio[0].detail, "AAC 2.0");
    EXPECT_EQ(tracks->currentSubtitle, 3);

    // The name holds a space, a # and a %, which must be percent-encoded: a bare # would begin a
    // URL fragment and cut the path short.
    const QUrl file = QUrl::fromLocalFile("/tmp/a b/#1 50%.srt");
    // The returned state is the one from before the file was added. Comparing it with a later
    // state shows which id is new, here 100, while the selection stays at 3.
    const auto before = onLane(lane, [&] { return engine->addSubtitleSlave(file); });
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (PlaybackEngine::SubtitleState{{-1, 3}, 3}));
    EXPECT_TRUE(factory->last()->called("addSlave:file:///tmp/a%20b/%231%2050%25.srt"));
    EXPECT_EQ(onLane(lane, [&] { return engine->subtitleState(); }), (PlaybackEngine::SubtitleState{{-1, 3, 100}, 3}));
    // A refused file gives an empty result instead of a state, so the caller can tell it from an
    // addition.
    factory->last()->slaveAccepted = false;
    EXPECT_FALSE(onLane(lane, [&] { return engine->addSubtitleSlave(file).has_value(); }));
}

// The conversion is static and needs neither a lane nor a player, so this test does without the
// fixture.
TEST(PlaybackEngineStream, ReadsLibVLCTrackInformation)
{
    libvlc_audio_track_t audio{};
    audio.i_channels = 6;
    libvlc_media_track_t track{};
    track.i_id = 7;
    track.i_type = libvlc_track_audio;
    // The code is packed with its first character in the lowest byte, so reading from the low byte
    // upwards gives "mp4a".
    track.i_codec = std::uint32_t('m') | std::uint32_t('p') << 8 | std::uint32_t('4') << 16 | std::uint32_t('a') << 24;
    track.audio = &audio;
    // libVLC's field is a pointer to non-const char, so a writable array is used instead of the
    // literal itself.
    char language[] = "eng";
    track.psz_language = language;
    auto info = PlaybackEngine::stream(track);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (MediaStreamInfo{7, MediaStreamInfo::Kind::audio, "eng", std::nullopt, "mp4a", 6}));

    // With another type the audio details are not read, although the pointer is still set: the
    // channel count falls to 0 and the kind becomes other.
    track.i_type = libvlc_track_unknown;
    // The padding space is part of the code and is kept, giving "a52 " with four characters.
    track.i_codec = std::uint32_t('a') | std::uint32_t('5') << 8 | std::uint32_t('2') << 16 | std::uint32_t(' ') << 24;
    track.psz_language = nullptr;
    char description[] = "Commentary";
    track.psz_description = description;
    info = PlaybackEngine::stream(track);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (MediaStreamInfo{7, MediaStreamInfo::Kind::other, std::nullopt, "Commentary", "a52 ", 0}));
}

} // namespace
