// Companion file fetches: whole subtitle files of a multi-file torrent,
// copied out of the piece store into the session directory.
#include "streamer_fixture.h"

namespace kestrin {
namespace {

using namespace test;

// The refusal test takes index 5 as one past the end of these five entries, so adding a file here
// means changing that case too. The empty file is there to be refused, and notes.txt to be asked
// for with an extension that is not stored.
const std::vector<SwarmFile> kPack = {
    {"movie.mkv", 2 * kMiB},
    {"subs/a.srt", 3000},
    {"b.srt", 300000},  // spans two 256 KiB pieces
    {"notes.txt", 100},
    {"empty.srt", 0},
};

// Returns without waiting, so a caller can look at the outcome at once for a refusal or call
// wait() on it for a finished fetch. Pass `job` only where the fetch is to be cancelled later.
std::shared_ptr<Outcome> fetch(TorrentStreamer& streamer, int index, const std::string& extension,
                               std::int64_t maxBytes, std::shared_ptr<ReadJob>* job = nullptr) {
    auto outcome = std::make_shared<Outcome>();
    auto issued = streamer.fetchCompanion(index, extension, maxBytes, outcome->callback());
    if (job) *job = issued;
    return outcome;
}

// Success and size are tested first, so the file at `path` is read only for a result that claims
// to have stored it.
bool storedAs(const ReadResult& result, const std::vector<char>& content) {
    return result.ok && result.size == static_cast<std::int64_t>(content.size()) &&
           readFile(result.path) == content;
}

// With no seeder no content can arrive, so a result present right after the call comes from
// checking the arguments.
TEST(StreamerCompanion, RefusalsCompleteBeforeTheCallReturns) {
    ScratchDir dir("streamer-companion");
    Swarm swarm(dir, kPack, 256 * 1024, /*seeded=*/false);
    auto streamer = startStreamer(optionsFor(swarm, dir, 64 * kMiB));
    ASSERT_TRUE(streamer);
    struct Case {
        const char* name;
        int index;
        std::int64_t maxBytes;
        ReadError error;
        const char* message;
    };
    // The limit case asks for a 3000 byte file with a limit of 2999. An empty file is refused with
    // the same error as an index that does not exist.
    const Case cases[] = {
        {"negative index", -1, kMiB, ReadError::outOfRange, "no such file"},
        {"index past the last file", 5, kMiB, ReadError::outOfRange, "no such file"},
        {"empty file", swarm.fileIndex("empty.srt"), kMiB, ReadError::outOfRange, "no such file"},
        {"one byte over the limit", swarm.fileIndex("a.srt"), 2999, ReadError::tooLarge,
         "the file is larger than the subtitle limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = fetch(*streamer, c.index, "srt", c.maxBytes);
        ASSERT_EQ(outcome->calls(), 1u);
        EXPECT_EQ(outcome->results[0].error, c.error);
        EXPECT_EQ(outcome->results[0].message, c.message);
        EXPECT_EQ(outcome->results[0].piece, -1);
    }
}

TEST(StreamerCompanion, FetchesWholeFilesOnceAndRefusesOtherExtensions) {
    ScratchDir dir("streamer-companion");
    Swarm swarm(dir, kPack, 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    auto streamer = startStreamer(optionsFor(swarm, dir, 64 * kMiB));
    ASSERT_TRUE(streamer);
    const int a = swarm.fileIndex("a.srt");
    const int b = swarm.fileIndex("b.srt");

    const ReadResult first = fetch(*streamer, a, "srt", 3000)->wait();  // exactly the limit
    ASSERT_TRUE(storedAs(first, swarm.content("subs/a.srt"))) << first.message;
    // The file lies directly in the session directory; its "subs/" folder in the torrent is not
    // recreated.
    EXPECT_EQ(std::filesystem::path(first.path).parent_path(), std::filesystem::path(dir / "session"));
    const std::int64_t charged = streamer->pieceStore()->stats().companionChargedBytes;
    EXPECT_GT(charged, 0);

    const ReadResult again = fetch(*streamer, a, "srt", 3000)->wait();
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(again.path, first.path);
    EXPECT_EQ(streamer->pieceStore()->stats().companionChargedBytes, charged);  // nothing written twice

    const ReadResult spanning = fetch(*streamer, b, "srt", kMiB)->wait();
    EXPECT_TRUE(storedAs(spanning, swarm.content("b.srt"))) << spanning.message;

    // This refusal arrives through wait() as a storage failure, and the counters below leave it
    // out.
    const ReadResult text = fetch(*streamer, swarm.fileIndex("notes.txt"), "txt", kMiB)->wait();
    EXPECT_EQ(text.error, ReadError::storageFailed);
    EXPECT_EQ(text.message, "the subtitle file could not be stored");

    // Three fetches succeeded: a.srt twice and b.srt once. The repeat counts its 3000 bytes again,
    // giving 306000, while companionFiles stays at 2 because it reuses the stored file.
    EXPECT_EQ(streamer->counters().companionsFetched.load(), 3u);
    EXPECT_EQ(streamer->counters().companionBytesFetched.load(), 3000u + 3000u + 300000u);
    const std::string stats = streamer->statsJSON();
    EXPECT_NE(stats.find("\"companionFiles\":2,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"companionsFetched\":3,"), std::string::npos) << stats;
}

// Without a seeder the first fetch can't finish, so it keeps running and the queue behind it stays
// full.
TEST(StreamerCompanion, QueueLimitAndCancellationOfAQueuedFetch) {
    ScratchDir dir("streamer-companion");
    Swarm swarm(dir, kPack, 256 * 1024, /*seeded=*/false);
    auto streamer = startStreamer(optionsFor(swarm, dir, 64 * kMiB));
    ASSERT_TRUE(streamer);
    const int b = swarm.fileIndex("b.srt");

    std::vector<std::shared_ptr<Outcome>> outcomes{fetch(*streamer, b, "srt", kMiB)};
    // The running fetch does not count against the queue.
    ASSERT_TRUE(waitUntil([&] { return TorrentStreamerTestAccess::companionQueued(*streamer) == 0; }, 10s));
    std::shared_ptr<ReadJob> cancelled;
    // Fetches of the same file are not merged: each takes a place in the queue. The job kept at i
    // == 3 has its outcome at index 4, as the running fetch holds index 0.
    for (std::size_t i = 0; i < TorrentStreamer::kMaxQueuedCompanions; ++i)
        outcomes.push_back(fetch(*streamer, b, "srt", kMiB, i == 3 ? &cancelled : nullptr));
    // Kept out of `outcomes`, since it ends with queueFull and not with the stopped error the loop
    // below expects.
    auto refused = fetch(*streamer, b, "srt", kMiB);
    ASSERT_EQ(refused->calls(), 1u);
    EXPECT_EQ(refused->results[0].error, ReadError::queueFull);
    EXPECT_EQ(refused->results[0].message, "too many subtitle files queued");

    // Cancelling must come before stop(), which would otherwise complete this fetch with the
    // stopped error like the others.
    streamer->cancel(cancelled);
    streamer->stop();
    // Nothing waits here: once stop() has returned, each fetch that was not cancelled must have
    // had its callback exactly once.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 4) {  // the cancelled one (after the running fetch)
            EXPECT_EQ(outcomes[i]->calls(), 0u);
            continue;
        }
        ASSERT_EQ(outcomes[i]->calls(), 1u);
        EXPECT_EQ(outcomes[i]->results[0].error, ReadError::stopped);
    }
}

}  // namespace
}  // namespace kestrin
