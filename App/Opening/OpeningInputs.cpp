// OpeningModel: the ways work enters — URLs, inputs, magnet text, recently
// played entries, a relaunch handoff — and the commands that put up the
// magnet sheet and the `.torrent` file panel.

#include "App/Opening/OpeningModel.h"

#include "Core/Async/CancellationError.h"

#include <QFileInfo>

// ---- URLs and inputs.

void OpeningModel::open(const QUrl& url)
{
    if (!admitted())
        return;
    if (std::optional<TorrentInput> input = TorrentInput::fromUrl(url)) {
        open(*input);
        return;
    }
    // A refused URL still counts as the newest input, so a file or recent entry that is still
    // loading becomes stale and cannot appear after the failure.
    ++m_inputSerial;
    raise(Failure::Kind::invalidMagnet());
}

void OpeningModel::open(const TorrentInput& input)
{
    // Checked again because this overload can also be called directly.
    if (!admitted())
        return;
    if (input.isMagnet())
        openMagnet(input.magnetLink());
    else
        openTorrentFile(input.fileUrl());
}

void OpeningModel::openTorrentFile(const QUrl& url)
{
    // The serial identifies this request; each later input raises it, which is how the task learns
    // that it was overtaken.
    const std::uint64_t serial = ++m_inputSerial;
    torrentFileTask(QPointer<OpeningModel>(this), url, serial);
}

// Loads and parses the file first and touches the model's contents only on success, so a refused
// file leaves the current contents and selection in place.
QCoro::Task<void> OpeningModel::torrentFileTask(QPointer<OpeningModel> self, QUrl url, std::uint64_t serial)
{
    // A URL whose path ends in a slash has no file name; the failure then names the whole URL.
    const QString fileName = url.fileName().isEmpty() ? url.toDisplayString() : url.fileName();
    // Each task is named before it is awaited: GCC 12 destroys temporaries
    // of a co_await operand twice.
    QCoro::Task<LoadResult> loading = load(self->m_reader, self->m_parser, url);
    LoadResult result = co_await std::move(loading);
    if (!self)
        co_return;
    // If file A took serial 7 and the user then opened B as 8, A's result is rejected here,
    // whether it loaded or failed.
    if (self->m_inputSerial != serial) {
        self->rejectStale();
        co_return;
    }
    if (std::holds_alternative<KestrinError>(result)) {
        qCInfo(log).noquote() << "torrent file refused:" << std::get<KestrinError>(result).what();
        self->raise(Failure::Kind::invalidTorrent(fileName));
        co_return;
    }
    TorrentContents contents = std::get<TorrentContents>(std::move(result));
    // A torrent file has no magnet to retry, so an earlier link must not stay behind for
    // retryMetadata.
    self->m_lastMagnet.reset();
    self->setContents(std::nullopt);
    self->setSelection(std::nullopt);
    self->setPhase(Phase::start());
    QPointer<OpeningModel> weak = self;
    // The work item holds a weak pointer and its own copy of the contents, as it may run on after
    // this coroutine and the model are gone.
    self->replace(WorkItem([weak, contents](std::uint64_t token, Async::Cancellation cancellation) {
        return presentWork(weak, contents, std::nullopt, token, std::move(cancellation));
    }));
}

// Turns standard exceptions into a KestrinError value, so the caller has one failure branch.
// Reading and parsing have separate try blocks because an unexpected exception means an internal
// failure in the first and bad metadata in the second.
QCoro::Task<OpeningModel::LoadResult> OpeningModel::load(FileReading reader, Parsing parser, QUrl url)
{
    QByteArray bytes;
    try {
        QCoro::Task<TorrentFileReader::Result> reading = reader(url);
        TorrentFileReader::Result read = co_await std::move(reading);
        if (const auto* failure = std::get_if<TorrentFileReader::Failure>(&read)) {
            co_return LoadResult(KestrinError::invalidArgument(
                *failure == TorrentFileReader::Failure::tooLarge ? "larger than the 16 MiB limit" : "unreadable"));
        }
        bytes = std::get<QByteArray>(std::move(read));
    } catch (const KestrinError& error) {
        co_return LoadResult(error);
    } catch (const std::exception& error) {
        co_return LoadResult(KestrinError::internalFailure(error.what()));
    }
    try {
        QCoro::Task<TorrentMetadata> parsing = parser(bytes, Async::Cancellation());
        TorrentMetadata metadata = co_await std::move(parsing);
        // The raw bytes are kept beside the metadata; the last argument is empty because no magnet
        // link was involved.
        co_return LoadResult(TorrentContents(std::move(metadata), bytes, std::nullopt));
    } catch (const KestrinError& error) {
        co_return LoadResult(error);
    } catch (const std::exception& error) {
        co_return LoadResult(KestrinError::invalidMetadata(error.what()));
    }
}

// ---- Magnet links.

