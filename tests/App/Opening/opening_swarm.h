/*
 * Feeds generated clips from two local seeders to the opening model, so a test can go from a
 * magnet link or torrent to a rendered frame without outside peers. prepareSwarm() has to succeed
 * first, because it fills the process-wide swarm() whose seeder ports an OpeningWorld takes by
 * default. The world then wires player, history, status, recovery and subtitles into one model. A
 * test drives that model, waits with waitForFirstFrame(), and ends with finish(), which the
 * destructor also runs. These waits pump events rather than block, since the model and player work
 * on the same thread.
 */
#pragma once

// The opening workflow's real parts for swarm tests and the benchmark: two
// seeded torrents on 127.0.0.1 (an MKV, an MP4 and an .srt; one MKV alone),
// and an OpeningModel over the real resolver, TorrentPlayback, headless
// PlayerAdapter, recorder and store in a scratch folder. Network-path and
// power sources are fakes. GUI thread.

#include "Playback/Player/player_test_support.h"
#include "Playback/Session/playback_swarm.h"

#include "App/Opening/OpeningAdapters.h"
#include "App/Opening/UploadDisclosurePolicy.h"
#include "App/Opening/OpeningModel.h"
#include "App/Opening/RecorderHistory.h"
#include "App/PlayerWindow/CacheLimitModel.h"
#include "Core/NativeMetadataResolverFactory.h"
#include "Core/Platform/UserDefaults.h"
#include "Core/Session/SessionStatusModel.h"
#include "Playback/History/PlaybackHistoryRecorder.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/SessionRecoveryModel.h"
#include "Playback/Subtitles/SubtitleController.h"

#include <QDir>
#include <QWidget>

namespace openingswarm {

using namespace std::chrono_literals;
using sessiontest::pumpUntil;
using player_test::pumpFor;
using Opening::Phase;
using Opening::Sheet;

// Queues one state on "lo" before handing the stream out, so the recovery model has a path to read
// from the start. A second call to updates() replaces the held continuation, and m_feed then
// reaches the newer stream.
class LoopbackPath final : public NetworkPathSource {
public:
    Async::Stream<NetworkPathState> updates() override
    {
        auto [stream, continuation] = Async::Stream<NetworkPathState>::create();
        continuation.yield(NetworkPathState{true, "lo"});
        m_feed.emplace(continuation);
        // A structured binding is not moved implicitly on return, so without std::move this would
        // ask for a copy of the stream.
        return std::move(stream);
    }
    std::optional<Async::Stream<NetworkPathState>::Continuation> m_feed;
};

// Yields nothing by itself: a power event arrives only if something sends it through m_feed, which
// is empty until events() has been called.
class QuietPower final : public PowerEventSource {
public:
    Async::Stream<PowerEvent> events() override
    {
        auto [stream, continuation] = Async::Stream<PowerEvent>::create();
        m_feed.emplace(continuation);
        return std::move(stream);
    }
    std::optional<Async::Stream<PowerEvent>::Continuation> m_feed;
};

// One seeded torrent.
struct SeededTorrent {
    // Declared before the seeder so that it is destroyed after it: the media owns the scratch
    // folder the seeder reads from.
    sessiontest::SwarmMedia media;
    std::unique_ptr<sessiontest::Seeder> seeder;
    std::filesystem::path torrent;

