#pragma once

// OpeningModel: the one object that takes the application from an input (a
// magnet link, a `.torrent` file, a recently played entry, a relaunch
// handoff) to a playing file and back. It publishes what the opening
// screens, the player window and the shell show, and owns at most one
// playback session; a new session starts only after the previous one saved
// its position, released the player and removed its data (replace()).
//
// Its operations are split by concern over several files:
//   OpeningModelState.cpp        construction, observers, published values
//   OpeningInputs.cpp            inputs, recents, relaunch, panels
//   OpeningMetadataResolution.cpp  magnet links to `.torrent` bytes
//   OpeningUploadDisclosure.cpp  the one-time upload disclosure
//   OpeningFilePresentation.cpp  presenting a torrent, choosing a file
//   OpeningPlaybackStart.cpp     starting a session, upload settings
//   OpeningReplacement.cpp       replacing and ending work, shutdown
//   OpeningHistoryNotices.cpp    resume notice, history warning, statuses
//
// Late results are refused by counters: `inputSerial` per input, `attempt`
// per work item; a result carrying an older value is dropped and counted in
// staleResultsRejected.
//
// Thread: GUI thread only. Work runs in member coroutines that hold the
// model through a QPointer and re-check it after every co_await; callbacks
// from engine threads are queued here with their token.

#include "App/Opening/OpeningSeams.h"
#include "App/Opening/OpeningTypes.h"
#include "App/Opening/UploadDisclosurePolicy.h"
#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Core/Async/OneShot.h"
#include "Core/Async/Stream.h"
#include "Core/FileTree.h"
#include "Core/History/RecentEntry.h"
#include "Core/Session/CacheBudget.h"
#include "Core/Session/ResumeCoordinator.h"
#include "Core/Session/SessionPolicies.h"
#include "Core/TorrentContents.h"
#include "Playback/SessionCacheRecovery.h"
#include "Playback/StartupBuffer.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class CacheLimitModel;
class UserDefaults;

// What the relaunch coordinator needs to reopen the playing file.
struct RelaunchSource {
    HistoryKey key;
    StoredTorrent torrent;
    friend bool operator==(const RelaunchSource&, const RelaunchSource&) = default;
};

class OpeningModel : public QObject {
    Q_OBJECT

public:
    using Phase = Opening::Phase;
    using Sheet = Opening::Sheet;
    using Failure = Opening::Failure;
    using ResumeNotice = Opening::ResumeNotice;
    using HistoryWarning = Opening::HistoryWarning;
    using StatusMap = QHash<std::int64_t, FileHistoryStatus>;
    // A work item: runs with its attempt token and its cancellation.
    using WorkItem = std::function<QCoro::Task<void>(std::uint64_t token, Async::Cancellation cancellation)>;
    // `.torrent` file reading, off the GUI thread.
    using FileReading = std::function<QCoro::Task<TorrentFileReader::Result>(QUrl url)>;
    // `.torrent` parsing, off the GUI thread.
    using Parsing = std::function<QCoro::Task<TorrentMetadata>(QByteArray data, Async::Cancellation cancellation)>;
    using Sweeping = std::function<QCoro::Task<CacheCleanupReport>(QString root)>;

    struct Dependencies {
        Opening::Player* player = nullptr;         // REQUIRED; outlives the model
        CacheLimitModel* cacheLimit = nullptr;     // REQUIRED; outlives the model
        Opening::History* history = nullptr;       // optional; outlives the model
        std::shared_ptr<Opening::Status> status;
        std::shared_ptr<Opening::Recovery> recovery;
        std::shared_ptr<Opening::Subtitles> subtitles;
        std::shared_ptr<MetadataResolving> resolver;
        std::shared_ptr<Opening::PlaybackStarting> starter;
        UserDefaults* defaults = nullptr;          // REQUIRED; the policies' store
        SwarmConfiguration swarm;
        std::chrono::milliseconds metadataTimeout{60000};
        QString sessionsRoot;
        // Times the metadata wait and the toasts; the continuous clock.
        Async::Clock* clock = nullptr;
        FileReading reader;    // default: TorrentFileReader on a lane of its own
        Parsing parser;        // default: NativeTorrent on NativeWorker::metadata()
        Sweeping sweep;        // default: SessionCacheRecovery::sweep
    };

