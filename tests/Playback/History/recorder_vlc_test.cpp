// The recorder on real parts: the player adapter plays a clip made by
// ffmpeg and served by the range server, and the recorder stores its
// position with the real store in a scratch folder.
#include "Playback/Player/player_test_support.h"

#include "Core/History/FileHistoryStorage.h"
#include "Core/History/HistoryCodec.h"
#include "Core/History/history_fixtures.h"
#include "Playback/History/PlaybackHistoryRecorder.h"
#include "Playback/Player/PlayerAdapter.h"

#include <gtest/gtest.h>

namespace {

using namespace player_test;

// Turns a task into a value the test can poll. The shared pointer is taken by value, so the
// coroutine keeps the result alive even if the test returns early on a failed ASSERT.
QCoro::Task<void> collect(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> out)
{
    *out = co_await std::move(task);
}

TEST(RecorderOnThePlayer, StoresTheFirstProgressAndThePausedPosition)
{
    useTestInstance();
    ScratchDirectory scratch;
    ASSERT_TRUE(makeClip(scratch.path() / "clip.mp4", "testsrc=size=320x240:rate=25", 8));
    ServedFile served(scratch.path() / "clip.mp4");
    ASSERT_TRUE(served.ok());

    const QString historyFolder = QString::fromStdString((scratch.path() / "History").string());
    auto store = PlaybackHistoryStore::standard(historyFolder);
    std::shared_ptr<PlaybackHistoryStore> shared(std::move(store));
    PlaybackHistoryRecorder recorder(shared);
    PlayerAdapter::Dependencies dependencies = PlayerAdapter::applicationDependencies();
    PlayerAdapter adapter(dependencies);
    adapter.setKeepsSilent(true);
    recorder.attach(adapter);
    // The scratch history starts empty, so once it has loaded, a file count of 1 can come only
    // from this clip.
    ASSERT_TRUE(pumpUntil([&] { return recorder.hasLoadedRecents(); }));

    const HistoryKey key = history_fixtures::key(history_fixtures::torrent(history_fixtures::v1Key('c')),
                                                 QStringLiteral("Clips/clip.mp4"));
    // Names the file before the adapter loads it, so that the snapshots of the clip belong to this
    // key.
    recorder.begin(key, false, std::nullopt);
    adapter.load(QUrl(QString::fromStdString(served.url())));

    // First progress: a second of rendered play reaches the history.
    ASSERT_TRUE(pumpUntil([&] { return recorder.fileCount() == 1; }, 30s));

    // Well past the 1000 ms of first progress, so the position checked at the end cannot be that
    // first checkpoint.
    ASSERT_TRUE(pumpUntil([&] { return adapter.session().position >= 2500; }, 30s));
    adapter.pause();
    ASSERT_TRUE(pumpUntil([&] { return adapter.session().state == SessionState::paused; }));
    // Leaves time for late position reports before the expected value is read.
    pumpFor(300ms);
    const std::int64_t paused = adapter.session().position;

    auto ended = std::make_shared<std::optional<bool>>();
    collect(recorder.endSession(), ended);
    // The file is read only after the session has ended, when its last position should be stored.
    ASSERT_TRUE(pumpUntil([&] { return ended->has_value(); }));
    EXPECT_EQ(**ended, true);

    // A second storage over the same folder checks what is on disk and not what the store holds in
    // memory.
    FileHistoryStorage files(historyFolder);
    const std::optional<QByteArray> document = files.read();
    ASSERT_TRUE(document);
    // Kept in a variable because the history pointer below points into it.
    const HistoryDecodeResult decoded = HistoryCodec::decode(*document);
    const auto* history = std::get_if<HistoryDocument>(&decoded);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->torrents.size(), 1u);
    const PlaybackRecord& record = history->torrents.front().files.begin()->second;
    EXPECT_TRUE(record.hasPlayed);
    EXPECT_EQ(record.positionMs, paused);
    EXPECT_GE(record.positionMs, 2500);
    EXPECT_EQ(record.durationMs.has_value(), true);

    // The adapter is a local of this test, so the stop is given time to finish before it is
    // destroyed.
    auto stopped = adapter.stop();
    pumpUntil([&] { return stopped->isDone(); });
}

} // namespace
