// OpeningModel: replace(), the one place that stops what runs and starts
// something new, and the operations built on it that end or redirect work.

#include "App/Opening/OpeningModel.h"

#include "App/PlayerWindow/CacheLimitModel.h"
#include "Core/Async/CancellationError.h"

void OpeningModel::replace(std::optional<WorkItem> work)
{
    // New work only once the program is admitted.
    if (work && !admitted())
        return;
    // A new attempt: the switching mark goes and the running work is cancelled.
    const std::uint64_t token = ++m_attempt;
    setSwitchingTo(std::nullopt);
    std::optional<WorkTask> previous = std::exchange(m_work, std::nullopt);
    if (previous)
        previous->cancellation.cancel();
    // The old playback's cleanup steps reach the steps stream, the bytes to remove with them.
    std::shared_ptr<Opening::Session> old = m_playback;
    const std::optional<std::int64_t> bytes = m_status->cacheUsed();
    if (old) {
        Async::Stream<CleanupStep>::Continuation sink = m_steps.second;
        old->setStepObserver([sink, bytes](const CleanupStep& step) {
            sink.yield(step.kind() == CleanupStep::Kind::removingData ? CleanupStep::removingData(bytes) : step);
        });
    }
    // The history session ends (saving the position).
    std::optional<QCoro::Task<bool>> endTask;
    if (m_history)
        endTask.emplace(m_history->endSession());
    // Everything of the old playback is forgotten at once.
    m_resume.reset();
    m_historySessionActive = false;
    dismissResumeNotice();
    dismissHistoryWarning();
    m_subtitles->end();
    m_playback.reset();
    setActiveCacheBudget(std::nullopt);
    m_cacheLimit->setNotice(std::nullopt);
    m_status->end();
    m_recovery->end();
    // The player stops when it has something loaded.
    std::shared_ptr<LaneCompletion> stopTask;
    if (old || !m_player->currentURL().isEmpty())
        stopTask = m_player->stop();
    // The rest runs as this attempt's work, on a later turn.
    ++m_workInFlight;
    WorkTask mine{Async::Cancellation(), std::make_shared<LaneCompletion>()};
    m_work = mine;
    runWork(QPointer<OpeningModel>(this), std::move(endTask), std::move(previous), std::move(stopTask),
            std::move(work), std::move(old), token, std::move(mine));
}

// The task of one replace(). It begins on a later turn of the event loop,
// so no work item ever runs inside replace() itself.
QCoro::Task<void> OpeningModel::runWork(QPointer<OpeningModel> self, std::optional<QCoro::Task<bool>> endTask,
                                        std::optional<WorkTask> previous, std::shared_ptr<LaneCompletion> stopTask,
                                        std::optional<WorkItem> work, std::shared_ptr<Opening::Session> old,
                                        std::uint64_t token, WorkTask mine)
{
    try {
        auto systemJob = Async::Clock::system().sleep(std::chrono::milliseconds(0), Async::Cancellation());
        co_await std::move(systemJob);
    } catch (...) {
    }
    // The cleanup starts by saving the position.
    if (endTask && self)
        self->m_steps.second.yield(CleanupStep::savingPosition());
    // The previous work ends first.
    if (previous)
        co_await previous->finished->wait();
    // Then the player stop.
    if (stopTask)
        co_await stopTask->wait();
    // Then the history session, whose result says whether the position was saved.
    if (endTask) {
        const bool saved = co_await std::move(*endTask);
        if (self)
            self->m_isCheckpointSaved = saved;
    }
    // With nothing new to start, the files' statuses are read again.
    if (!work && self)
        co_await self->refreshFileStatuses();
    // The old playback stops; a session folder left behind is swept again.
    if (old) {
        const TeardownReport report = co_await old->stop();
        if (report.cleanupError != 0 && self)
            self->retryAfterFailedTeardown(report);
    }
    // The new work runs if this attempt is still the latest.
    if (self && work && self->m_attempt == token) {
        try {
            QCoro::Task<void> job = (*work)(token, mine.cancellation);
            co_await std::move(job);
        } catch (const std::exception& error) {
            qCWarning(log).noquote() << "work item ended with an error:" << error.what();
        } catch (...) {
            qCWarning(log) << "work item ended with an unknown error";
        }
    }
    // The attempt is done.
    if (self) {
        --self->m_workInFlight;
        if (self->onWorkFinished)
            self->onWorkFinished();
    }
    mine.finished->signal();
}