    // Missing seams get the application's defaults where one exists
    // (OpeningModelFactory fills them for the shell).
    explicit OpeningModel(Dependencies dependencies, QObject* parent = nullptr);
    ~OpeningModel() override;

    // ---- Published.
    const Phase& phase() const { return m_phase; }
    const std::optional<TorrentContents>& contents() const { return m_contents; }
    std::optional<std::int64_t> selection() const { return m_selection; }
    const StatusMap& fileStatuses() const { return m_fileStatuses; }
    const FileTrees& trees() const { return m_trees; }
    const QSet<FileTreeID>& expandedFolders() const { return m_expandedFolders; }
    std::optional<std::int64_t> switchingTo() const { return m_switchingTo; }
    const std::optional<ResumeNotice>& resumeNotice() const { return m_resumeNotice; }
    const std::optional<HistoryWarning>& historyWarning() const { return m_historyWarning; }
    std::optional<Sheet> sheet() const { return m_sheet; }
    const std::optional<Failure>& failure() const { return m_failure; }
    bool isFileImporterPresented() const { return m_isFileImporterPresented; }
    std::optional<SessionCacheBudget> activeCacheBudget() const { return m_activeCacheBudget; }
    const std::optional<CacheCleanupReport>& cleanupReport() const { return m_cleanupReport; }

    // The chooser's selection (views write through here).
    void setSelection(std::optional<std::int64_t> id);
    // A user's close of a sheet: clears it only while it is still `which`.
    void dismissSheet(Sheet which);
    // The alert was closed: clears it only while it is still that failure.
    void dismissFailure(const QUuid& id);
    // The file panel closed.
    void setFileImporterPresented(bool presented);

    // ---- Readable state.
    bool isQuitting() const { return m_isQuitting; }
    // The shell sets it while it quits outside shutdown() (and clears it
    // when the quit is abandoned).
    void setQuitting(bool quitting) { m_isQuitting = quitting; }
    int staleResultsRejected() const { return m_staleResultsRejected; }
    int disclosurePresentations() const { return m_disclosurePresentations; }
    int workInFlight() const { return m_workInFlight; }
    std::uint64_t inputSerial() const { return m_inputSerial; }
    std::uint64_t attempt() const { return m_attempt; }
    bool isCheckpointSaved() const { return m_isCheckpointSaved; }
    bool uploadsPaused() const { return m_uploadsPaused; }
    const std::optional<ResumeCoordinator>& pendingResume() const { return m_resume; }
    const std::optional<MagnetLink>& lastMagnet() const { return m_lastMagnet; }
    const std::shared_ptr<Opening::Session>& playback() const { return m_playback; }
    std::size_t disclosureWaiterCount() const { return m_disclosureWaiters.size(); }
    const QHash<InfoHashes, QSet<FileTreeID>>& expansionMemory() const { return m_expansionMemory; }
    Opening::Player* player() const { return m_player; }
    Opening::History* history() const { return m_history; }
    CacheLimitModel* cacheLimit() const { return m_cacheLimit; }

    // ---- Hooks the shell installs once its services start.
    std::function<bool()> admission = [] { return true; };
    std::function<void()> onWorkFinished;

    // Pre-roll policy handed to the player; display times of the toasts.
    std::optional<StartupBufferPolicy> startupPolicy = StartupBufferPolicy::opening();
    std::chrono::milliseconds resumeNoticeDuration{6000};
    std::chrono::milliseconds historyWarningDuration{8000};

    // Teardown progress for the quit coordinator (one consumer).
    Async::Stream<CleanupStep>& cleanupSteps() { return m_steps.first; }

