// OpeningModel: what faces the playback history — the resume of a saved
// position and its notice, the history warning, history keys, file
// statuses, remembered folder expansion and removal from the recents.

#include "App/Opening/OpeningModel.h"

#include "App/Opening/OpeningHistoryRules.h"
#include "Core/Async/CancellationError.h"

// ---- Resume.

void OpeningModel::observeResume(const PlaybackSnapshot& snapshot)
{
    // Only a waiting coordinator is fed snapshots; in its other phases a snapshot cannot set off a
    // seek or a notice.
    if (!m_resume || m_resume->phase.kind() != ResumeCoordinator::Phase::Kind::waiting)
        return;
    std::vector<ResumeCoordinator::Action> actions = m_resume->observe(snapshot);
    if (actions.empty())
        return;
    // The attempt and seek epoch are recorded now, while the actions are still valid, so that
    // resumeActions can tell whether they are outdated when it runs.
    resumeActions(QPointer<OpeningModel>(this), std::move(actions), m_attempt, m_seekEpoch);
}

// Carries out the coordinator's actions in their order, after a zero-length sleep. It takes
// everything by value because the coroutine can outlive both the call and the model.
QCoro::Task<void> OpeningModel::resumeActions(QPointer<OpeningModel> self,
                                              std::vector<ResumeCoordinator::Action> actions, std::uint64_t attempt,
                                              int seekEpoch)
{
    // A failed sleep is swallowed: the check that follows decides whether the actions still apply.
    try {
        auto systemJob = Async::Clock::system().sleep(std::chrono::milliseconds(0), Async::Cancellation());
        co_await std::move(systemJob);
    } catch (...) {
    }
    // Actions decided for attempt 4 are all dropped once the model is at attempt 5, and likewise
    // after a change of seek epoch; otherwise an old position could be applied to another file or
    // override a newer seek.
    if (!self || self->m_attempt != attempt || self->m_seekEpoch != seekEpoch)
        co_return;
    for (const ResumeCoordinator::Action& action : actions) {
        if (action.kind() == ResumeCoordinator::Action::Kind::announce)
            self->showResumeNotice(action.positionMs());
        else
            self->m_player->seekForResume(action.positionMs());
    }
}

// Replaces a notice that is still up: its timer is cancelled first, then the new notice gets its
// own id and timer.
void OpeningModel::showResumeNotice(std::int64_t positionMs)
{
    if (m_noticeTimer)
        m_noticeTimer->cancel();
    const QUuid id = QUuid::createUuid();
    setResumeNotice(ResumeNotice{id, positionMs});
    // A new Cancellation is needed for each notice, since the previous one may already be
    // cancelled and would end the new timer at once.
    m_noticeTimer.emplace();
    toastTimer(QPointer<OpeningModel>(this), id, true, resumeNoticeDuration, *m_noticeTimer);
}

void OpeningModel::dismissResumeNotice()
{
    if (m_noticeTimer)
        m_noticeTimer->cancel();
    m_noticeTimer.reset();
    setResumeNotice(std::nullopt);
}

// Serves both toasts; isNotice picks which one to clear. The model must be alive on entry, as its
// clock is read before the first suspension.
QCoro::Task<void> OpeningModel::toastTimer(QPointer<OpeningModel> self, QUuid id, bool isNotice,
                                           std::chrono::milliseconds duration, Async::Cancellation cancellation)
{
    Async::Clock* clock = &self->m_clock;
    try {
        auto sleepJob = clock->sleep(duration, cancellation);
        co_await std::move(sleepJob);
    } catch (const Async::CancellationError&) {
        // Whoever cancelled the timer has dismissed or replaced the toast itself, so nothing is
        // cleared here.
        co_return;
    }
    // The second test covers a cancel that arrives after the sleep has ended but before this line
    // runs.
    if (!self || cancellation.isCancelled())
        co_return;
    // The id must match: if notice A was replaced by notice B, A's timer finds B's id and leaves
    // it up.
    if (isNotice && self->m_resumeNotice && self->m_resumeNotice->id == id)
        self->setResumeNotice(std::nullopt);
    if (!isNotice && self->m_historyWarning && self->m_historyWarning->id == id)
        self->setHistoryWarning(std::nullopt);
}

// ---- History warnings.

void OpeningModel::warnAboutHistory(const HistoryHealth& health)
{
    // At most one warning is raised until m_warnedThisSession is cleared, and none outside an
    // active session.
    if (!m_historySessionActive || m_warnedThisSession)
        return;
    HistoryWarning::Kind kind;
    switch (health.kind()) {
    // Returning before the flag is set means a healthy report does not use up the session's
    // warning.
    case HistoryHealth::Kind::healthy:
        return;
    case HistoryHealth::Kind::unreadable:
        kind = HistoryWarning::Kind::notRestored;
        break;
    // Every kind other than healthy and unreadable is reported as history not being saved.
    default:
        kind = HistoryWarning::Kind::notSaved;
        break;
    }
    m_warnedThisSession = true;
    if (m_warningTimer)
        m_warningTimer->cancel();
    const QUuid id = QUuid::createUuid();
    setHistoryWarning(HistoryWarning{id, kind});
    m_warningTimer.emplace();
    toastTimer(QPointer<OpeningModel>(this), id, false, historyWarningDuration, *m_warningTimer);
}