    const TorrentEntry& entry(const QString& suffix) const { return media.entry(suffix); }
    const std::optional<TorrentContents>& contents() const { return media.contents; }
    // Dereferences both the contents and the v1 info hash, so the torrent must have been made and
    // parsed, and must carry a v1 hash. The display name is "show" for either torrent.
    QString magnet() const
    {
        return QStringLiteral("magnet:?xt=urn:btih:%1&dn=show").arg(*media.contents->metadata.infoHashes.v1);
    }
};

struct Swarm {
    SeededTorrent show;   // movie.mkv, movie.mp4, movie.srt
    SeededTorrent single; // clip.mkv alone
    // Reads the port of each seeder, so both must exist. The result is a snapshot by value and can
    // be passed to several consumers.
    SwarmConfiguration configuration() const
    {
        SwarmConfiguration swarm;
        swarm.loopbackPeers = std::vector<std::int64_t>{show.seeder->port(), single.seeder->port()};
        return swarm;
    }
};

// The static in an inline function gives one instance to all translation units, built on first use
// and kept until exit, so tests in one process share the seeders.
inline Swarm& swarm()
{
    static Swarm instance;
    return instance;
}

// A one-MKV torrent in `torrent.media`'s scratch folder; false with a message.
inline bool makeSingle(SeededTorrent& torrent, std::string& failure)
{
    auto& media = torrent.media;
    media.dir = std::make_unique<kestrin::test::ScratchDir>("kestrin-opening-single");
    media.data = media.dir->path() / "data";
    std::filesystem::create_directories(media.data);
    const QString clip = QString::fromStdString((media.data / "clip.mkv").string());
    // The clip has 30 s x 10 frames/s = 300 frames, with a key frame at least every 20 frames, or
    // 2 s. At the target of 200 kbit/s it comes to about 750 kB, which is roughly 12 pieces of
    // 65536 bytes, so playback needs more than a single piece.
    if (sessiontest::runProgram(QStringLiteral("ffmpeg"),
                                {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=duration=30:size=160x120:rate=10", "-c:v", "mpeg4", "-b:v", "200k", "-g",
                                 "20", clip}) != 0) {
        failure = "ffmpeg could not make the clip";
        return false;
    }
    media.torrent = media.dir->path() / "clip.torrent";
    if (sessiontest::runProgram(QString::fromStdString(sessiontest::toolsDir() + "/kestrin-mktorrent"),
                                {"--piece-size", "65536", clip, QString::fromStdString(media.torrent.string())}) != 0) {
        failure = "kestrin-mktorrent failed";
        return false;
    }
    const std::string text = sessiontest::slurp(media.torrent);
    // This constructor copies the bytes, so torrentData stays valid after the local string is
    // gone.
    media.torrentData = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    auto parsed = sessiontest::await(NativeTorrent::parseMetadata(media.torrentData, NativeWorker::metadata()));
    if (!parsed->value) {
        failure = "the clip's torrent did not parse";
        return false;
    }
    media.contents.emplace(std::move(*parsed->value), media.torrentData, std::nullopt);
    return true;
}

// Makes the media and starts both seeders once; an empty string on success.
inline std::string prepareSwarm()
{
    player_test::useTestInstance();
    Swarm& s = swarm();
    if (s.show.seeder)
        return {};
    std::string failure;
    // Stops at the first failure, so the message returned belongs to the step that failed and no
    // seeder is started on incomplete media.
    if (!s.show.media.make(failure, 60) || !makeSingle(s.single, failure))
        return failure;
    for (SeededTorrent* torrent : {&s.show, &s.single}) {
        torrent->torrent = torrent->media.torrent;
        torrent->seeder = std::make_unique<sessiontest::Seeder>(torrent->media.torrent, torrent->media.data, 0,
                                                                4'000'000);
        // The port is read back from the seeder because configuration() passes it on as the peer
        // to connect to; zero or less cannot be used for that.
        if (torrent->seeder->port() <= 0)
            return "kestrin-seed did not start";
    }
    return {};
}

// The real starter, counted, with a hook run as each start begins.
class CheckingStarter final : public Opening::PlaybackStarting {
public:
    // Counting and the hook come before the real starter is called, so a start that later fails or
    // is cancelled is counted too.
    QCoro::Task<std::shared_ptr<Opening::Session>> start(Request request, Async::Cancellation cancellation) override
    {
        ++starts;
        if (onStart)
            onStart(request);
        // The request is moved away here, so the hook must have run by now to see it whole.
        auto started = m_real.start(std::move(request), std::move(cancellation));
        co_return co_await std::move(started);
    }
    int starts = 0;
    std::function<void(const Request&)> onStart;

private:
    Opening::TorrentPlaybackStarter m_real;
};

// The model and its real collaborators in a scratch folder.
class OpeningWorld {
public:
    // Uses the shared swarm's ports, so prepareSwarm() must have succeeded before a world is made
    // this way.
    explicit OpeningWorld(bool acknowledged = false) : OpeningWorld(acknowledged, swarm().configuration()) {}

    // A world whose engine connects to `configuration`'s peers instead.
    OpeningWorld(bool acknowledged, const SwarmConfiguration& configuration)
        : m_defaults(QString::fromStdString((m_scratch.path() / "preferences.json").string()))
    {
        // Written to the scratch preferences before the model exists, so the model finds the
        // chosen answer from its first read.
        m_defaults.set(Preferences::uploadDisclosureAcknowledged, acknowledged);
        m_store = std::shared_ptr<PlaybackHistoryStore>(PlaybackHistoryStore::standard(historyFolder()));
        m_recorder = std::make_unique<PlaybackHistoryRecorder>(m_store);
        m_adapter = std::make_unique<PlayerAdapter>(PlayerAdapter::applicationDependencies());
        // Set before the adapter is given to the recorder or the model, so no playback can begin
        // with sound.
        m_adapter->setKeepsSilent(true);
        m_recorder->attach(*m_adapter);
        m_history = std::make_unique<Opening::RecorderHistory>(*m_recorder);
        m_player = std::make_unique<Opening::PlayerAdapterPlayer>(m_adapter.get());
        m_status = std::make_unique<SessionStatusModel>(1, Async::Clock::continuous(), SessionStatusModel::processCpuTime);
        m_recovery = std::make_unique<SessionRecoveryModel>(std::make_shared<LoopbackPath>(),
                                                            std::make_shared<QuietPower>(), 1, 30, 10,
                                                            RecoveryPolicy::standard(), Async::Clock::system());
        m_subtitles = std::make_unique<SubtitleController>(SubtitleController::applicationLimit);
        m_starter = std::make_shared<CheckingStarter>();
        // Several dependencies are raw pointers or adapters around them. The world keeps
        // ownership, so those objects must outlive the model.
        OpeningModel::Dependencies d;
        d.player = m_player.get();
        d.cacheLimit = &m_cacheLimit;
        d.history = m_history.get();
        d.status = std::make_shared<Opening::StatusModelAdapter>(m_status.get());
        d.recovery = std::make_shared<Opening::RecoveryModelAdapter>(m_recovery.get());
        d.subtitles = std::make_shared<Opening::SubtitleControllerAdapter>(m_subtitles.get());
        d.resolver = std::make_shared<NativeMetadataResolver>(configuration, NativeMetadataResolver::defaultPollInterval,
                                                              std::make_shared<NativeMetadataResolverFactory>());
        d.starter = m_starter;
        d.defaults = &m_defaults;
        // The same peers as the resolver got above: metadata lookup and the later download have to
        // reach the same seeders.
        d.swarm = configuration;
        d.metadataTimeout = 60s;
        d.sessionsRoot = sessionsRoot();
        QDir().mkpath(d.sessionsRoot);
        m_model = std::make_unique<OpeningModel>(std::move(d));
    }

