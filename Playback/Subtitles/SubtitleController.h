#pragma once

// SubtitleController: loads the torrent's subtitle files into the player.
// begin() lists every subtitle file (for the picker) and the companions of
// the chosen video; once the player has shown its first frame the
// companions are fetched, checked and attached one after another,
// unselected. choose() loads any other file on demand, attaches it and
// selects it. All subtitle bytes of one session are reserved against one
// limit before anything is fetched; every failure stays with its file and
// playback always continues.
//
// Thread: GUI thread only. Fetches run inside the playback session, the
// byte check on the shared pool, attaches on the player lane; every result
// is compared with the session generation it started with, and a stale one
// changes nothing.

#include "Core/Async/Cancellation.h"
#include "Core/Async/OneShot.h"
#include "Core/SubtitleAttaching.h"
#include "Core/SubtitleFetching.h"
#include "Core/SubtitleFile.h"
#include "Core/TorrentContents.h"
#include "Playback/Subtitles/SubtitleFailure.h"
#include "Playback/Subtitles/SubtitleItem.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class SubtitleController : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<SubtitleItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(std::vector<SubtitleFile> torrentFiles READ torrentFiles NOTIFY torrentFilesChanged)
    Q_PROPERTY(std::optional<TorrentEntry> video READ video NOTIFY videoChanged)
    Q_PROPERTY(bool isPickerPresented READ isPickerPresented WRITE setPickerPresented NOTIFY isPickerPresentedChanged)
    Q_PROPERTY(SubtitleController::PickerState picker READ picker NOTIFY pickerChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)

public:
    // What the picker sheet shows.
    struct PickerState {
        enum class Kind : std::uint8_t { loading, failed, browsing };

        static PickerState loading(std::int64_t fileIndex) { return {Kind::loading, fileIndex, {}}; }
        static PickerState failed(std::int64_t fileIndex, SubtitleFailure failure)
        {
            return {Kind::failed, fileIndex, failure};
        }
        static PickerState browsing() { return {Kind::browsing, 0, {}}; }

        Kind kind = Kind::browsing;
        std::int64_t fileIndex = 0; // loading, failed
        SubtitleFailure failure{};  // failed

        friend bool operator==(const PickerState&, const PickerState&) = default;
    };

    // The total of one session the application uses: 8 MiB.
    static constexpr std::int64_t applicationLimit = 8388608;

    explicit SubtitleController(std::int64_t limit = applicationLimit, QObject* parent = nullptr);
    ~SubtitleController() override;

    // ---- Published.
    // Companions in catalog order, then files loaded on demand in the order
    // first chosen.
    const std::vector<SubtitleItem>& items() const { return m_items; }
    // Every subtitle file of the torrent.
    const std::vector<SubtitleFile>& torrentFiles() const { return m_torrentFiles; }
    const std::optional<TorrentEntry>& video() const { return m_video; }
    // The player window sets it to present the sheet; the controller clears it.
    bool isPickerPresented() const { return m_isPickerPresented; }
    void setPickerPresented(bool presented);
    const PickerState& picker() const { return m_picker; }
    bool isActive() const { return m_isActive; }

    // ---- Session.
    // Starts a subtitle session for `video` (a running one is ended first).
    // `source` is kept; `player` is kept weakly.
    // REQUIRES: `player` is a QObject (its destruction is tracked) or null.
    void begin(const TorrentContents& contents, const TorrentEntry& video, std::shared_ptr<SubtitleFetching> source,
               SubtitleAttaching* player);
    // The player has rendered its first frame: loads may fetch now.
    void playerReady();
    // Ends the session; running loads are cancelled and their late results
    // dropped. Any time, also twice.
    void end();

    // ---- Picker.
    // The user picked the file whose entry id is `fileIndex`.
    void choose(std::int64_t fileIndex);
    // The user dismissed the picker.
    void cancelPicker();

    // ---- Read by tests and diagnostics.
    std::int64_t committedBytes() const { return m_committedBytes; }
    std::int64_t limit() const { return m_limit; }
    std::int64_t generation() const { return m_generation; }
    bool isPlayerReady() const { return m_engineReady; }
    std::optional<std::int64_t> pendingChoice() const { return m_pendingChoice; }

signals:
    void itemsChanged();
    void torrentFilesChanged();
    void videoChanged();
    void isPickerPresentedChanged();
    void pickerChanged();
    void isActiveChanged();

private:
    // A track id, or why the file could not be loaded.
    struct LoadResult {
        std::optional<std::int32_t> track;
        SubtitleFailure failure = SubtitleFailure::dataUnavailable;
    };
    using Self = QPointer<SubtitleController>;

    bool reserve(std::int64_t size);
    void giveBack(std::int64_t size);
    SubtitleItem* item(std::int64_t fileIndex);
    void update(std::int64_t fileIndex, SubtitleItem::State state);
    void setItems(std::vector<SubtitleItem> items);
    void setPicker(const PickerState& picker);
    void closePicker();
    void select(std::int32_t track);
    void resolveChoice(std::int64_t fileIndex, const LoadResult& result);
    // choose() from the reservation on: reserve, mark loading, start the task.
    void startChoice(const SubtitleFile& file);
    void revertCancelled(const SubtitleFile& file);
    LoadResult failLoad(const SubtitleFile& file, SubtitleFailure failure, bool cancelled);

    // Coroutines hold the controller weakly and re-check it, and the
    // generation they started with, after every suspension.
    static QCoro::Task<void> untilPlayerReady(Self self);
    static QCoro::Task<void> runCompanions(Self self, std::int64_t generation, Async::Cancellation cancellation);
    static QCoro::Task<void> loadCompanions(Self self, std::int64_t generation, Async::Cancellation cancellation);
    static QCoro::Task<void> runChoice(Self self, std::int64_t generation, SubtitleFile file, std::int64_t size,
                                       Async::Cancellation cancellation);
    static QCoro::Task<LoadResult> load(Self self, SubtitleFile file, std::int64_t reserved, std::int64_t generation,
                                        Async::Cancellation cancellation);

    // Published.
    std::vector<SubtitleItem> m_items;
    std::vector<SubtitleFile> m_torrentFiles;
    std::optional<TorrentEntry> m_video;
    bool m_isPickerPresented = false;
    PickerState m_picker;
    bool m_isActive = false;

    // Session.
    std::int64_t m_committedBytes = 0;
    std::int64_t m_generation = 0;
    const std::int64_t m_limit;
    std::shared_ptr<SubtitleFetching> m_source;
    SubtitleAttaching* m_player = nullptr;
    QPointer<QObject> m_playerObject; // tracks m_player's life
    bool m_engineReady = false;
    std::vector<std::shared_ptr<Async::OneShot<void>>> m_readyWaiters;
    std::optional<Async::Cancellation> m_companionTask;
    std::optional<Async::Cancellation> m_manualTask;
    std::optional<std::int64_t> m_pendingChoice;
};

Q_DECLARE_METATYPE(SubtitleController::PickerState)