void OpeningModel::retryAfterFailedTeardown(const TeardownReport& report)
{
    qCCritical(log, "session directory not removed at teardown (errno %d); sweeping again", report.cleanupError);
    sweepTask(QPointer<OpeningModel>(this));
}

QCoro::Task<CacheCleanupReport> OpeningModel::recoverAbandonedSessions()
{
    QPointer<OpeningModel> self(this);
    const Sweeping sweep = m_sweep;
    auto sweepJob = sweep(m_sessionsRoot);
    CacheCleanupReport report = co_await std::move(sweepJob);
    if (self) {
        self->setCleanupReport(report);
        report.log(log());
    }
    co_return report;
}

void OpeningModel::playbackCompleted(std::uint64_t captured)
{
    if (m_attempt == captured && m_playback && m_player->session().state == SessionState::ended)
        stopPlayback();
}

QCoro::Task<void> OpeningModel::completionTask(QPointer<OpeningModel> self, std::uint64_t captured)
{
    try {
        auto systemJob = Async::Clock::system().sleep(std::chrono::milliseconds(0), Async::Cancellation());
        co_await std::move(systemJob);
    } catch (...) {
    }
    if (self)
        self->playbackCompleted(captured);
}

void OpeningModel::stopPlayback()
{
    replace(std::nullopt);
    if (m_contents && m_contents->entries.size() > 1) {
        setPhase(Phase::choosingFile());
    } else {
        setContents(std::nullopt);
        setPhase(Phase::start());
    }
}

void OpeningModel::cancel()
{
    m_lastMagnet.reset();
    abandonWorkflow();
    replace(std::nullopt);
    setContents(std::nullopt);
    setSelection(std::nullopt);
    setPhase(Phase::start());
}

void OpeningModel::abandonWorkflow()
{
    ++m_inputSerial;
    if (m_sheet == Sheet::disclosure)
        setSheet(std::nullopt);
    releaseDisclosureWaiters();
}

void OpeningModel::chooseAnotherFile()
{
    const std::size_t count = m_contents ? m_contents->entries.size() : 0;
    stopPlayback();
    if (count > 1)
        return;
    setFileImporterPresented(admitted());
}

void OpeningModel::startOver()
{
    if (!m_resumeNotice)
        return;
    dismissResumeNotice();
    m_player->seek(0);
    if (m_history)
        m_history->restartedFromBeginning();
}

QCoro::Task<void> OpeningModel::shutdown()
{
    m_isQuitting = true;
    setSheet(std::nullopt);
    setFileImporterPresented(false);
    abandonWorkflow();
    replace(std::nullopt);
    if (m_work) {
        std::shared_ptr<LaneCompletion> finished = m_work->finished;
        co_await finished->wait();
    }
}

bool OpeningModel::hasWorkToRelease() const
{
    return m_playback || !m_player->currentURL().isEmpty() || m_workInFlight > 0;
}

std::optional<RelaunchSource> OpeningModel::relaunchSource() const
{
    if (m_phase.kind() != Phase::Kind::playing || !m_contents)
        return std::nullopt;
    try {
        HistoryKey key = ::historyKey(m_contents->metadata, m_phase.entry()->id);
        const std::optional<QString> magnetURI =
            m_contents->magnet ? std::optional<QString>(m_contents->magnet->uri) : std::nullopt;
        return RelaunchSource{std::move(key), StoredTorrent{m_contents->torrentData, magnetURI}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