    // ---- Inputs.
    void open(const QUrl& url);
    void open(const TorrentInput& input);
    bool openMagnet(const QString& text);
    void presentMagnetSheet();
    void openRecent(const RecentEntry& entry, bool fromBeginning);
    void showAllFiles(const RecentEntry& entry);
    QCoro::Task<void> resumeAfterRelaunch(HistoryKey key, std::optional<StoredTorrent> torrent);
    void presentFileImporter();
    void retryMetadata();

    // ---- Disclosure.
    void acknowledgeDisclosure();

    // ---- Choice.
    void play(std::optional<std::int64_t> id);
    bool switchFile(std::int64_t id);

    // ---- Upload settings.
    void reapplyUploadSettings();

    // ---- Ending work.
    QCoro::Task<CacheCleanupReport> recoverAbandonedSessions();
    void stopPlayback();
    void cancel();
    void chooseAnotherFile();
    void startOver();
    QCoro::Task<void> shutdown();
    bool hasWorkToRelease() const;
    std::optional<RelaunchSource> relaunchSource() const;

    // ---- History facing.
    void dismissResumeNotice();
    QCoro::Task<void> refreshFileStatuses();
    void setExpanded(const FileTreeID& id, bool expanded);
    bool isExpanded(const FileTreeID& id) const { return m_expandedFolders.contains(id); }
    void reveal(std::int64_t index);
    void removeFromRecents(const RecentEntry& entry);

    // The model's log category ("com.tarrow.Kestrin.session").
    static const QLoggingCategory& log();

signals:
    void phaseChanged();
    void contentsChanged();
    void selectionChanged();
    void fileStatusesChanged();
    void treesChanged();
    void expandedFoldersChanged();
    void switchingToChanged();
    void resumeNoticeChanged();
    void historyWarningChanged();
    void sheetChanged();
    void failureChanged();
    void isFileImporterPresentedChanged();
    void activeCacheBudgetChanged();
    void cleanupReportChanged();

private:
    struct Anchor {
        QPointer<OpeningModel> model;
    };
    // One work item's task: its cancellation and its end, which many await.
    struct WorkTask {
        Async::Cancellation cancellation;
        std::shared_ptr<LaneCompletion> finished;
    };
    using LoadResult = std::variant<TorrentContents, KestrinError>;

    // ---- Publishing.
    void setPhase(Phase phase);
    void setContents(std::optional<TorrentContents> contents);
    void setFileStatuses(StatusMap statuses);
    void setTrees(FileTrees trees);
    void setExpandedFolders(QSet<FileTreeID> folders);
    void setSwitchingTo(std::optional<std::int64_t> id);
    void setResumeNotice(std::optional<ResumeNotice> notice);
    void setHistoryWarning(std::optional<HistoryWarning> warning);
    void setSheet(std::optional<Sheet> sheet);
    void raise(Failure::Kind kind);
    void setActiveCacheBudget(std::optional<SessionCacheBudget> budget);
    void setCleanupReport(CacheCleanupReport report);
    bool admitted() const;
    bool isCurrent(std::uint64_t token, const Async::Cancellation& cancellation) const;
    void rejectStale() { ++m_staleResultsRejected; }
    // Runs `body` on the GUI thread while the model exists. Any thread.
    static void onMain(const std::shared_ptr<Anchor>& anchor, std::function<void(OpeningModel&)> body);

    // ---- Observers.
    void player_sessionChanged();
    void player_userSeekCountChanged();
    void history_healthChanged();

