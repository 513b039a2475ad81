// OpeningModel: construction, the observers it installs, the published
// values and the admission and token rules.

#include "App/Opening/OpeningModel.h"

#include "App/PlayerWindow/CacheLimitModel.h"
#include "Core/Async/HandOver.h"
#include "Core/Async/LaneJob.h"
#include "Core/NativeTorrent.h"
#include "Core/NativeWorker.h"
#include "Core/Platform/Logging.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// The lane `.torrent` files are read on: a FIFO or a slow disk stalls it,
// never the GUI thread or the shared pool.
std::shared_ptr<NativeWorker> fileLane()
{
    // Created by the first read and kept until the process ends, so all models in the process
    // share it.
    static const std::shared_ptr<NativeWorker> lane = NativeWorker::create("torrent-file", 1, NativeQoS::userInitiated);
    return lane;
}

QCoro::Task<TorrentFileReader::Result> readOnLane(QUrl url)
{
    // The job runs on the lane's thread, so it captures the URL by value.
    std::function<TorrentFileReader::Result(NativeCancellation&)> job = [url](NativeCancellation&) {
        return TorrentFileReader::read(url, TorrentFileReader::openingLimit);
    };
    // The fresh Cancellation is shared with no one, so a superseded read runs to its end and its
    // result has to be dropped on arrival by its input serial.
    QCoro::Task<TorrentFileReader::Result> reading = Async::run(fileLane(), Async::Cancellation(), std::move(job));
    TorrentFileReader::Result result = co_await std::move(reading);
    co_return result;
}

// Not a coroutine: it passes on the task it is given, so cancelling goes straight to the parse.
QCoro::Task<TorrentMetadata> parseOnMetadataLane(QByteArray data, Async::Cancellation cancellation)
{
    return NativeTorrent::parseMetadata(std::move(data), NativeWorker::metadata(), std::move(cancellation));
}

QCoro::Task<CacheCleanupReport> sweepRoot(QString root)
{
    return SessionCacheRecovery::sweep(std::move(root));
}

} // namespace

// `d.defaults` must be set, because the four policies are built from it in the initializer list,
// before the body runs. A null clock, reader, parser or sweep selects the default named here.
OpeningModel::OpeningModel(Dependencies d, QObject* parent)
    : QObject(parent)
    , m_player(d.player)
    , m_cacheLimit(d.cacheLimit)
    , m_history(d.history)
    , m_status(std::move(d.status))
    , m_recovery(std::move(d.recovery))
    , m_subtitles(std::move(d.subtitles))
    , m_resolver(std::move(d.resolver))
    , m_starter(std::move(d.starter))
    , m_disclosure(*d.defaults)
    , m_budgets(*d.defaults)
    , m_uploadLimits(*d.defaults)
    , m_pauseUploads(*d.defaults)
    , m_swarm(std::move(d.swarm))
    , m_metadataTimeout(d.metadataTimeout)
    , m_sessionsRoot(std::move(d.sessionsRoot))
    , m_clock(d.clock ? *d.clock : Async::Clock::continuous())
    , m_reader(d.reader ? std::move(d.reader) : FileReading(readOnLane))
    , m_parser(d.parser ? std::move(d.parser) : Parsing(parseOnMetadataLane))
    , m_sweep(d.sweep ? std::move(d.sweep) : Sweeping(sweepRoot))
    , m_anchor(std::make_shared<Anchor>())
    , m_steps(Async::Stream<CleanupStep>::create())
{
    // `m_history` is absent from this check because running without a history is allowed.
    Q_ASSERT(m_player && m_cacheLimit && m_status && m_recovery && m_subtitles && m_resolver && m_starter);
    m_anchor->model = this;
    // The baselines are taken before connecting, so the observers react to changes from here on.
    // With a seek count of 3 now, a first signal at 3 is ignored and one at 4 counts as a user
    // seek.
    m_lastState = m_player->session().state;
    m_lastRenderedFirstFrame = m_player->session().hasRenderedFirstFrame;
    m_lastUserSeekCount = m_player->userSeekCount();
    connect(m_player, &Opening::Player::sessionChanged, this, &OpeningModel::player_sessionChanged);
    connect(m_player, &Opening::Player::userSeekCountChanged, this, &OpeningModel::player_userSeekCountChanged);
    if (m_history)
        connect(m_history, &Opening::History::healthChanged, this, &OpeningModel::history_healthChanged);
}