bool OpeningModel::openMagnet(const QString& text)
{
    // True means that the text was a valid link and its work was queued, not that metadata has
    // arrived.
    if (!admitted())
        return false;
    std::optional<MagnetLink> link = MagnetLink::parse(text);
    if (!link) {
        ++m_inputSerial;
        raise(Failure::Kind::invalidMagnet());
        return false;
    }
    // The sheet closes only after the text has parsed; with a bad link it stays up.
    if (m_sheet == Sheet::magnet)
        setSheet(std::nullopt);
    openMagnet(*link);
    return true;
}

// Does not check admission itself, so callers must do that first. Old contents and selection are
// cleared before the phase changes, and the link is remembered for retryMetadata.
void OpeningModel::openMagnet(const MagnetLink& link)
{
    ++m_inputSerial;
    m_lastMagnet = link;
    // Without a display name the info hash stands in as the title.
    const QString name = link.displayName.value_or(link.infoHash);
    setContents(std::nullopt);
    setSelection(std::nullopt);
    setPhase(Phase::fetchingMetadata(name, 0));
    QPointer<OpeningModel> weak(this);
    replace(WorkItem([weak, link, name](std::uint64_t token, Async::Cancellation cancellation) {
        return magnetWork(weak, link, name, token, std::move(cancellation));
    }));
}

// Holds the resolver back until the disclosure is acknowledged; a refusal ends the work before any
// metadata is requested.
QCoro::Task<void> OpeningModel::magnetWork(QPointer<OpeningModel> self, MagnetLink link, QString name,
                                           std::uint64_t token, Async::Cancellation cancellation)
{
    if (!self)
        co_return;
    auto awaitDisclosureJob = awaitDisclosure(self, token, cancellation);
    const bool acknowledged = co_await std::move(awaitDisclosureJob);
    if (!acknowledged)
        co_return;
    // Checked again after the wait, since resolve reads the model's members at once.
    if (!self)
        co_return;
    auto resolveJob = resolve(self, std::move(link), std::move(name), token, std::move(cancellation));
    co_await std::move(resolveJob);
}

// The same disclosure gate for contents already at hand, which go straight to present. The
// optional index names the file to select beforehand.
QCoro::Task<void> OpeningModel::presentWork(QPointer<OpeningModel> self, TorrentContents contents,
                                            std::optional<std::int64_t> preselecting, std::uint64_t token,
                                            Async::Cancellation cancellation)
{
    if (!self)
        co_return;
    auto awaitDisclosureJob = awaitDisclosure(self, token, cancellation);
    const bool acknowledged = co_await std::move(awaitDisclosureJob);
    if (!acknowledged)
        co_return;
    if (!self)
        co_return;
    auto presentJob = present(self, std::move(contents), token, preselecting, std::move(cancellation));
    co_await std::move(presentJob);
}

void OpeningModel::presentMagnetSheet()
{
    // A sheet that is already up is not replaced.
    if (!m_sheet && admitted())
        setSheet(Sheet::magnet);
}

void OpeningModel::presentFileImporter()
{
    // Assigns the result instead of returning early, so a call while not admitted also takes down
    // a panel that was requested before.
    setFileImporterPresented(admitted());
}

void OpeningModel::retryMetadata()
{
    // The copy matters: openMagnet assigns m_lastMagnet, and a reference to it would alias the
    // argument.
    if (admitted() && m_lastMagnet)
        openMagnet(MagnetLink(*m_lastMagnet));
}

// ---- Recently played entries.

void OpeningModel::openRecent(const RecentEntry& entry, bool fromBeginning)
{
    if (!admitted() || m_phase.kind() != Phase::Kind::start || !m_history)
        return;
    // An entry without a usable copy cannot be opened from history, so the user is asked for the
    // file and no look-up is started.
    if (!entry.isAvailable) {
        setFileImporterPresented(admitted());
        return;
    }
    const std::uint64_t serial = ++m_inputSerial;
    recentTask(QPointer<OpeningModel>(this), entry, fromBeginning, false, serial);
}

void OpeningModel::showAllFiles(const RecentEntry& entry)
{
    if (!admitted() || m_phase.kind() != Phase::Kind::start || !m_history || !entry.isAvailable
        || !entry.hasMultipleFiles)
        return;
    const std::uint64_t serial = ++m_inputSerial;
    recentTask(QPointer<OpeningModel>(this), entry, false, true, serial);
}