    // ---- Inputs.
    void openMagnet(const MagnetLink& link);
    void openTorrentFile(const QUrl& url);
    static QCoro::Task<void> torrentFileTask(QPointer<OpeningModel> self, QUrl url, std::uint64_t serial);
    static QCoro::Task<LoadResult> load(FileReading reader, Parsing parser, QUrl url);
    // Kept bytes rebuilt into contents; `readBytes` tells whether there were
    // any bytes to judge.
    struct KeptContents {
        std::optional<TorrentContents> contents;
        bool readBytes = false;
    };
    static QCoro::Task<KeptContents> contentsOf(Parsing parser, std::optional<StoredTorrent> torrent,
                                                TorrentIdentity identity);
    static QCoro::Task<void> recentTask(QPointer<OpeningModel> self, RecentEntry entry, bool fromBeginning,
                                        bool showAll, std::uint64_t serial);
    static QCoro::Task<void> magnetWork(QPointer<OpeningModel> self, MagnetLink link, QString name,
                                        std::uint64_t token, Async::Cancellation cancellation);
    static QCoro::Task<void> presentWork(QPointer<OpeningModel> self, TorrentContents contents,
                                         std::optional<std::int64_t> preselecting, std::uint64_t token,
                                         Async::Cancellation cancellation);
    static QCoro::Task<void> playWork(QPointer<OpeningModel> self, TorrentEntry entry, TorrentContents contents,
                                      bool fromBeginning, bool awaitsDisclosure, bool refreshesStatuses,
                                      std::uint64_t token, Async::Cancellation cancellation);

    // ---- Metadata.
    static QCoro::Task<void> resolve(QPointer<OpeningModel> self, MagnetLink link, QString name, std::uint64_t token,
                                     Async::Cancellation cancellation);
    void updatePeers(std::int64_t peers, std::uint64_t token);

    // ---- Disclosure.
    static QCoro::Task<bool> awaitDisclosure(QPointer<OpeningModel> self, std::uint64_t token,
                                             Async::Cancellation cancellation);
    void releaseDisclosureWaiters();
    void cancelDisclosureWaiter(const QUuid& id);

    // ---- Presentation.
    static QCoro::Task<void> present(QPointer<OpeningModel> self, TorrentContents contents, std::uint64_t token,
                                     std::optional<std::int64_t> preselecting, Async::Cancellation cancellation);
    static QCoro::Task<void> presentSelected(QPointer<OpeningModel> self, TorrentEntry entry,
                                             TorrentContents contents, std::uint64_t token, bool fromBeginning,
                                             Async::Cancellation cancellation);
    void play(const TorrentEntry& entry, const TorrentContents& contents, bool fromBeginning);

    // ---- Starting.
    static QCoro::Task<void> startPlayback(QPointer<OpeningModel> self, TorrentEntry entry, TorrentContents contents,
                                           std::uint64_t token, bool fromBeginning,
                                           Async::Cancellation cancellation);
    void sendUploadSettings(const std::shared_ptr<Opening::Session>& playback, const PlaybackSnapshot& snapshot);
    bool pauseDecision(const PlaybackSnapshot& snapshot) const;
    bool wantsData() const;
    static QCoro::Task<void> uploadTask(QPointer<OpeningModel> self, std::shared_ptr<Opening::Session> playback,
                                        UploadRateLimit limit, bool paused);
    static QCoro::Task<void> sweepTask(QPointer<OpeningModel> self);

    // ---- Replacing.
    void replace(std::optional<WorkItem> work);
    static QCoro::Task<void> runWork(QPointer<OpeningModel> self, std::optional<QCoro::Task<bool>> endTask,
                                     std::optional<WorkTask> previous, std::shared_ptr<LaneCompletion> stopTask,
                                     std::optional<WorkItem> work, std::shared_ptr<Opening::Session> old,
                                     std::uint64_t token, WorkTask mine);
    static QCoro::Task<void> retryAfterFailedTeardown(QPointer<OpeningModel> self, TeardownReport report);
    static QCoro::Task<void> completionTask(QPointer<OpeningModel> self, std::uint64_t captured);
    void abandonWorkflow();
    void playbackCompleted(std::uint64_t captured);