// Releases what it holds; cancels no task and stops no session.
OpeningModel::~OpeningModel() = default;

const QLoggingCategory& OpeningModel::log()
{
    return lcSession();
}

// Callers hold the anchor instead of the model, whose QPointer empties itself when the model is
// destroyed. The call is posted to the application object, which does not depend on the model's
// life, and the pointer is read on the GUI thread, where the model also dies. It is queued even
// when called from the GUI thread, so `body` runs after the caller has moved on and must check its
// token again.
void OpeningModel::onMain(const std::shared_ptr<Anchor>& anchor, std::function<void(OpeningModel&)> body)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        Async::HandedOver([anchor, body = std::move(body)] {
            if (OpeningModel* model = anchor->model)
                body(*model);
        }),
        Qt::QueuedConnection);
}

bool OpeningModel::admitted() const
{
    // Quitting refuses before the hook is asked; an empty hook admits.
    return !m_isQuitting && (!admission || admission());
}

bool OpeningModel::isCurrent(std::uint64_t token, const Async::Cancellation& cancellation) const
{
    // Both halves are needed. With `m_attempt` at 5, work holding token 4 has been superseded even
    // if nobody cancelled it, while work holding 5 may have been cancelled with no successor.
    return token == m_attempt && !cancellation.isCancelled();
}

// ---- Observers.

void OpeningModel::player_sessionChanged()
{
    // One snapshot serves all the steps below, so they judge the same moment.
    const PlaybackSnapshot snapshot = m_player->session();
    // The signal also fires for changes other than the state. Comparing with the last state starts
    // the completion once per arrival at `ended`, and storing it first keeps a nested signal from
    // starting it again. The current attempt goes along so that a completion overtaken by newer
    // work can be recognised.
    if (snapshot.state != m_lastState) {
        m_lastState = snapshot.state;
        if (snapshot.state == SessionState::ended)
            completionTask(QPointer<OpeningModel>(this), m_attempt);
    }
    // Runs on every signal, unlike the steps around it, which wait for a difference.
    observeResume(snapshot);
    if (m_playback && pauseDecision(snapshot) != m_uploadsPaused)
        sendUploadSettings(m_playback, snapshot);
    // Acts on the change from false to true; the fall back to false is recorded too, so the next
    // first frame is reported again.
    if (snapshot.hasRenderedFirstFrame != m_lastRenderedFirstFrame) {
        m_lastRenderedFirstFrame = snapshot.hasRenderedFirstFrame;
        if (snapshot.hasRenderedFirstFrame)
            m_subtitles->playerReady();
    }
}

void OpeningModel::player_userSeekCountChanged()
{
    const int count = m_player->userSeekCount();
    if (count == m_lastUserSeekCount)
        return;
    m_lastUserSeekCount = count;
    // Resume actions carry the epoch they were started with, so a seek by the user marks those
    // already under way as outdated.
    ++m_seekEpoch;
    // The user's own seek wins over a resume that is still waiting; other phases are left as they
    // are.
    if (m_resume && m_resume->phase.kind() == ResumeCoordinator::Phase::Kind::waiting)
        m_resume->phase = ResumeCoordinator::Phase::abandoned();
    dismissResumeNotice();
}

void OpeningModel::history_healthChanged()
{
    // `m_history` is not null here, since the connection is made only when there is one.
    warnAboutHistory(m_history->health());
}