// openRecent step 3 and showAllFiles steps 2 to 4. A kept copy is discarded
// only when its bytes were read and failed the parse, identity or entry
// check; a look-up that gave nothing (also a store that did not answer in
// time) leaves the copy alone and only opens the panel.
QCoro::Task<void> OpeningModel::recentTask(QPointer<OpeningModel> self, RecentEntry entry, bool fromBeginning,
                                           bool showAll, std::uint64_t serial)
{
    // Taken before the first suspension, while the model is known to be alive.
    Opening::History* history = self->m_history;
    const Parsing parser = self->m_parser;
    auto storedTorrentJob = history->storedTorrent(entry);
    std::optional<StoredTorrent> stored = co_await std::move(storedTorrentJob);
    auto contentsOfJob = contentsOf(parser, std::move(stored), entry.key.torrent);
    KeptContents kept = co_await std::move(contentsOfJob);
    if (!self)
        co_return;
    // Tested before the copy is judged, so an overtaken request neither plays nor discards
    // anything.
    if (self->m_inputSerial != serial) {
        self->rejectStale();
        co_return;
    }
    if (kept.contents) {
        std::optional<TorrentEntry> match = entryMatching(*kept.contents, entry.key.file);
        // The file must still be found and be a video; showing all files also needs more than one
        // entry. With showAll and a copy of a single entry this is false, so the copy is discarded
        // below and the panel opens.
        const bool usable = match && match->isVideo && (!showAll || kept.contents->entries.size() > 1);
        if (usable && !showAll) {
            // Plain opening skips the file list and starts playback directly.
            self->play(*match, *kept.contents, fromBeginning);
            co_return;
        }
        if (usable) {
            self->m_lastMagnet.reset();
            self->setContents(std::nullopt);
            self->setSelection(std::nullopt);
            self->setPhase(Phase::start());
            QPointer<OpeningModel> weak = self;
            TorrentContents contents = *kept.contents;
            const std::int64_t id = match->id;
            // For showAll the list is presented with the entry's file preselected; the stored id
            // still fits because it comes from these same contents.
            self->replace(WorkItem([weak, contents, id](std::uint64_t token, Async::Cancellation cancellation) {
                return presentWork(weak, contents, id, token, std::move(cancellation));
            }));
            co_return;
        }
    }
    // Reached with readBytes set only when the copy proved unusable. Without it the store gave no
    // bytes, which says nothing against the copy.
    if (kept.readBytes) {
        auto discardStoredTorrentJob = history->discardStoredTorrent(entry);
        co_await std::move(discardStoredTorrentJob);
        if (!self)
            co_return;
    }
    // The discard may have taken a while; if another input arrived meanwhile, the panel must not
    // open over it.
    if (self->m_inputSerial == serial)
        self->setFileImporterPresented(self->admitted());
}

// Has three outcomes: no bytes, bytes that failed a check, or contents. readBytes separates the
// first two, and recentTask relies on that before it discards a copy.
QCoro::Task<OpeningModel::KeptContents> OpeningModel::contentsOf(Parsing parser, std::optional<StoredTorrent> torrent,
                                                                 TorrentIdentity identity)
{
    KeptContents kept;
    if (!torrent || torrent->data.isEmpty())
        co_return kept;
    // Set before parsing, so that each failure return below reports that bytes were present.
    kept.readBytes = true;
    std::optional<TorrentMetadata> metadata;
    try {
        auto parserJob = parser(torrent->data, Async::Cancellation());
        metadata = co_await std::move(parserJob);
    } catch (const std::exception&) {
        co_return kept;
    }
    std::optional<TorrentIdentity> parsed;
    try {
        parsed = TorrentIdentity::fromInfoHashes(metadata->infoHashes);
    } catch (const std::exception&) {
        co_return kept;
    }
    // Valid metadata is not enough: it must belong to the torrent the caller asked for.
    if (!parsed->matches(identity))
        co_return kept;
    // A stored magnet text that does not parse leaves the link empty and does not fail the copy.
    std::optional<MagnetLink> magnet;
    if (torrent->magnetURI)
        magnet = MagnetLink::parse(*torrent->magnetURI);
    kept.contents.emplace(std::move(*metadata), torrent->data, std::move(magnet));
    co_return kept;
}

// ---- Relaunch.

QCoro::Task<void> OpeningModel::resumeAfterRelaunch(HistoryKey key, std::optional<StoredTorrent> torrent)
{
    // Tries the torrent handed over first and falls back to the recents list when it is missing or
    // does not yield the video.
    if (!admitted() || m_phase.kind() != Phase::Kind::start)
        co_return;
    const std::uint64_t serial = ++m_inputSerial;
    QPointer<OpeningModel> self(this);
    const Parsing parser = m_parser;
    auto contentsOfJob = contentsOf(parser, std::move(torrent), key.torrent);
    KeptContents kept = co_await std::move(contentsOfJob);
    if (!self)
        co_return;
    if (kept.contents) {
        std::optional<TorrentEntry> match = entryMatching(*kept.contents, key.file);
        if (match && match->isVideo) {
            // The user may have started something during the parse. In that case the handoff is
            // dropped for good; it does not go on to the recents.
            if (self->m_inputSerial == serial && self->admitted() && self->m_phase.kind() == Phase::Kind::start)
                self->play(*match, *kept.contents, false);
            co_return;
        }
    }
    Opening::History* history = self->m_history;
    if (!history)
        co_return;
    // The list is refreshed first, because it may not be loaded this soon after a launch.
    co_await history->refreshRecents();
    if (!self || self->m_inputSerial != serial)
        co_return;
    for (const RecentEntry& entry : history->recents()) {
        if (entry.key == key) {
            // openRecent repeats the admission and phase checks and takes a new serial. The loop
            // ends right after it, without touching the list again.
            self->openRecent(entry, false);
            break;
        }
    }
}
