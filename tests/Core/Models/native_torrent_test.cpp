// Parsing on native worker lanes: results, bridged failures, cancellation and
// stopped lanes.
#include "Core/NativeTorrent.h"
#include "Core/Models/task_harness.h"
#include "Core/Models/torrent_bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace task_harness;
using testing_torrents::asByteArray;
using testing_torrents::makeTorrent;

// Both parses are started before either is awaited, so the second request is made without waiting
// for the first result. Equal info hashes show that the same bytes give the same identity on each
// run.
TEST(NativeTorrentParse, ParsesOnTheSharedLane) {
    const QByteArray bytes = asByteArray(makeTorrent({{"Show/a.mkv", 20000}, {"Show/b.srt", 10}}));
    auto first = start(NativeTorrent::parseMetadata(bytes, NativeWorker::metadata()));
    auto second = start(NativeTorrent::parseMetadata(bytes, NativeWorker::metadata()));
    ASSERT_TRUE(finish(first));
    ASSERT_TRUE(finish(second));
    ASSERT_TRUE(first->value.has_value());
    ASSERT_TRUE(second->value.has_value());
    EXPECT_EQ(first->value->name, QStringLiteral("Show"));
    EXPECT_EQ(first->value->files.size(), 2u);
    EXPECT_EQ(first->value->infoHashes, second->value->infoHashes);
}

TEST(NativeTorrentParse, BadBytesAreInvalidMetadata) {
    // Three stages of bad input: nothing at all, text that is not bencode, and a well-formed
    // dictionary whose info part is empty. Each must reach the caller as the same error kind with
    // a message.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("garbage"), QByteArray("d4:infodee")}) {
        auto result = start(NativeTorrent::parseMetadata(bytes, NativeWorker::metadata()));
        ASSERT_TRUE(finish(result));
        ASSERT_TRUE(result->error.has_value()) << bytes.toStdString();
        EXPECT_EQ(result->error->kind(), KestrinError::Kind::invalidMetadata);
        EXPECT_FALSE(result->error->message().empty());
    }
}

TEST(NativeTorrentParse, CancelledBeforeSubmission) {
    const QByteArray bytes = asByteArray(makeTorrent({{"film.mkv", 100}}));
    // Nothing is queued.
    Async::Cancellation early;
    // The token is cancelled before the parse is requested, so the task meets it already set and
    // must still finish, with an error and not a hang.
    early.cancel();
    auto before = start(NativeTorrent::parseMetadata(bytes, NativeWorker::metadata(), early));
    ASSERT_TRUE(finish(before));
    ASSERT_TRUE(before->error.has_value());
    EXPECT_EQ(before->error->kind(), KestrinError::Kind::cancelled);
}

TEST(NativeTorrentParse, CancelledWhileQueued) {
    const QByteArray bytes = asByteArray(makeTorrent({{"film.mkv", 100}}));
    // Cancelled while queued behind a blocked job: the caller gets the error
    // while the lane is still busy, so the parse never ran.
    auto lane = NativeWorker::create("parse-test", 1);
    // Shared with the blocking job, which may outlive this test's frame.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto blocking = std::make_shared<std::atomic<bool>>(false);
    // This job keeps the lane busy until the test sets release. The loop is bounded at 2000 sleeps
    // of 5 ms, about 10 seconds, so a test that stops early at an assertion does not leave it
    // spinning for good.
    lane->submit<void>(
        [release, blocking](NativeCancellation&) {
            *blocking = true;
            for (int i = 0; i < 2000 && !*release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        [](NativeOutcome<void>) {});
    // Waits until the job is really running, so the parse requested next has to queue behind it.
    ASSERT_TRUE(pumpUntil([&] { return blocking->load(); }));
    Async::Cancellation queued;
    // start() runs the task up to its first suspension, so the request is already made when
    // cancel() follows.
    auto waiting = start(NativeTorrent::parseMetadata(bytes, lane, queued));
    queued.cancel();
    ASSERT_TRUE(finish(waiting));
    EXPECT_FALSE(release->load());
    ASSERT_TRUE(waiting->error.has_value());
    EXPECT_EQ(waiting->error->kind(), KestrinError::Kind::cancelled);
    *release = true;
    // The flag is set before the stop, so the job leaves its loop after the current 5 ms sleep and
    // does not use up its full bound.
    lane->stop();
}

TEST(NativeTorrentParse, StoppedLaneRefuses) {
    const QByteArray bytes = asByteArray(makeTorrent({{"film.mkv", 100}}));
    auto lane = NativeWorker::create("parse-stopped", 1);
    // Stopping comes before the request: the refusal must arrive through the awaited task under
    // its own kind, distinct from cancelled.
    lane->stop();
    auto stopped = start(NativeTorrent::parseMetadata(bytes, lane));
    ASSERT_TRUE(finish(stopped));
    ASSERT_TRUE(stopped->error.has_value());
    EXPECT_EQ(stopped->error->kind(), KestrinError::Kind::workerStopped);
}

}  // namespace
