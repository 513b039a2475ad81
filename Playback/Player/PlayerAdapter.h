#pragma once

// PlayerAdapter: the one object through which the application plays a
// video. It lives on the GUI thread for the whole process and owns at most
// one PlaybackEngine at a time. Given the range-server URL of the chosen
// file it checks the AVI index, waits for the startup buffer of a torrent
// playback (holding its range until the first frame), opens libVLC on the
// player lane, turns the
// player's events into PlaybackEngineEvents for its PlaybackMachine,
// performs the machine's commands, maps every failure to one
// PlaybackFailure, watches that something is decoded, and publishes the
// result, above all `session`.
//
// Thread: GUI thread only; libVLC work goes to the player lane, and every
// result hops back here before it touches anything. Jobs and tasks hold the
// adapter weakly (through an anchor) and compare the engine they started
// with against the current one before they act.

#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/Session/PlaybackMachine.h"
#include "Core/Session/PlaybackSnapshot.h"
#include "Core/Session/StartupProgress.h"
#include "Core/SubtitleAttaching.h"
#include "Core/SubtitleSize.h"
#include "Playback/Containers/AVIIndexCheck.h"
#include "Playback/StartupBuffer.h"
#include "Playback/Player/EnginePlayer.h"
#include "Playback/Player/LaneCompletion.h"
#include "Playback/Player/MediaTracks.h"
#include "Playback/Player/PlaybackEngine.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PlayerLane;
class VideoSurfaceView;

Q_DECLARE_METATYPE(PlaybackSnapshot)

