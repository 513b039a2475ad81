// The player adapter's track side: the published lists, the user's
// choices and the subtitle files attached during a load.
#include "Playback/Player/PlayerAdapter.h"

#include "Playback/Player/PlayerLane.h"

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

bool listed(const std::vector<MediaTrack>& tracks, std::int32_t id)
{
    return std::any_of(tracks.begin(), tracks.end(), [id](const MediaTrack& track) { return track.id == id; });
}

bool contains(const std::vector<std::int32_t>& ids, std::int32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

QCoro::Task<std::optional<std::int32_t>> nothing()
{
    co_return std::nullopt;
}

} // namespace

// Publishes the choice at once and lets the lane catch up: refreshTracks queues its read behind
// the setAudioTrack job, so the list it brings back was read after the switch was asked for.
void PlayerAdapter::selectAudioTrack(std::int32_t id)
{
    if (!m_engine || !listed(m_tracks.audio, id))
        return;
    MediaTracks tracks = m_tracks;
    tracks.currentAudio = id;
    setTracks(tracks);
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    m_dependencies.lane->submit([engine, id] { engine->setAudioTrack(id); });
    refreshTracks();
}

// Accepts -1 without a listing, and ids of attached files even when the published list does not
// show them yet.
void PlayerAdapter::selectSubtitle(std::int32_t id)
{
    if (!m_engine || !(id == -1 || listed(m_tracks.subtitles, id) || listed(m_externalSubtitles, id)))
        return;
    MediaTracks tracks = m_tracks;
    tracks.currentSubtitle = id;
    setTracks(tracks);
    // performAttach compares this count to learn whether the user chose during its wait, and then
    // restores the last choice. Picking the same id again counts too.
    ++m_subtitleChoices;
    m_lastSubtitleChoice = id;
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    m_dependencies.lane->submit([engine, id] { engine->setSubtitle(id); });
    refreshTracks();
}

// Reads the tracks on the lane and publishes them through onMain. The result is dropped and
// counted as stale when the engine has been replaced meanwhile or no tracks came back.
void PlayerAdapter::refreshTracks()
{
    if (!m_engine)
        return;
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    std::shared_ptr<Anchor> anchor = m_anchor;
    m_dependencies.lane->submit([engine, anchor] {
        std::optional<MediaTracks> tracks = engine->readTracks();
        onMain(anchor, [engine, tracks = std::move(tracks)](PlayerAdapter& adapter) {
            if (adapter.m_engine == engine && tracks)
                adapter.setTracks(tracks->placingExternal(adapter.m_externalSubtitles));
            else
                ++adapter.m_staleTrackResults;
        });
    });
}

QCoro::Task<std::optional<std::int32_t>> PlayerAdapter::attachSubtitleFile(QUrl url, QString title, QString detail)
{
    // Nothing to attach to without a player.
    if (!m_engine)
        return nothing();
    // Attachments run one after another.
    std::shared_ptr<LaneCompletion> previous = m_attachChain;
    // The chain's tail is replaced before runAttach starts, so the next call waits on this one: of
    // files A, B and C, B waits for A's completion and C for B's.
    auto mine = std::make_shared<LaneCompletion>();
    m_attachChain = mine;
    return runAttach(m_anchor, m_engine, previous, mine, std::move(url), std::move(title), std::move(detail));
}

QCoro::Task<std::optional<std::int32_t>> PlayerAdapter::runAttach(std::shared_ptr<Anchor> anchor,
                                                                  std::shared_ptr<PlaybackEngine> engine,
                                                                  std::shared_ptr<LaneCompletion> previous,
                                                                  std::shared_ptr<LaneCompletion> mine, QUrl url,
                                                                  QString title, QString detail)
{
    // Signals on every way out, early returns and exceptions included; without it a failed
    // attachment would leave the next one waiting forever.
    struct SignalAtEnd {
        std::shared_ptr<LaneCompletion> completion;
        ~SignalAtEnd() { completion->signal(); }
    } atEnd{mine};
    if (previous)
        co_await previous->wait();
    PlayerAdapter* adapter = anchor->adapter.data();
    if (adapter == nullptr || adapter->m_engine != engine)
        co_return std::nullopt;
    co_return co_await performAttach(anchor, engine, std::move(url), std::move(title), std::move(detail));
}

QCoro::Task<std::optional<std::int32_t>> PlayerAdapter::performAttach(std::shared_ptr<Anchor> anchor,
                                                                      std::shared_ptr<PlaybackEngine> engine,
                                                                      QUrl url, QString title, QString detail)
{
    // runAttach has just checked the anchor. After a co_await below, the adapter is fetched from
    // it again before it is used, as the old pointer may dangle by then.
    PlayerAdapter* adapter = anchor->adapter.data();
    PlayerLane* lane = adapter->m_dependencies.lane;
    Async::Clock* clock = adapter->m_dependencies.continuousClock;
    // The user's subtitle choices so far, to tell a new one.
    const int choicesBefore = adapter->m_subtitleChoices;
    // The file is added on the lane.
    auto addJob = [engine, url] { return engine->addSubtitleSlave(url); };
    // The state returned here is the baseline: its ids tell a new track from old ones, and its
    // current id is what gets restored if the user chose nothing.
    const std::optional<PlaybackEngine::SubtitleState> before = co_await lane->value(std::move(addJob));
    if (!before)
        co_return std::nullopt;
    // The new track is awaited for up to five seconds.
    for (int poll = 0; poll < 50; ++poll) {
        try {
            co_await clock->sleep(100ms, Async::Cancellation());
        } catch (const Async::CancellationError&) {
            // a cancelled sleep ends early; the loop goes on
        }
        adapter = anchor->adapter.data();
        if (adapter == nullptr || adapter->m_engine != engine)
            co_return std::nullopt;
        auto stateJob = [engine] { return engine->subtitleState(); };
        const std::optional<PlaybackEngine::SubtitleState> now = co_await lane->value(std::move(stateJob));
        adapter = anchor->adapter.data();
        if (!now || adapter == nullptr || adapter->m_engine != engine)
            co_return std::nullopt;
        std::vector<std::int32_t> known;
        for (const MediaTrack& track : adapter->m_externalSubtitles)
            known.push_back(track.id);
        // Ids already attached are ruled out as well as the baseline's: with 1 and 2 in the
        // baseline, 3 known and 1, 2, 3, 4 reported now, the loop picks 4.
        std::optional<std::int32_t> added;
        for (std::int32_t id : now->ids) {
            if (id != -1 && !contains(before->ids, id) && !contains(known, id)) {
                added = id;
                break;
            }
        }
        if (!added)
            continue;
        // The user's choice (or the selection from before) stays current.
        const std::int32_t restore =
            adapter->m_subtitleChoices == choicesBefore ? before->current : adapter->m_lastSubtitleChoice;
        // With 2 current before and 4 now, 2 is set again; had the user picked 1 meanwhile, 1
        // would be.
        if (restore != now->current)
            lane->submit([engine, restore] { engine->setSubtitle(restore); });
        // Recorded before the refresh, whose placingExternal call reads this list. The refresh is
        // queued behind the restore, so it reads the selection after that.
        adapter->m_externalSubtitles.push_back(MediaTrack{*added, title, detail});
        adapter->refreshTracks();
        co_return added;
    }
    co_return std::nullopt;
}
