// A scripted EnginePlayer for tests of the engine and the adapter. What the
// "player" reports lives in a record that outlives it; the player notes
// every call made on it. Records are touched on the lane (tests read them
// through onLane, or once the lane is idle).
#pragma once

#include "Playback/Player/EnginePlayer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace player_test {

// Works in both directions: a test sets the values the player will report, and the player writes
// down what was asked of it. Both hold it by shared pointer, so a test can still read it once the
// player is gone.
struct FakePlayerRecord {
    std::vector<std::string> calls;
    EnginePlayer* player = nullptr; // while alive
    EnginePlayer::EventReceiver receiver;
    std::string url;
    std::vector<std::string> options;
    // The result of setMedia(). The url and options are recorded even when it is false.
    bool mediaOK = true;
    bool closed = false;
    bool destroyed = false;
    QPointer<VideoSurfaceView> target;

    // Changed only by the test: play() and pause() on the fake leave it alone.
    EnginePlayerState state = EnginePlayerState::nothingSpecial;
    bool playing = false;
    std::int64_t time = 0;
    std::int64_t duration = 0;
    bool videoOutput = true;
    QSize videoSize{320, 240};
    std::int64_t pictures = 0; // pictures shown
    // Without a value, setVolume() and setMuted() are noted but change nothing.
    std::optional<EngineAudio> audio = EngineAudio{100, false};
    bool volumeSticks = true; // setVolume changes what audio() reports
    bool scaleAccepted = true;

    std::vector<MediaStreamInfo> streams;
    // The id -1 is libVLC's entry for a disabled track. By default audio track 1 is on and
    // subtitles are off.
    std::vector<std::int32_t> audioIDs{-1, 1};
    std::vector<std::int32_t> subtitleIDs{-1};
    std::int32_t currentAudio = 1;
    std::int32_t currentSubtitle = -1;
    int videoTracks = 1;
    bool slaveAccepted = true;
    bool selectsAttachedSubtitle = false; // libVLC may switch to a new file
    bool listsAttachedSubtitle = true;    // false: the new track never shows
    // Starts at 100 to stay clear of the track ids listed above.
    std::int32_t nextSlaveID = 100;

    // Shared by every player of one factory: "<player number>:<call>".
    std::shared_ptr<std::vector<std::string>> journal;
    int number = 0;

    // Raises an event as libVLC would, on the lane.
    void fire(EnginePlayer::EventKind kind)
    {
        // Events are dropped before a receiver is set, after close() and after the player is
        // destroyed, so a test may fire at any point of the player's life.
        if (receiver && player != nullptr)
            receiver(player, kind);
    }
    void report(EnginePlayerState newState, bool isPlaying)
    {
        // Both values are stored before the event, since a receiver that asks the player from its
        // callback must find the new state.
        state = newState;
        playing = isPlaying;
        fire(EnginePlayer::EventKind::state);
    }
    void reportTime(std::int64_t ms)
    {
        time = ms;
        fire(EnginePlayer::EventKind::time);
    }
    // Compares the whole text including the argument: after setTime(5000), "setTime:5000" is found
    // and "setTime" is not.
    bool called(const std::string& call) const
    {
        for (const std::string& c : calls)
            if (c == call)
                return true;
        return false;
    }
};

// Commands are noted and plain queries are not, so the list of calls does not depend on how often
// the state is polled. Play, pause and setTime have no effect of their own; the test plays the
// engine's part with report() and reportTime().
class FakeEnginePlayer final : public EnginePlayer {
public:
    explicit FakeEnginePlayer(std::shared_ptr<FakePlayerRecord> record) : r(std::move(record)) { r->player = this; }
    ~FakeEnginePlayer() override
    {
        // Clearing the pointer turns later events from the record into no-ops instead of calls
        // with a dead player.
        r->player = nullptr;
        r->destroyed = true;
    }

