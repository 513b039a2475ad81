#include "Playback/Subtitles/SubtitleController.h"

#include "Core/Async/SharedPool.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/Platform/Logging.h"
#include "Core/SubtitleCatalog.h"
#include "Core/SubtitleValidator.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

// The whole file at `url`, no more than `maxBytes`: plausible or not. A
// read error, or a file larger than was reserved for it, is not plausible.
bool checkFile(const QUrl& url, std::int64_t maxBytes, SubtitleFile::Format format)
{
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
        return false;
    const QByteArray data = file.read(maxBytes);
    if (data.size() != file.size())
        return false;
    return SubtitleValidator::isPlausible(data, format);
}

} // namespace

SubtitleController::SubtitleController(std::int64_t limit, QObject* parent)
    : QObject(parent)
    , m_limit(limit)
{
    qRegisterMetaType<SubtitleController::PickerState>();
}

SubtitleController::~SubtitleController()
{
    // Waiters of this controller end with it (they find it gone).
    ++m_generation;
    for (const auto& waiter : std::exchange(m_readyWaiters, {}))
        waiter->succeed({});
}

// ---- Published setters.

void SubtitleController::setPickerPresented(bool presented)
{
    if (m_isPickerPresented == presented)
        return;
    m_isPickerPresented = presented;
    emit isPickerPresentedChanged();
}

void SubtitleController::setItems(std::vector<SubtitleItem> items)
{
    if (m_items == items)
        return;
    m_items = std::move(items);
    emit itemsChanged();
}

void SubtitleController::setPicker(const PickerState& picker)
{
    if (m_picker == picker)
        return;
    m_picker = picker;
    emit pickerChanged();
}

void SubtitleController::closePicker()
{
    setPicker(PickerState::browsing());
    setPickerPresented(false);
}

// ---- Reservation and items.

bool SubtitleController::reserve(std::int64_t size)
{
    if (size <= 0 || m_committedBytes > m_limit || size > m_limit - m_committedBytes)
        return false;
    m_committedBytes += size;
    return true;
}

void SubtitleController::giveBack(std::int64_t size)
{
    m_committedBytes = std::max<std::int64_t>(0, m_committedBytes - size);
}

SubtitleItem* SubtitleController::item(std::int64_t fileIndex)
{
    for (SubtitleItem& candidate : m_items)
        if (candidate.id() == fileIndex)
            return &candidate;
    return nullptr;
}

void SubtitleController::update(std::int64_t fileIndex, SubtitleItem::State state)
{
    SubtitleItem* found = item(fileIndex);
    if (found == nullptr || found->state == state)
        return;
    found->state = state;
    emit itemsChanged();
}

void SubtitleController::select(std::int32_t track)
{
    if (m_player != nullptr && m_playerObject)
        m_player->selectSubtitle(track);
}

// ---- Session.

void SubtitleController::begin(const TorrentContents& contents, const TorrentEntry& video,
                               std::shared_ptr<SubtitleFetching> source, SubtitleAttaching* player)
{
    // A session before this one ends.
    end();
    // The source and the player of this session.
    m_source = std::move(source);
    m_player = player;
    m_playerObject = dynamic_cast<QObject*>(player);
    // The torrent's subtitle files, and the video.
    m_torrentFiles = SubtitleCatalog::all(contents);
    emit torrentFilesChanged();
    m_video = video;
    emit videoChanged();
    // The video's companions wait to be loaded.
    std::vector<SubtitleItem> items;
    for (SubtitleFile& file : SubtitleCatalog::companions(video, contents))
        items.push_back(SubtitleItem{std::move(file), true, SubtitleItem::State::waiting()});
    setItems(std::move(items));
    // The session is active.
    m_isActive = true;
    emit isActiveChanged();
    // The companions load in the background.
    Async::Cancellation cancellation;
    m_companionTask = cancellation;
    runCompanions(Self(this), m_generation, cancellation);
}

void SubtitleController::playerReady()
{
    if (!m_isActive || m_engineReady)
        return;
    m_engineReady = true;
    for (const auto& waiter : std::exchange(m_readyWaiters, {}))
        waiter->succeed({});
}

void SubtitleController::end()
{
    ++m_generation;
    for (auto* task : {&m_companionTask, &m_manualTask}) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
    for (const auto& waiter : std::exchange(m_readyWaiters, {}))
        waiter->succeed({});
    m_engineReady = false;
    m_source.reset();
    m_player = nullptr;
    m_playerObject.clear();
    setItems({});
    if (!m_torrentFiles.empty()) {
        m_torrentFiles.clear();
        emit torrentFilesChanged();
    }
    if (m_video) {
        m_video.reset();
        emit videoChanged();
    }
    m_committedBytes = 0;
    m_pendingChoice.reset();
    closePicker();
    if (m_isActive) {
        m_isActive = false;
        emit isActiveChanged();
    }
}

