/*
 * Checks two byte sources that share the RangeByteSource interface, one over a file and one over a
 * torrent streamer. The file tests write a known pattern to a temporary directory, open it as a
 * source and compare what the read completions deliver with slices of that pattern. Some reads are
 * awaited through a promise; others are checked straight after read() returns, to prove that they
 * completed inside the call. The torrent tests put a fake streamer below the source, which answers
 * from preset fields and records consumer numbers, so opening, reading, cancelling and closing can
 * be counted.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <future>
#include <optional>

#include "range_server_test_support.h"
#include "Streaming/RangeServer/FileRangeSource.h"
#include "Core/RangeSource/TorrentRangeSource.h"

namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test. The tests declare it before the source they open, so the
// source is destroyed first and the directory is removed last.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/kestrin-range-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        // Deleting entries depends on the mode of the directory, not on that of the files in it,
        // so the owner's rights are restored on the directory. The error_code overloads keep the
        // destructor from throwing.
        fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path write(const std::string& name, const std::string& bytes) const {
        const auto file = path / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller can open the returned path.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    fs::path path;
};

// Waits (bounded) for one read's result.
RangeReadResult readNow(RangeByteSource& source, std::int64_t offset, std::int64_t length) {
    // The completion shares ownership of the promise, so a call that comes after this function has
    // returned still finds it alive. The shared pointer also keeps the lambda copyable, which a
    // promise held by value would not.
    auto promise = std::make_shared<std::promise<RangeReadResult>>();
    auto future = promise->get_future();
    source.read(offset, length, [promise](RangeReadResult result) { promise->set_value(std::move(result)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
}

// A failure and a null buffer both become a visible marker, so a comparison fails with readable
// text. An empty but present buffer gives "", which keeps a read past the end distinct from a
// failure.
std::string bytesOf(const RangeReadResult& result) {
    const auto* bytes = std::get_if<RangeBytes>(&result);
    if (bytes == nullptr || !*bytes) return "<failure>";
    return std::string((*bytes)->begin(), (*bytes)->end());
}

TEST(FileRangeSource, FailsToOpenWithThePosixCode) {
    TempDir dir;
    // Mode 0 takes the read right from the owner too, which is what makes the open fail with
    // EACCES.
    const auto unreadable = dir.write("secret", "x");
    ::chmod(unreadable.c_str(), 0);
    struct Case {
        const char* name;
        fs::path path;
        int code;
    } cases[] = {
        {"missing", dir.path / "missing", ENOENT},
        {"directory", dir.path, EISDIR},
        {"no permission", unreadable, EACCES},
    };
    for (const auto& c : cases) {
        if (c.code == EACCES && ::geteuid() == 0) continue;  // root reads anything
        std::error_code error;
        EXPECT_EQ(FileRangeSource::open(c.path, error), nullptr) << c.name;
        // Equality of error codes compares the category as well as the number, so open() has to
        // report these in the generic category; the same number under another category fails here.
        EXPECT_EQ(error, std::error_code(c.code, std::generic_category())) << c.name;
    }
}

TEST(FileRangeSource, ReadsDeliverWhatTheFileHas) {
    TempDir dir;
    const std::string data = rstest::patternBytes(1000);
    std::error_code error;
    auto source = FileRangeSource::open(dir.write("f", data), error);
    ASSERT_TRUE(source) << error.message();
    EXPECT_EQ(source->length(), 1000);
    // Lengths are clipped to the 1000 bytes of the file: 950+100 yields the last 50 bytes, while
    // starts at 1000 and 5000 yield an empty buffer and not a failure.
    struct Case {
        std::int64_t offset, length;
        std::string expected;
    } cases[] = {
        {0, 100, data.substr(0, 100)},
        {950, 100, data.substr(950)},
        {1000, 10, ""},
        {5000, 10, ""},
        {0, 1000, data},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesOf(readNow(*source, c.offset, c.length)), c.expected) << c.offset << "+" << c.length;
    }
    // A reader reads the same, also after close() (twice).
    auto reader = source->openReader();
    reader->close();
    reader->close();
    auto promise = std::make_shared<std::promise<RangeReadResult>>();
    reader->read(10, 5, [promise](RangeReadResult r) { promise->set_value(std::move(r)); });
    auto future = promise->get_future();
    // ASSERT leaves the test on a timeout, so the get() below is not reached with an unset
    // promise, where it would block.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(bytesOf(future.get()), data.substr(10, 5));
}

TEST(FileRangeSource, ACachedReadCompletesBeforeReadReturns) {
    TempDir dir;
    std::error_code error;
    // Larger than the 262144 bytes read below, so that read starting at 1000 lies wholly inside
    // the file.
    const std::string data = rstest::patternBytes(300000);
    auto source = FileRangeSource::open(dir.write("f", data), error);
    ASSERT_TRUE(source);
    ASSERT_EQ(bytesOf(readNow(*source, 0, 300000)), data);  // now cached
    std::optional<RangeReadResult> result;
    // Capturing a local by reference and checking it without waiting is the point: the value is
    // there only if the completion ran before read() returned.
    source->read(1000, 262144, [&](RangeReadResult delivered) { result = std::move(delivered); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(bytesOf(*result), data.substr(1000, 262144));
    // Buffers come back for reuse: a later read still gets its own bytes.
    result.reset();
    source->read(7, 5, [&](RangeReadResult delivered) { result = std::move(delivered); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(bytesOf(*result), data.substr(7, 5));
}

TEST(FileRangeSource, QueuedReadsRunInOrderAndCancelledReadsNeverComplete) {
    TempDir dir;
    std::error_code error;
    const std::string data = rstest::patternBytes(4096);
    // The test, not the page cache, says which bytes are cached: only a read
    // at kCached; every other read goes to the queue.
    constexpr std::int64_t kCached = 100;
    // The last argument stands in for pread. It fails with EAGAIN at offsets other than 100, which
    // sends those reads to the source's queue, and does a real pread at 100.
    auto source = FileRangeSource::open(dir.write("f", data), error,
                                        [](int fd, void* buffer, std::size_t size, std::int64_t offset) -> std::int64_t {
                                            if (offset != kCached) {
                                                errno = EAGAIN;
                                                return -1;
                                            }
                                            return ::pread(fd, buffer, size, offset);
                                        });
    ASSERT_TRUE(source) << error.message();

    // What the completions saw. Shared with them: a completion that runs late
    // must not reach into a test that has ended.
    struct Record {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> order;
    };
    auto record = std::make_shared<Record>();
    // Makes a completion that ignores the bytes and appends its tag, so `order` shows which reads
    // completed and in what sequence.
    const auto completion = [record](int tag) {
        return [record, tag](RangeReadResult) {
            {
                std::lock_guard<std::mutex> guard(record->mutex);
                record->order.push_back(tag);
            }
            // Notified after the inner scope has released the mutex, so the woken thread can take
            // it at once.
            record->changed.notify_all();
        };
    };

    // Block the source's queue with a first read whose completion waits.
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    source->read(0, 1, [gateFuture, done = completion(0)](RangeReadResult result) {
        // The wait is bounded so that a test which fails before opening the gate does not hold the
        // queue for ever.
        gateFuture.wait_for(std::chrono::seconds(5));
        done(std::move(result));
    });
    // Queued behind the held read and cancelled before its turn. If it completed all the same, its
    // tag -1 would show up in `order`.
    auto cancelled = source->read(1, 1, completion(-1));
    cancelled->cancel();
    source->read(2, 1, completion(2));
    source->read(3, 1, completion(3));
    // A cached read does not wait behind the held queue: it completes before
    // read() returns.
    auto cached = std::make_shared<std::optional<RangeReadResult>>();
    source->read(kCached, 5, [cached](RangeReadResult delivered) { *cached = std::move(delivered); });
    // Sampled while the gate is still shut but asserted after it opens, so a failed assertion does
    // not leave the queue held.
    const bool cachedAtOnce = cached->has_value();
    gate.set_value();
    ASSERT_TRUE(cachedAtOnce);
    EXPECT_EQ(bytesOf(**cached), data.substr(kCached, 5));
    // The cancelled read sits between the first and the third in the queue:
    // once those three ran, it was passed over.
    std::unique_lock<std::mutex> lock(record->mutex);
    // Ten seconds outlasts the five that the first completion may wait. The mutex is released
    // during the wait, which lets the completions append.
    ASSERT_TRUE(record->changed.wait_for(lock, std::chrono::seconds(10), [&] { return record->order.size() >= 3; }));
    EXPECT_EQ(record->order, (std::vector<int>{0, 2, 3}));
}

// A streamer fake: records consumer calls and answers reads at once with what
// the test set.
class FakeStreamer final : public TorrentStreamReads {
public:
    // Counts cancels in the streamer's own counter, held by reference, so the streamer has to
    // outlive the handles it gives out.
    class FakeRead final : public Read {
    public:
        explicit FakeRead(std::atomic<int>& cancels) : m_cancels(cancels) {}
        void cancel() override { ++m_cancels; }

    private:
        std::atomic<int>& m_cancels;
    };

    std::int64_t totalSize() const override { return size; }
    std::shared_ptr<Read> readAtOffset(std::int64_t offset, std::int64_t length, Completion completion) override {
        defaultReads.push_back({offset, length});
        // Completes before the handle is returned, so a caller must cope with a result that
        // arrives before it has anything to cancel.
        completion(answerBytes, answerError);
        return std::make_shared<FakeRead>(cancels);
    }
    // Increments first: with a start of 40 the first consumer is 41 and the second 42, the numbers
    // expected below.
    std::uint64_t openConsumer() override { return ++lastConsumer; }
    std::shared_ptr<Read> readConsumer(std::uint64_t consumer, std::int64_t offset, std::int64_t length,
                                       Completion completion) override {
        consumerReads.push_back(consumer);
        completion(answerBytes, answerError);
        return std::make_shared<FakeRead>(cancels);
    }
    void closeConsumer(std::uint64_t consumer) override { closed.push_back(consumer); }

    std::int64_t size = 0;
    KNData answerBytes;
    std::optional<KNError> answerError;
    std::vector<std::pair<std::int64_t, std::int64_t>> defaultReads;
    std::vector<std::uint64_t> consumerReads;
    std::vector<std::uint64_t> closed;
    std::uint64_t lastConsumer = 40;
    std::atomic<int> cancels{0};
};

TEST(TorrentRangeSource, AdaptsEngineCompletions) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'a', 'b'});
    const KNError timeout = [] {
        KNError e = KNMakeError(KNTorrentErrorReadTimeout, "piece 7 did not arrive");
        // The piece number travels in the user info, and the adapted error is expected to be
        // readTimeout(7).
        e.userInfo.emplace(std::string(KNStreamPieceKey), std::int64_t{7});
        return e;
    }();
    struct Case {
        const char* name;
        KNData bytes;
        std::optional<KNError> error;
        // Each row sets exactly one of the two expectations, and the loop picks its branch by this
        // one.
        std::optional<std::string> expectedBytes;
        std::optional<KestrinError> expectedError;
    } cases[] = {
        {"bytes", bytes, std::nullopt, "ab", std::nullopt},
        {"bytes win over an error", bytes, timeout, "ab", std::nullopt},
        {"façade error", nullptr, timeout, std::nullopt, KestrinError::readTimeout(7)},
        {"neither", nullptr, std::nullopt, std::nullopt,
         KestrinError::internalFailure("read failed without an error")},
    };
    for (const auto& c : cases) {
        std::optional<RangeReadResult> got;
        // adapt() wraps a callback for one result into one that takes bytes and an error, so it
        // can be called here without a streamer.
        TorrentRangeSource::adapt([&](RangeReadResult r) { got = std::move(r); })(c.bytes, c.error);
        ASSERT_TRUE(got.has_value()) << c.name;
        if (c.expectedBytes) {
            EXPECT_EQ(bytesOf(*got), *c.expectedBytes) << c.name;
        } else {
            const auto* failure = std::get_if<RangeReadFailure>(&*got);
            ASSERT_NE(failure, nullptr) << c.name;
            EXPECT_EQ(failure->error, *c.expectedError) << c.name;
        }
    }
}

TEST(TorrentRangeSource, ReadersAreEngineConsumersClosedOnce) {
    auto streamer = std::make_shared<FakeStreamer>();
    streamer->size = 123456789;
    streamer->answerBytes = std::make_shared<const std::vector<std::uint8_t>>(3, 'x');
    TorrentRangeSource source(streamer);
    EXPECT_EQ(source.length(), 123456789);

    // A read on the source itself takes the streamer's default path and opens no consumer, which
    // is why the reader opened next still gets number 41.
    source.read(5, 3, [](RangeReadResult) {});
    EXPECT_EQ(streamer->defaultReads, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 3}}));

    auto reader = source.openReader();
    std::optional<RangeReadResult> got;
    auto handle = reader->read(0, 3, [&](RangeReadResult r) { got = std::move(r); });
    EXPECT_EQ(streamer->consumerReads, std::vector<std::uint64_t>{41});
    EXPECT_EQ(bytesOf(*got), "xxx");
    handle->cancel();
    EXPECT_EQ(streamer->cancels, 1);

    reader->close();
    // The second close must stop in the reader: the streamer's list holds 41 once, not twice.
    reader->close();
    EXPECT_EQ(streamer->closed, std::vector<std::uint64_t>{41});

    // A read through the closed reader fails at once, before returning, and
    // its handle cancels nothing.
    got.reset();
    auto refused = reader->read(0, 3, [&](RangeReadResult r) { got = std::move(r); });
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(std::holds_alternative<RangeReadFailure>(*got));
    EXPECT_EQ(std::get<RangeReadFailure>(*got).error, KestrinError::sessionClosed());
    // Cancelling the refused read leaves the count at 1, and the consumer read list has not grown,
    // so neither call reached the streamer.
    refused->cancel();
    EXPECT_EQ(streamer->cancels, 1);
    EXPECT_EQ(streamer->consumerReads.size(), 1u);

    // Releasing a reader that was never closed closes its consumer.
    { auto other = source.openReader(); }
    EXPECT_EQ(streamer->closed, (std::vector<std::uint64_t>{41, 42}));
}

}  // namespace