// ---- Published values.

void OpeningModel::setPhase(Phase phase)
{
    // Republished even when equal: a peer count that did not change is
    // still news to the waiting screen.
    m_phase = std::move(phase);
    emit phaseChanged();
}

void OpeningModel::setContents(std::optional<TorrentContents> contents)
{
    // Compared before the move below empties `contents`. Two empty values count as the same, and
    // when both are set, the torrent bytes and the magnet decide. The new value is stored either
    // way; only the signal depends on the result.
    const bool same = contents.has_value() == m_contents.has_value()
        && (!contents || (contents->torrentData == m_contents->torrentData && contents->magnet == m_contents->magnet));
    m_contents = std::move(contents);
    if (!same)
        emit contentsChanged();
}

void OpeningModel::setSelection(std::optional<std::int64_t> id)
{
    if (id == m_selection)
        return;
    // Stored before the signal, as in the setters below, so a slot that reads the value back gets
    // the new one, and a slot that sets it again to the same value ends at the check above.
    m_selection = id;
    emit selectionChanged();
}

void OpeningModel::setFileStatuses(StatusMap statuses)
{
    if (statuses == m_fileStatuses)
        return;
    m_fileStatuses = std::move(statuses);
    emit fileStatusesChanged();
}

void OpeningModel::setTrees(FileTrees trees)
{
    // Published without a comparison, so each call makes the views rebuild from the signal, even
    // for equal trees.
    m_trees = std::move(trees);
    emit treesChanged();
}

void OpeningModel::setExpandedFolders(QSet<FileTreeID> folders)
{
    if (folders == m_expandedFolders)
        return;
    m_expandedFolders = std::move(folders);
    emit expandedFoldersChanged();
}

void OpeningModel::setSwitchingTo(std::optional<std::int64_t> id)
{
    if (id == m_switchingTo)
        return;
    m_switchingTo = id;
    emit switchingToChanged();
}

void OpeningModel::setResumeNotice(std::optional<ResumeNotice> notice)
{
    if (notice == m_resumeNotice)
        return;
    m_resumeNotice = std::move(notice);
    emit resumeNoticeChanged();
}

void OpeningModel::setHistoryWarning(std::optional<HistoryWarning> warning)
{
    if (warning == m_historyWarning)
        return;
    m_historyWarning = std::move(warning);
    emit historyWarningChanged();
}

void OpeningModel::setSheet(std::optional<Sheet> sheet)
{
    if (sheet == m_sheet)
        return;
    m_sheet = sheet;
    emit sheetChanged();
}

void OpeningModel::dismissSheet(Sheet which)
{
    // An empty `m_sheet` compares unequal to any sheet, so a late or repeated close does nothing.
    if (m_sheet == which)
        setSheet(std::nullopt);
}

void OpeningModel::raise(Failure::Kind kind)
{
    // Takes the place of a failure still on show, and signals even when the kind is the same as
    // before.
    m_failure.emplace(std::move(kind));
    emit failureChanged();
}

void OpeningModel::dismissFailure(const QUuid& id)
{
    if (!m_failure || m_failure->id != id)
        return;
    m_failure.reset();
    emit failureChanged();
}

void OpeningModel::setFileImporterPresented(bool presented)
{
    if (presented == m_isFileImporterPresented)
        return;
    m_isFileImporterPresented = presented;
    emit isFileImporterPresentedChanged();
}

void OpeningModel::setActiveCacheBudget(std::optional<SessionCacheBudget> budget)
{
    if (budget == m_activeCacheBudget)
        return;
    m_activeCacheBudget = budget;
    emit activeCacheBudgetChanged();
}

void OpeningModel::setCleanupReport(CacheCleanupReport report)
{
    // Each sweep's report is announced, including one equal to the last.
    m_cleanupReport = std::move(report);
    emit cleanupReportChanged();
}