QCoro::Task<void> SubtitleController::untilPlayerReady(Self self)
{
    if (!self || self->m_engineReady)
        co_return;
    auto waiter = std::make_shared<Async::OneShot<void>>();
    self->m_readyWaiters.push_back(waiter);
    co_await waiter->wait();
}

// ---- Companions.

QCoro::Task<void> SubtitleController::runCompanions(Self self, std::int64_t generation,
                                                    Async::Cancellation cancellation)
{
    co_await untilPlayerReady(self);
    if (!self)
        co_return;
    co_await loadCompanions(self, generation, cancellation);
}

QCoro::Task<void> SubtitleController::loadCompanions(Self self, std::int64_t generation,
                                                     Async::Cancellation cancellation)
{
    std::vector<SubtitleFile> files;
    for (const SubtitleItem& candidate : self->m_items)
        if (candidate.isCompanion)
            files.push_back(candidate.file);
    for (const SubtitleFile& file : files) {
        // A later session or a cancellation stops the loop.
        if (!self || self->m_generation != generation || cancellation.isCancelled())
            co_return;
        // A companion not waiting any more (chosen meanwhile) is skipped.
        const std::int64_t index = file.entry.id;
        const SubtitleItem* current = self->item(index);
        if (current == nullptr || current->state.kind != SubtitleItem::State::Kind::waiting)
            continue;
        // One that does not fit the cache is unavailable, and so is a choice waiting for it.
        if (!self->reserve(file.entry.size)) {
            self->update(index, SubtitleItem::State::unavailable(SubtitleFailure::tooLarge));
            if (self->m_pendingChoice == index) {
                self->m_pendingChoice.reset();
                self->setPicker(PickerState::failed(index, SubtitleFailure::tooLarge));
            }
            continue;
        }
        // One companion at a time.
        self->update(index, SubtitleItem::State::loading());
        LoadResult result = co_await load(self, file, file.entry.size, generation, cancellation);
        if (self && self->m_generation == generation)
            self->resolveChoice(index, result);
    }
}

void SubtitleController::resolveChoice(std::int64_t fileIndex, const LoadResult& result)
{
    if (m_pendingChoice != fileIndex)
        return;
    m_pendingChoice.reset();
    if (!result.track) {
        setPicker(PickerState::failed(fileIndex, result.failure));
        return;
    }
    select(*result.track);
    closePicker();
}

// ---- Choices.

void SubtitleController::choose(std::int64_t fileIndex)
{
    // Nothing to choose while inactive or while a choice loads, nor a file not in the torrent.
    if (!m_isActive || m_picker.kind == PickerState::Kind::loading)
        return;
    const auto chosen = std::find_if(m_torrentFiles.begin(), m_torrentFiles.end(),
                                     [fileIndex](const SubtitleFile& file) { return file.entry.id == fileIndex; });
    if (chosen == m_torrentFiles.end())
        return;
    // A file loaded already is selected; one loading resolves the choice when it ends.
    if (const SubtitleItem* existing = item(fileIndex)) {
        switch (existing->state.kind) {
        case SubtitleItem::State::Kind::ready:
            select(existing->state.track);
            closePicker();
            return;
        case SubtitleItem::State::Kind::waiting:
        case SubtitleItem::State::Kind::loading:
            // The running (or still waiting) load resolves the choice when
            // it ends, also a cancelled one (see runChoice).
            m_pendingChoice = fileIndex;
            setPicker(PickerState::loading(fileIndex));
            return;
        case SubtitleItem::State::Kind::unavailable:
            break; // a failed file can be tried again
        }
    }
    // Otherwise the file loads now.
    startChoice(*chosen);
}

void SubtitleController::startChoice(const SubtitleFile& file)
{
    const std::int64_t index = file.entry.id;
    // A file that does not fit the cache fails the choice.
    if (!reserve(file.entry.size)) {
        setPicker(PickerState::failed(index, SubtitleFailure::tooLarge));
        return;
    }
    // The file's item shows it loading.
    if (item(index) != nullptr) {
        update(index, SubtitleItem::State::loading());
    } else {
        std::vector<SubtitleItem> items = m_items;
        items.push_back(SubtitleItem{file, false, SubtitleItem::State::loading()});
        setItems(std::move(items));
    }
    // The picker shows it loading.
    setPicker(PickerState::loading(index));
    // The previous task, if any, is not cancelled.
    Async::Cancellation cancellation;
    m_manualTask = cancellation;
    runChoice(Self(this), m_generation, file, file.entry.size, cancellation);
}

QCoro::Task<void> SubtitleController::runChoice(Self self, std::int64_t generation, SubtitleFile file,
                                                std::int64_t size, Async::Cancellation cancellation)
{
    co_await untilPlayerReady(self);
    if (!self || self->m_generation != generation)
        co_return;
    LoadResult result = co_await load(self, file, size, generation, cancellation);
    if (!self || self->m_generation != generation)
        co_return;
    const std::int64_t index = file.entry.id;
    if (!cancellation.isCancelled()) {
        if (!result.track) {
            self->setPicker(PickerState::failed(index, result.failure));
            co_return;
        }
        self->select(*result.track);
        self->closePicker();
        co_return;
    }
    // Cancelled by cancelPicker(). The file may have been chosen again while
    // this load wound down: attached anyway, that choice is resolved;
    // reverted, a fresh load starts for it. Either way the picker never
    // keeps showing a load that no longer runs.
    if (self->m_pendingChoice != index)
        co_return;
    if (result.track) {
        self->resolveChoice(index, result);
        co_return;
    }
    self->m_pendingChoice.reset();
    self->startChoice(file);
}

