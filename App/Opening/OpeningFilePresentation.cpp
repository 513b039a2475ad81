// OpeningModel: presenting a parsed torrent (statuses, trees, selection,
// expanded folders, then the chooser, the no-video screen or playback), and
// the choice of a file: the chooser's play and the playlist's switch.

#include "App/Opening/OpeningModel.h"

#include "App/Opening/OpeningHistoryRules.h"

// Static, with a QPointer instead of `this`, because the model can be destroyed while the
// coroutine is suspended. The token tells whether this work is still the current one. Results are
// gathered in locals and published after the second check, so stale work changes none of the
// contents, trees or selection.
QCoro::Task<void> OpeningModel::present(QPointer<OpeningModel> self, TorrentContents contents, std::uint64_t token,
                                        std::optional<std::int64_t> preselecting, Async::Cancellation cancellation)
{
    if (!self || !self->isCurrent(token, cancellation)) {
        if (self)
            self->rejectStale();
        co_return;
    }
    const TorrentContents::Start start = contents.start();
    StatusMap statuses;
    FileTrees trees = FileTrees::empty();
    // Statuses and trees serve the chooser, so the no-video and auto-start roads skip both and
    // publish them empty.
    if (start.kind() == TorrentContents::Start::Kind::choose) {
        auto loadStatusesJob = loadStatuses(self, contents);
        statuses = co_await std::move(loadStatusesJob);
        auto buildJob = FileTrees::build(contents.entries, statuses);
        trees = co_await std::move(buildJob);
    }
    // Loading and building may have suspended long enough for newer work to take over or for the
    // model to go, so the first check no longer holds.
    if (!self || !self->isCurrent(token, cancellation)) {
        if (self)
            self->rejectStale();
        co_return;
    }
    self->setContents(contents);
    self->setFileStatuses(statuses);
    self->setTrees(trees);

    // An explicit preselection wins over the file last played. Off the chooser road statuses is
    // empty, so there the preselection is the one real source.
    const std::optional<std::int64_t> focus = preselecting ? preselecting : OpeningHistoryRules::lastPlayed(statuses);
    const FileTree::Opening opening = self->m_trees.all.opening(focus);
    // The iterator is read again further down, so m_expansionMemory must not change in between.
    const auto remembered = self->m_expansionMemory.constFind(contents.metadata.infoHashes);
    const bool hasMemory = remembered != self->m_expansionMemory.constEnd();

    // With neither a preselection nor a played file, the tree's own suggestion applies on a first
    // visit alone. A torrent with remembered folders then opens with nothing selected.
    std::optional<std::int64_t> selection;
    if (focus)
        selection = focus;
    else if (!hasMemory)
        selection = opening.focus;
    self->setSelection(selection);

    QSet<FileTreeID> expanded = hasMemory ? *remembered : opening.expanded;
    // The folders above the selected file are opened even if memory has them closed, or the
    // selection would be hidden. With {C} remembered and a file in A/B selected, A and A/B join C.
    if (selection) {
        for (const FileTreeID& id : self->m_trees.all.ancestors(FileTreeID::file(*selection)))
            expanded.insert(id);
    }
    self->setExpandedFolders(std::move(expanded));

    // The phase changes last, so whoever reacts to it finds contents, trees, selection and folders
    // already in place.
    switch (start.kind()) {
    case TorrentContents::Start::Kind::choose:
        self->setPhase(Phase::choosingFile());
        break;
    case TorrentContents::Start::Kind::noVideo:
        self->setPhase(Phase::noVideo(contents.metadata.name, static_cast<std::int64_t>(contents.entries.size())));
        break;
    case TorrentContents::Start::Kind::autoStart:
        auto startPlaybackJob = startPlayback(self, *start.entry(), std::move(contents), token, false, std::move(cancellation));
        co_await std::move(startPlaybackJob);
        break;
    }
}

// The statuses of another torrent are never kept: the road of a recent entry
// or a relaunch publishes an empty map (loaded again when the chooser
// falls back to it after a failed start).
QCoro::Task<void> OpeningModel::presentSelected(QPointer<OpeningModel> self, TorrentEntry entry,
                                                TorrentContents contents, std::uint64_t token, bool fromBeginning,
                                                Async::Cancellation cancellation)
{
    FileTrees trees = FileTrees::empty();
    // A single-file torrent gets the empty trees. Larger ones are built with no statuses, in line
    // with the empty map published below.
    if (contents.entries.size() > 1) {
        auto buildJob = FileTrees::build(contents.entries, {});
        trees = co_await std::move(buildJob);
    }
    if (!self || !self->isCurrent(token, cancellation)) {
        if (self)
            self->rejectStale();
        co_return;
    }
    // Contents are copied here and the entry's id is read before both are moved into
    // startPlayback.
    self->setContents(contents);
    self->setTrees(std::move(trees));
    self->setSelection(entry.id);
    self->setFileStatuses({});
    auto startPlaybackJob = startPlayback(self, std::move(entry), std::move(contents), token, fromBeginning, std::move(cancellation));
    co_await std::move(startPlaybackJob);
}