    void setVideoTarget(QPointer<VideoSurfaceView> target) override
    {
        note("setVideoTarget");
        r->target = target;
    }
    bool setMedia(const std::string& url, const std::vector<std::string>& options) override
    {
        note("setMedia");
        r->url = url;
        r->options = options;
        return r->mediaOK;
    }
    void setEventReceiver(EventReceiver receiver) override
    {
        // Has to come before the move below, which may leave the receiver empty and would give the
        // wrong name.
        note(receiver ? "setEventReceiver" : "removeEventReceiver");
        r->receiver = std::move(receiver);
    }
    // Drops the receiver as well, but notes only "close"; "removeEventReceiver" appears only when
    // the engine removes it itself.
    void close() override
    {
        note("close");
        r->receiver = nullptr;
        r->closed = true;
    }
    void play() override { note("play"); }
    void pause() override { note("pause"); }
    void setTime(std::int64_t ms) override { note("setTime:" + std::to_string(ms)); }
    EnginePlayerState state() override { return r->state; }
    bool isPlaying() override { return r->playing; }
    std::int64_t time() override { return r->time; }
    std::int64_t duration() override { return r->duration; }
    bool hasVideoOutput() override { return r->videoOutput; }
    QSize videoSize() override { return r->videoSize; }
    std::int64_t picturesShown() override { return r->pictures; }
    std::optional<EngineAudio> audio() override { return r->audio; }
    void setVolume(std::int32_t volume) override
    {
        note("setVolume:" + std::to_string(volume));
        // With volumeSticks off the call is noted while audio() goes on reporting the old volume,
        // as if the player had ignored it.
        if (r->audio && r->volumeSticks)
            r->audio->volume = volume;
    }
    void setMuted(bool muted) override
    {
        note(std::string("setMuted:") + (muted ? "1" : "0"));
        if (r->audio)
            r->audio->muted = muted;
    }
    bool setSubtitleTextScale(std::int64_t scale) override
    {
        note("scale:" + std::to_string(scale));
        return r->scaleAccepted;
    }
    bool setSubtitleMargin(std::int64_t pixels) override
    {
        note("margin:" + std::to_string(pixels));
        return true;
    }
    std::vector<MediaStreamInfo> streams() override { return r->streams; }
    std::vector<std::int32_t> audioTrackIDs() override { return r->audioIDs; }
    std::vector<std::int32_t> subtitleTrackIDs() override { return r->subtitleIDs; }
    std::int32_t currentAudioTrack() override { return r->currentAudio; }
    std::int32_t currentSubtitle() override { return r->currentSubtitle; }
    int videoTrackCount() override { return r->videoTracks; }
    void setAudioTrack(std::int32_t id) override
    {
        note("setAudioTrack:" + std::to_string(id));
        r->currentAudio = id;
    }
    void setSubtitle(std::int32_t id) override
    {
        note("setSubtitle:" + std::to_string(id));
        r->currentSubtitle = id;
    }
    // Has three outcomes: refused, accepted but never listed, or listed and perhaps selected. With
    // the defaults the first file turns the list {-1} into {-1, 100} and leaves the current
    // subtitle at -1.
    bool addSubtitleSlave(const QUrl& file) override
    {
        note("addSlave:" + file.toString(QUrl::FullyEncoded).toStdString());
        if (!r->slaveAccepted)
            return false;
        // The id is used up even if the track is never listed, so the next file gets 101.
        const std::int32_t id = r->nextSlaveID++;
        if (!r->listsAttachedSubtitle)
            return true;
        r->subtitleIDs.push_back(id);
        if (r->selectsAttachedSubtitle)
            r->currentSubtitle = id;
        return true;
    }

private:
    void note(std::string call)
    {
        // The journal comes first because the text is moved into the record's own list afterwards.
        // It shows the order across players, such as "1:close" before "2:made", which the separate
        // lists cannot.
        if (r->journal)
            r->journal->push_back(std::to_string(r->number) + ":" + call);
        r->calls.push_back(std::move(call));
    }
    std::shared_ptr<FakePlayerRecord> r;
};

// Makes fake players; each gets a fresh record, listed in `records`.
// `failNext` makes the next call return no player.
class FakePlayerFactory final : public EnginePlayerFactory {
public:
    std::unique_ptr<EnginePlayer> makePlayer() override
    {
        // Counts failed attempts too: if the first call fails, the next player is number 2. A
        // failed attempt leaves no record and no journal entry.
        ++made;
        if (failNext) {
            failNext = false;
            return nullptr;
        }
        auto record = std::make_shared<FakePlayerRecord>();
        record->journal = journal;
        record->number = made;
        journal->push_back(std::to_string(made) + ":made");
        // Runs before the player exists, so its settings are in place for the very first query,
        // but the record's player pointer is still null.
        if (prepare)
            prepare(*record);
        records.push_back(record);
        return std::make_unique<FakeEnginePlayer>(record);
    }

    // Null until a player has been made; a failed attempt does not change it.
    std::shared_ptr<FakePlayerRecord> last() const { return records.empty() ? nullptr : records.back(); }

    std::vector<std::shared_ptr<FakePlayerRecord>> records;
    // Shared with the records, so players that outlive the factory can still write to it.
    std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
    std::function<void(FakePlayerRecord&)> prepare;
    std::atomic<int> made{0}; // counted on the player lane, polled by the tests
    bool failNext = false;
};

} // namespace player_test