class PlayerAdapter : public QObject, public SubtitleAttaching {
    Q_OBJECT
    Q_PROPERTY(PlayerAdapter::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(qint32 timeMilliseconds READ timeMilliseconds NOTIFY timeMillisecondsChanged)
    Q_PROPERTY(qint32 durationMilliseconds READ durationMilliseconds NOTIFY durationMillisecondsChanged)
    Q_PROPERTY(QUrl currentURL READ currentURL NOTIFY currentURLChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(PlaybackSnapshot session READ session NOTIFY sessionChanged)
    Q_PROPERTY(int userSeekCount READ userSeekCount NOTIFY userSeekCountChanged)
    Q_PROPERTY(MediaTracks tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(int volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(bool isMuted READ isMuted WRITE setIsMuted NOTIFY isMutedChanged)

public:
    // A coarse mirror of libVLC's player state.
    enum class State { idle, opening, buffering, playing, paused, stopped, ended, error };
    Q_ENUM(State)

    struct DecodeCheck {
        bool streamsScheduled = false;          // the stream-count watchdog was scheduled
        std::optional<std::int64_t> firstTime;  // first time report after the start
        bool outputChecked = false;             // the video-output watchdog fired
    };

    // The AVI index check of a load: the state, or an exception
    // (Async::CancellationError when cancelled, anything else a failed read).
    using IndexCheck = std::function<QCoro::Task<AVIIndexState>(std::string url, Async::Cancellation cancellation)>;

    // What the adapter works with; tests replace any of it.
    struct Dependencies {
        std::shared_ptr<EnginePlayerFactory> players; // libVLC players
        PlayerLane* lane = nullptr;                   // the player lane
        Async::Clock* clock = nullptr;                // system uptime: now and the watchdog
        Async::Clock* continuousClock = nullptr;      // subtitle attach polling, the startup buffer
        std::optional<std::vector<std::string>> engineProblem;
        IndexCheck indexCheck;
        StartupBuffer::IndexReader startupIndex;      // the container index for the startup buffer
    };
    // The application's: real libVLC, the shared lane, the system clocks,
    // NativeImportCheck::engineProblem(), ContainerInspection.
    static Dependencies applicationDependencies();

    explicit PlayerAdapter(QObject* parent = nullptr);
    explicit PlayerAdapter(Dependencies dependencies, QObject* parent = nullptr);
    ~PlayerAdapter() override;

    // ---- Published.
    State state() const { return m_state; }
    qint32 timeMilliseconds() const { return m_timeMilliseconds; }
    qint32 durationMilliseconds() const { return m_durationMilliseconds; }
    QUrl currentURL() const { return m_currentURL; } // empty: none
    bool isPlaying() const { return m_isPlaying; }
    const PlaybackSnapshot& session() const { return m_session; }
    int userSeekCount() const { return m_userSeekCount; }
    const MediaTracks& tracks() const { return m_tracks; }
    int volume() const { return m_volume; }
    bool isMuted() const { return m_isMuted; }
    // Written by the player window and the shell; they call applyAudio() after.
    void setIsMuted(bool muted);

    // ---- Playback.
    // Starts a new playback of `url` (a running one is stopped first);
    // playback begins at `startPositionMs` (0: the start).
    void load(const QUrl& url, std::int64_t startPositionMs = 0);
    // As above for a torrent playback: before the player opens, the startup
    // buffer waits on `startup` (null: no wait) under `policy`; its hold
    // keeps the range wanted until the first frame, a failure, or stop().
    void load(const QUrl& url, std::shared_ptr<StartupBufferSource> startup, std::int64_t startPositionMs = 0,
              StartupBufferPolicy policy = StartupBufferPolicy::opening());
    // Ends the current playback. The completion is signalled once the
    // libVLC player has been closed on the lane (and the idle snapshot is
    // published); a second stop while it runs returns the same completion.
    std::shared_ptr<LaneCompletion> stop();
    void togglePlayPause();
    void pause();
    void seekTo(std::int64_t milliseconds);
    void seekBy(std::int64_t delta);
    void seekToFraction(float fraction);
    // As seekTo, without counting a user seek.
    void seekForResume(std::int64_t milliseconds);
    // Stores clamp(value, 0, 100); a volume above 0 unmutes.
    void setVolume(int value);
    void toggleMute();
    void applyAudio();
    void setSubtitleSize(SubtitleSize size);
    // Lifts the subtitles by `fraction` (0 to 0.9) of the picture's height,
    // so they clear the player's control bar while it shows; 0 puts them
    // back at the bottom. Kept for the players made later, and applied
    // again when the picture's size changes.
    void setSubtitleLift(double fraction);
    double subtitleLift() const { return m_subtitleLift; }
    // The byte source failed while serving `url`, or the range server cut
    // or refused a response for it.
    void reportSourceFailure(const KestrinError& error, const QUrl& url);
    // A response for `url` delivered bytes again after such a failure: a
    // read timeout, a cut or a refusal it remembered is over.
    void reportSourceRecovered(const QUrl& url);
    // The surface pictures go to (kept weakly); retargets an open player.
    void attach(VideoSurfaceView* view);

    // ---- Tracks and subtitle files.
    void selectAudioTrack(std::int32_t id);
    void selectSubtitle(std::int32_t id) override;
    // Adds a local subtitle file to the playing media, unselected; the track
    // id libVLC gave it, or nothing. Attaches run one after another.
    QCoro::Task<std::optional<std::int32_t>> attachSubtitleFile(QUrl url, QString title, QString detail) override;

    // ---- Settings the harnesses change before the first load.
    bool keepsSilent() const { return m_keepsSilent; }
    void setKeepsSilent(bool silent) { m_keepsSilent = silent; }
    const std::vector<std::string>& mediaOptions() const { return m_mediaOptions; }
    void setMediaOptions(std::vector<std::string> options) { m_mediaOptions = std::move(options); }
    bool checksAVIIndex() const { return m_checksAVIIndex; }
    void setChecksAVIIndex(bool checks) { m_checksAVIIndex = checks; }
    bool checksVideoOutput() const { return m_checksVideoOutput; }
    void setChecksVideoOutput(bool checks) { m_checksVideoOutput = checks; }

    // ---- Read by the harnesses and tests.
    QStringList stateHistory() const;
    const std::optional<AVIIndexState>& aviIndexState() const { return m_aviIndexState; }
    bool hasVideoOutput() const { return m_hasVideoOutput; }
    QSize videoSize() const { return m_videoSize; }
    const std::optional<std::vector<std::string>>& engineProblem() const { return m_engineProblem; }
    int staleEngineCallbacks() const { return m_staleEngineCallbacks; }
    int staleTrackResults() const { return m_staleTrackResults; }
    int subtitleChoices() const { return m_subtitleChoices; }
    std::int32_t lastSubtitleChoice() const { return m_lastSubtitleChoice; }
    const std::vector<MediaTrack>& externalSubtitles() const { return m_externalSubtitles; }
    const PlaybackMachine& machine() const { return m_machine; }
    const std::shared_ptr<PlaybackEngine>& engine() const { return m_engine; }
    SubtitleSize subtitleSize() const { return m_subtitleSize; }
    const std::optional<KestrinError>& lastSourceFailure() const { return m_lastSourceFailure; }
    // The startup buffer of this load.
    const std::optional<StartupBufferOutcome>& startupOutcome() const { return m_startupOutcome; }
    const std::optional<StartupBufferPlan>& startupPlan() const { return m_startupPlan; }
    bool holdsStartupRange() const { return m_startupHold != nullptr; }

    // ---- Pure rules.
    // ":start-time=" with seconds and three decimals, whatever the locale.
    static std::string startTimeOption(std::int64_t milliseconds);
    // 43, 59, 86.
    static std::int64_t textScale(SubtitleSize size);
    // The remembered source failure after a failed index read, and after
    // libVLC's error state.
    static PlaybackFailure failureAfterIndexRead(const std::optional<KestrinError>& lastSourceFailure);
    static PlaybackFailure failureAfterPlayerError(const std::optional<KestrinError>& lastSourceFailure);
    static const char* rawValue(State state);

signals:
    void stateChanged();
    void timeMillisecondsChanged();
    void durationMillisecondsChanged();
    void currentURLChanged();
    void isPlayingChanged();
    void sessionChanged();
    void userSeekCountChanged();
    void tracksChanged();
    void volumeChanged();
    void isMutedChanged();

private:
    struct Anchor {
        QPointer<PlayerAdapter> adapter;
    };
    // The running load task: its cancellation and its end.
    struct LoadTask {
        Async::Cancellation cancellation;
        std::shared_ptr<LaneCompletion> finished;
    };

    double now() const;
    void open(const std::shared_ptr<PlaybackEngine>& engine);
    void perform(const PlaybackMachine::Commands& commands);
    void publish();
    // `cause` says what failed, for the log line, which adds the libVLC
    // states of the load, the remembered source failure and whether a
    // frame was shown.
    void fail(const PlaybackFailure& failure, const QString& cause);
    // An end or stop of libVLC's own that stands for a failure.
    struct UnaskedEndFailure {
        PlaybackFailure failure;
        QString why;
    };
    std::optional<UnaskedEndFailure> failureOfUnaskedEnd(const EngineSnapshot& snapshot) const;
    // The position the player really reached (its last accepted time
    // report, never a pending seek's target) is within the end margin.
    bool reachedTheEnd() const;
    void judgeUnaskedEnd(const EngineSnapshot& snapshot, bool stopped);
    void endAsThePlayerSaid(bool stopped);
    void failAtUnaskedEnd(const UnaskedEndFailure& failure, bool stopped);
    // A failure judged from what libVLC or a read saw (an end, an error, a
    // timeout), which a failure that names its cause (storage, a full
    // disk) replaces.
    void failReplaceably(const PlaybackFailure& failure, const QString& cause);
    void replaceFailure(const PlaybackFailure& failure, const QString& cause);
    void forgetPassingSourceFailure();
    static QCoro::Task<void> judgeEndLater(std::shared_ptr<Anchor> anchor, std::shared_ptr<PlaybackEngine> engine,
                                           Async::Clock* clock, Async::Cancellation cancellation);
    // How long an end short of the film waits for the range server's
    // reports, which come on their own thread and may follow libVLC's end.
    static constexpr std::chrono::milliseconds kLateReportWindow{500};
    // How close to the duration the last time report of a film that played
    // to its end may be.
    static constexpr std::int64_t kEndOfFilmMargin = 5000;
    void startTicker();
    void captureEvent(const std::shared_ptr<PlaybackEngine>& engine, const std::optional<EngineSnapshot>& snapshot,
                      bool isTime);
    void receive(const EngineSnapshot& snapshot, bool isTime);
    void updateDuration(std::int64_t duration);
    void checkVideoOutput(std::int64_t time);
    void scheduleStreamCheck();
    void refreshTracks();
    void seekWithMachine(std::int64_t milliseconds);
    void noteEngineState(EnginePlayerState reported, State shown, bool playing);

    void setState(State state);
    void setTimeMilliseconds(qint32 value);
    void setDurationMilliseconds(qint32 value);
    void setCurrentURL(const QUrl& url);
    void setPlaying(bool playing);
    void setSession(const PlaybackSnapshot& snapshot);
    void setTracks(const MediaTracks& tracks);

    // Runs `body` on the GUI thread while the adapter exists. Any thread.
    static void onMain(const std::shared_ptr<Anchor>& anchor, std::function<void(PlayerAdapter&)> body);
    // What one load task does besides the index check.
    struct StartupRequest {
        std::shared_ptr<StartupBufferSource> source; // null: no startup buffer
        std::int64_t startPositionMs = 0;
        StartupBufferPolicy policy;
        Async::Clock* clock = nullptr;
        StartupBuffer::IndexReader readIndex;
    };
    void releaseStartupHold();
    void noteStartupProgress(const std::shared_ptr<PlaybackEngine>& engine, const StartupProgress& progress);
    static QCoro::Task<void> runLoad(std::shared_ptr<Anchor> anchor, std::shared_ptr<PlaybackEngine> engine,
                                     IndexCheck check, StartupRequest startup, Async::Cancellation cancellation,
                                     std::shared_ptr<LaneCompletion> finished);
    static QCoro::Task<void> finishStop(std::shared_ptr<Anchor> anchor, QUuid token,
                                        std::shared_ptr<LaneCompletion> loadFinished,
                                        std::shared_ptr<LaneCompletion> closed,
                                        std::shared_ptr<LaneCompletion> done);
    static QCoro::Task<void> streamCheck(std::shared_ptr<Anchor> anchor, std::shared_ptr<PlaybackEngine> engine,
                                         PlayerLane* lane, Async::Clock* clock, Async::Cancellation cancellation);
    static QCoro::Task<std::optional<std::int32_t>> runAttach(std::shared_ptr<Anchor> anchor,
                                                              std::shared_ptr<PlaybackEngine> engine,
                                                              std::shared_ptr<LaneCompletion> previous,
                                                              std::shared_ptr<LaneCompletion> mine, QUrl url,
                                                              QString title, QString detail);
    static QCoro::Task<std::optional<std::int32_t>> performAttach(std::shared_ptr<Anchor> anchor,
                                                                  std::shared_ptr<PlaybackEngine> engine, QUrl url,
                                                                  QString title, QString detail);

    const Dependencies m_dependencies;
    const std::shared_ptr<Anchor> m_anchor;

    // Published.
    State m_state = State::idle;
    qint32 m_timeMilliseconds = 0;
    qint32 m_durationMilliseconds = 0;
    QUrl m_currentURL;
    bool m_isPlaying = false;
    PlaybackSnapshot m_session;
    int m_userSeekCount = 0;
    MediaTracks m_tracks;
    int m_volume = 100;
    bool m_isMuted = false;

    // Settings.
    SubtitleSize m_subtitleSize = SubtitleSize::normal;
    double m_subtitleLift = 0;
    bool m_keepsSilent = false;
    std::vector<std::string> m_mediaOptions{":avi-index=2"};
    bool m_checksAVIIndex = true;
    bool m_checksVideoOutput = true;
    const std::optional<std::vector<std::string>> m_engineProblem;

    // The current load.
    std::shared_ptr<PlaybackEngine> m_engine;
    PlaybackMachine m_machine{0};
    QUuid m_lifecycle;
    std::shared_ptr<LaneCompletion> m_stopping;
    std::optional<LoadTask> m_indexInspection;
    Async::Cancellation m_loadCancellation; // cancelled by stop(): ends the watchdog sleeps
    QTimer m_ticker;
    QPointer<VideoSurfaceView> m_surface;
    std::optional<AVIIndexState> m_aviIndexState;
    bool m_indexCheckFailed = false;
    std::optional<StartupProgress> m_startupProgress;
    std::shared_ptr<StartupHold> m_startupHold;
    std::optional<StartupBufferOutcome> m_startupOutcome;
    std::optional<StartupBufferPlan> m_startupPlan;
    std::optional<KestrinError> m_lastSourceFailure;
    bool m_failureReplaceable = false; // see failReplaceably
    // libVLC's end short of the film, waiting out kLateReportWindow.
    struct PendingEnd {
        EngineSnapshot snapshot;
        bool stopped = false;
    };
    std::optional<PendingEnd> m_pendingEnd;
    DecodeCheck m_decodeCheck;
    bool m_hasVideoOutput = false;
    QSize m_videoSize;
    std::optional<EnginePlayerState> m_lastEngineState;
    std::vector<State> m_stateHistory;
    int m_staleEngineCallbacks = 0;
    int m_staleTrackResults = 0;

    // Tracks.
    std::vector<MediaTrack> m_externalSubtitles;
    std::shared_ptr<LaneCompletion> m_attachChain;
    int m_subtitleChoices = 0;
    std::int32_t m_lastSubtitleChoice = -1;
};