void OpeningModel::play(const TorrentEntry& entry, const TorrentContents& contents, bool fromBeginning)
{
    // The model returns to its start state before the work is queued, so nothing of the former
    // torrent shows while the disclosure is awaited.
    m_lastMagnet.reset();
    setContents(std::nullopt);
    setSelection(std::nullopt);
    setPhase(Phase::start());
    QPointer<OpeningModel> weak(this);
    replace(WorkItem([weak, entry, contents, fromBeginning](std::uint64_t token, Async::Cancellation cancellation) {
        return playWork(weak, entry, contents, fromBeginning, true, false, token, std::move(cancellation));
    }));
}

// The work item of play(_:of:fromBeginning:) (awaits the disclosure, then
// presentSelected), of play(_:) and of switchFile(to:) (statuses refreshed
// first).
QCoro::Task<void> OpeningModel::playWork(QPointer<OpeningModel> self, TorrentEntry entry, TorrentContents contents,
                                         bool fromBeginning, bool awaitsDisclosure, bool refreshesStatuses,
                                         std::uint64_t token, Async::Cancellation cancellation)
{
    if (!self)
        co_return;
    // This road returns on its own, so refreshesStatuses has no effect when both flags are set. It
    // is also the one that passes fromBeginning on; the road below starts with false.
    if (awaitsDisclosure) {
        auto awaitDisclosureJob = awaitDisclosure(self, token, cancellation);
        const bool acknowledged = co_await std::move(awaitDisclosureJob);
        if (!acknowledged)
            co_return;
        // An acknowledgement does not prove the model outlived the wait, so self is tested again
        // before use.
        if (!self)
            co_return;
        auto presentSelectedJob = presentSelected(self, std::move(entry), std::move(contents), token, fromBeginning,
                                                  std::move(cancellation));
        co_await std::move(presentSelectedJob);
        co_return;
    }
    if (refreshesStatuses) {
        co_await self->refreshFileStatuses();
        if (!self)
            co_return;
    }
    auto startPlaybackJob = startPlayback(self, std::move(entry), std::move(contents), token, false, std::move(cancellation));
    co_await std::move(startPlaybackJob);
}

void OpeningModel::play(std::optional<std::int64_t> id)
{
    // A call that cannot be met is ignored without a signal: not admitted, no contents, no id, an
    // unknown id or a non-video.
    if (!admitted() || !m_contents || !id)
        return;
    for (const TorrentEntry& entry : m_contents->entries) {
        if (entry.id != *id)
            continue;
        if (!entry.isVideo)
            return;
        QPointer<OpeningModel> weak(this);
        // The work gets its own copy, since m_contents may be replaced while it runs.
        TorrentContents contents = *m_contents;
        replace(WorkItem([weak, entry, contents](std::uint64_t token, Async::Cancellation cancellation) {
            return playWork(weak, entry, contents, false, false, false, token, std::move(cancellation));
        }));
        return;
    }
}

// Returns true when a switch was queued, and false when nothing was changed.
bool OpeningModel::switchFile(std::int64_t id)
{
    if (!admitted() || !m_contents || m_contents->entries.size() < 2)
        return false;
    if (m_phase.kind() != Phase::Kind::playing)
        return false;
    const TorrentEntry& current = *m_phase.entry();
    const TorrentEntry* target = nullptr;
    for (const TorrentEntry& entry : m_contents->entries) {
        if (entry.id == id) {
            target = &entry;
            break;
        }
    }
    if (!target || !target->isVideo)
        return false;
    // Compares with the file being headed for, not just the one playing. While 3 plays and a
    // switch to 5 is under way, asking for 5 is refused but asking for 3 is accepted and turns
    // back. With no switch under way, 3 is refused.
    const std::int64_t pending = m_switchingTo.value_or(current.id);
    if (pending == id)
        return false;
    QPointer<OpeningModel> weak(this);
    // target points into m_contents, so the entry is copied for work that may outlast it.
    TorrentEntry entry = *target;
    TorrentContents contents = *m_contents;
    replace(WorkItem([weak, entry, contents](std::uint64_t token, Async::Cancellation cancellation) {
        return playWork(weak, entry, contents, false, false, true, token, std::move(cancellation));
    }));
    // From here on a repeated request for the same id fails the pending test above.
    setSwitchingTo(id);
    return true;
}