    // ---- History facing.
    void observeResume(const PlaybackSnapshot& snapshot);
    static QCoro::Task<void> resumeActions(QPointer<OpeningModel> self, std::vector<ResumeCoordinator::Action> actions,
                                           std::uint64_t attempt, int seekEpoch);
    void showResumeNotice(std::int64_t positionMs);
    void warnAboutHistory(const HistoryHealth& health);
    void dismissHistoryWarning();
    static QCoro::Task<void> toastTimer(QPointer<OpeningModel> self, QUuid id, bool isNotice,
                                        std::chrono::milliseconds duration, Async::Cancellation cancellation);
    std::optional<HistoryKey> historyKey(const TorrentEntry& entry, const TorrentContents& contents) const;
    static QCoro::Task<StatusMap> loadStatuses(QPointer<OpeningModel> self, TorrentContents contents);
    static QCoro::Task<void> refreshTask(QPointer<OpeningModel> self);
    static QCoro::Task<void> removeTask(QPointer<OpeningModel> self, RecentEntry entry);
    void rememberExpansion();

    // ---- Dependencies.
    Opening::Player* const m_player;
    CacheLimitModel* const m_cacheLimit;
    Opening::History* const m_history;
    const std::shared_ptr<Opening::Status> m_status;
    const std::shared_ptr<Opening::Recovery> m_recovery;
    const std::shared_ptr<Opening::Subtitles> m_subtitles;
    const std::shared_ptr<MetadataResolving> m_resolver;
    const std::shared_ptr<Opening::PlaybackStarting> m_starter;
    UploadDisclosurePolicy m_disclosure;
    CacheBudgetPolicy m_budgets;
    UploadRateLimitPolicy m_uploadLimits;
    PauseUploadsPolicy m_pauseUploads;
    const SwarmConfiguration m_swarm;
    const std::chrono::milliseconds m_metadataTimeout;
    const QString m_sessionsRoot;
    Async::Clock& m_clock;
    const FileReading m_reader;
    const Parsing m_parser;
    const Sweeping m_sweep;
    const std::shared_ptr<Anchor> m_anchor;

    // ---- Published.
    Phase m_phase = Phase::start();
    std::optional<TorrentContents> m_contents;
    std::optional<std::int64_t> m_selection;
    StatusMap m_fileStatuses;
    FileTrees m_trees = FileTrees::empty();
    QSet<FileTreeID> m_expandedFolders;
    std::optional<std::int64_t> m_switchingTo;
    std::optional<ResumeNotice> m_resumeNotice;
    std::optional<HistoryWarning> m_historyWarning;
    std::optional<Sheet> m_sheet;
    std::optional<Failure> m_failure;
    bool m_isFileImporterPresented = false;
    std::optional<SessionCacheBudget> m_activeCacheBudget;
    std::optional<CacheCleanupReport> m_cleanupReport;

    // ---- Stored.
    QHash<InfoHashes, QSet<FileTreeID>> m_expansionMemory;
    bool m_uploadsPaused = false;
    std::optional<Async::Cancellation> m_noticeTimer;
    std::optional<Async::Cancellation> m_warningTimer;
    std::optional<ResumeCoordinator> m_resume;
    int m_seekEpoch = 0;
    int m_lastUserSeekCount = 0;
    SessionState m_lastState = SessionState::idle;
    bool m_lastRenderedFirstFrame = false;
    bool m_historySessionActive = false;
    bool m_warnedThisSession = false;
    std::uint64_t m_inputSerial = 0;
    std::uint64_t m_attempt = 0;
    std::optional<WorkTask> m_work;
    std::optional<MagnetLink> m_lastMagnet;
    std::map<QUuid, std::shared_ptr<Async::OneShot<void>>> m_disclosureWaiters;
    std::shared_ptr<Opening::Session> m_playback;
    // cleanupSteps and its producer, stepSink.
    std::pair<Async::Stream<CleanupStep>, Async::Stream<CleanupStep>::Continuation> m_steps;
    int m_workInFlight = 0;
    int m_staleResultsRejected = 0;
    int m_disclosurePresentations = 0;
    bool m_isQuitting = false;
    bool m_isCheckpointSaved = true;
};