    // Runs while every member is still alive, as finish() needs the model and the adapter. A test
    // that has already called finish() goes through it again here, and the result is dropped.
    ~OpeningWorld()
    {
        if (m_model)
            finish();
    }

    OpeningModel& model() { return *m_model; }
    PlayerAdapter& adapter() { return *m_adapter; }
    Opening::History& history() { return *m_history; }
    CheckingStarter& starter() { return *m_starter; }
    UserDefaults& defaults() { return m_defaults; }
    QString historyFolder() const { return QString::fromStdString((m_scratch.path() / "History").string()); }
    QString sessionsRoot() const { return QString::fromStdString((m_scratch.path() / "sessions").string()); }

    // The model plays `id` (any file when absent) and its first frame is rendered.
    bool waitForFirstFrame(std::optional<std::int64_t> id, std::chrono::milliseconds bound = 90s)
    {
        // The conditions go from cheap guards to dereferences: the entry is checked before its id,
        // and playback() is used only once the phase is playing. The first-frame flag alone could
        // still describe the previous file after a switch, so no switch may be pending and the
        // adapter's URL must equal that of the current playback.
        return pumpUntil([&] {
            const Phase& phase = m_model->phase();
            return phase.kind() == Phase::Kind::playing && phase.entry() && (!id || phase.entry()->id == *id)
                && !m_model->switchingTo() && m_adapter->session().hasRenderedFirstFrame
                && m_adapter->currentURL() == m_model->playback()->url();
        }, bound);
    }

    // Gives the phase as the enum's number, next to the values waitForFirstFrame() tests, for use
    // in a failure message.
    std::string describe() const
    {
        const PlaybackSnapshot s = m_adapter->session();
        return "phase " + std::to_string(static_cast<int>(m_model->phase().kind())) + ", position "
            + std::to_string(s.position) + ", first frame " + (s.hasRenderedFirstFrame ? "yes" : "no") + ", url "
            + m_adapter->currentURL().toString().toStdString();
    }

    // Ends the workflow (position saved, session removed); true when the
    // sessions folder is empty afterwards.
    bool finish()
    {
        m_model->cancel();
        // Cancelling only begins the teardown. The player is stopped after the work has drained
        // and the playback is gone, or after 60 s. Running out of time is not reported here; the
        // folder check below decides the result.
        pumpUntil([&] { return m_model->workInFlight() == 0 && !m_model->playback(); }, 60s);
        auto stopped = m_adapter->stop();
        pumpUntil([&] { return stopped->isDone(); }, 20s);
        // Without NoDotAndDotDot the "." and ".." entries would keep the list from ever being
        // empty.
        return QDir(sessionsRoot()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty();
    }

private:
    // Member order matters. The scratch folder comes first because the initializer of m_defaults
    // uses its path, and because reverse destruction then removes it last. The model comes last,
    // so it is destroyed before the objects it points to.
    kestrin::test::ScratchDir m_scratch{"kestrin-opening-world"};
    UserDefaults m_defaults;
    std::shared_ptr<PlaybackHistoryStore> m_store;
    std::unique_ptr<PlaybackHistoryRecorder> m_recorder;
    std::unique_ptr<PlayerAdapter> m_adapter;
    std::unique_ptr<Opening::RecorderHistory> m_history;
    std::unique_ptr<Opening::PlayerAdapterPlayer> m_player;
    CacheLimitModel m_cacheLimit;
    std::unique_ptr<SessionStatusModel> m_status;
    std::unique_ptr<SessionRecoveryModel> m_recovery;
    std::unique_ptr<SubtitleController> m_subtitles;
    std::shared_ptr<CheckingStarter> m_starter;
    std::unique_ptr<OpeningModel> m_model;
};

// `widget` grabbed to the build tree's screenshots folder.
inline void saveScreenshot(QWidget& widget, const QString& name)
{
    // `name` has no extension; the ".png" added below also selects the image format. An existing
    // picture with the same name is overwritten.
    const std::filesystem::path folder = player_test::screenshotDirectory();
    std::filesystem::create_directories(folder);
    widget.grab().save(QString::fromStdString((folder / (name.toStdString() + ".png")).string()));
}

} // namespace openingswarm