void SubtitleController::cancelPicker()
{
    // A loading choice is abandoned: a companion's load goes on, a chosen file's is cancelled.
    if (m_picker.kind == PickerState::Kind::loading) {
        if (m_pendingChoice == m_picker.fileIndex) {
            m_pendingChoice.reset(); // the load goes on; its file stays an unselected track
        } else if (m_manualTask) {
            m_manualTask->cancel();
            m_manualTask.reset();
        }
    }
    // The picker closes.
    closePicker();
}

// ---- One load.

QCoro::Task<SubtitleController::LoadResult> SubtitleController::load(Self self, SubtitleFile file,
                                                                     std::int64_t reserved, std::int64_t generation,
                                                                     Async::Cancellation cancellation)
{
    const auto stale = [&self, generation] { return !self || self->m_generation != generation; };
    // Without a source or a player there is nothing to load.
    std::shared_ptr<SubtitleFetching> source = self->m_source;
    if (!source)
        co_return LoadResult{};
    if (self->m_player == nullptr || !self->m_playerObject)
        co_return self->failLoad(file, SubtitleFailure::dataUnavailable, cancellation.isCancelled());
    // The file's bytes are fetched to a local URL.
    QUrl url;
    std::optional<SubtitleFailure> fetchFailure;
    try {
        auto fetching = source->fetchSubtitle(file, reserved, cancellation);
        url = co_await std::move(fetching);
    } catch (...) {
        fetchFailure = subtitleFailure(KestrinError::bridge(std::current_exception()));
    }
    source.reset();
    if (stale())
        co_return LoadResult{};
    if (fetchFailure)
        co_return self->failLoad(file, *fetchFailure, cancellation.isCancelled());
    // A load cancelled by now fails.
    if (cancellation.isCancelled())
        co_return self->failLoad(file, SubtitleFailure::dataUnavailable, true);
    // Off the GUI thread.
    const SubtitleFile::Format format = file.format;
    auto check = [url, reserved, format] { return checkFile(url, reserved, format); };
    auto checking = Async::onSharedPool(std::move(check));
    const bool plausible = co_await std::move(checking);
    // A later session drops the result; a cancelled or implausible file fails.
    if (stale())
        co_return LoadResult{};
    if (cancellation.isCancelled())
        co_return self->failLoad(file, SubtitleFailure::dataUnavailable, true);
    if (!plausible)
        co_return self->failLoad(file, SubtitleFailure::notSubtitle, false);
    // The player attaches the file as a track.
    if (self->m_player == nullptr || !self->m_playerObject)
        co_return self->failLoad(file, SubtitleFailure::dataUnavailable, cancellation.isCancelled());
    const QString title = SubtitleCatalog::title(file, QLocale());
    const QString detail = SubtitleCatalog::detail(file);
    auto attaching = self->m_player->attachSubtitleFile(url, title, detail);
    const std::optional<std::int32_t> track = co_await std::move(attaching);
    // Attached is attached, also when the load was cancelled meanwhile.
    if (stale())
        co_return track ? LoadResult{track} : LoadResult{std::nullopt, SubtitleFailure::engineRejected};
    if (!track)
        co_return self->failLoad(file, SubtitleFailure::engineRejected, cancellation.isCancelled());
    self->update(file.entry.id, SubtitleItem::State::ready(*track));
    co_return LoadResult{track};
}

SubtitleController::LoadResult SubtitleController::failLoad(const SubtitleFile& file, SubtitleFailure failure,
                                                             bool cancelled)
{
    if (cancelled) {
        revertCancelled(file);
        return LoadResult{std::nullopt, failure};
    }
    qCInfo(lcSubtitles, "subtitle file %lld unavailable: %s", static_cast<long long>(file.entry.id),
           caseName(failure).data());
    giveBack(file.entry.size);
    update(file.entry.id, SubtitleItem::State::unavailable(failure));
    return LoadResult{std::nullopt, failure};
}

void SubtitleController::revertCancelled(const SubtitleFile& file)
{
    giveBack(file.entry.size);
    const SubtitleItem* found = item(file.entry.id);
    if (found == nullptr)
        return;
    if (found->isCompanion) {
        update(file.entry.id, SubtitleItem::State::unavailable(SubtitleFailure::dataUnavailable));
        return;
    }
    std::vector<SubtitleItem> items = m_items;
    std::erase_if(items, [&file](const SubtitleItem& candidate) { return candidate.id() == file.entry.id; });
    setItems(std::move(items));
}