// m_warnedThisSession stays set, so a dismissed warning does not come back with the next bad
// report.
void OpeningModel::dismissHistoryWarning()
{
    if (m_warningTimer)
        m_warningTimer->cancel();
    m_warningTimer.reset();
    setHistoryWarning(std::nullopt);
}

// ---- Keys and statuses.

std::optional<HistoryKey> OpeningModel::historyKey(const TorrentEntry& entry, const TorrentContents& contents) const
{
    if (!m_history)
        return std::nullopt;
    // A key that cannot be built is logged and becomes nullopt, the same answer as having no
    // history at all, so callers have one case to handle.
    try {
        // The leading :: selects the free function; without it the name would resolve to this
        // member.
        return ::historyKey(contents.metadata, entry.id);
    } catch (const std::exception& error) {
        qCCritical(log, "history disabled for this file: %s", error.what());
        return std::nullopt;
    }
}

// Gives a status map even without a history, a valid identity or an answer from the store; the
// statuses are then worked out from an empty record list.
QCoro::Task<OpeningModel::StatusMap> OpeningModel::loadStatuses(QPointer<OpeningModel> self, TorrentContents contents)
{
    // The model is consulted only here, before the first suspension, so it may go away while the
    // records load.
    Opening::History* history = self ? self->m_history : nullptr;
    std::optional<TorrentIdentity> identity;
    try {
        identity = TorrentIdentity::fromInfoHashes(contents.metadata.infoHashes);
    } catch (const std::exception&) {
    }
    if (!history || !identity)
        co_return OpeningHistoryRules::statuses(contents, {});
    auto recordsJob = history->records(*identity);
    std::optional<std::vector<PlaybackRecord>> records = co_await std::move(recordsJob);
    co_return OpeningHistoryRules::statuses(contents, records.value_or(std::vector<PlaybackRecord>()));
}

// Loads the statuses, builds the trees from them, and publishes both only if the same torrent is
// still open.
QCoro::Task<void> OpeningModel::refreshFileStatuses()
{
    if (!m_contents)
        co_return;
    QPointer<OpeningModel> self(this);
    // A copy, because m_contents can be replaced or reset during the two waits below.
    const TorrentContents contents = *m_contents;
    auto loadStatusesJob = loadStatuses(self, contents);
    StatusMap statuses = co_await std::move(loadStatusesJob);
    auto buildJob = FileTrees::build(contents.entries, statuses);
    FileTrees trees = co_await std::move(buildJob);
    // If torrent A was open at the start and B is open now, the info hashes differ and A's result
    // is dropped instead of being shown on B's files.
    if (!self || !self->m_contents || !(self->m_contents->metadata.infoHashes == contents.metadata.infoHashes))
        co_return;
    self->setFileStatuses(std::move(statuses));
    self->setTrees(std::move(trees));
}

QCoro::Task<void> OpeningModel::refreshTask(QPointer<OpeningModel> self)
{
    if (self)
        co_await self->refreshFileStatuses();
}

// ---- Expanded folders.

void OpeningModel::setExpanded(const FileTreeID& id, bool expanded)
{
    QSet<FileTreeID> folders = m_expandedFolders;
    if (expanded)
        folders.insert(id);
    else
        folders.remove(id);
    // The setter comes first: rememberExpansion stores whatever m_expandedFolders holds at that
    // moment.
    setExpandedFolders(std::move(folders));
    rememberExpansion();
}

// Opens the folders above a file in both the video tree and the full tree. It only adds to the
// set, so folders already open stay open.
void OpeningModel::reveal(std::int64_t index)
{
    QSet<FileTreeID> folders = m_expandedFolders;
    for (const FileTreeID& id : m_trees.videos.ancestors(FileTreeID::file(index)))
        folders.insert(id);
    for (const FileTreeID& id : m_trees.all.ancestors(FileTreeID::file(index)))
        folders.insert(id);
    setExpandedFolders(std::move(folders));
    rememberExpansion();
}

// Expansion is filed under the torrent's info hashes; with no contents there is no key, and
// nothing is stored.
void OpeningModel::rememberExpansion()
{
    if (m_contents)
        m_expansionMemory.insert(m_contents->metadata.infoHashes, m_expandedFolders);
}

// ---- Recents.

void OpeningModel::removeFromRecents(const RecentEntry& entry)
{
    if (m_history)
        removeTask(QPointer<OpeningModel>(this), entry);
}

// The model must be alive on entry; after the history pointer is read it is not touched again. The
// entry is held by value across the wait.
QCoro::Task<void> OpeningModel::removeTask(QPointer<OpeningModel> self, RecentEntry entry)
{
    Opening::History* history = self->m_history;
    auto removeFromRecentsJob = history->removeFromRecents(std::move(entry));
    co_await std::move(removeFromRecentsJob);
}
