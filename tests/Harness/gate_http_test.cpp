// The gate run's HTTP clients against the real range server over a
// FileRangeSource and against a stub server that answers 200, cuts a body
// or drops the connection: the streaming range client, the slow consumer's
// counters, reconnections and cancellation.

#include "Harness/GateSlowConsumer.h"
#include "Playback/Containers/InspectionURL.h"
#include "Playback/Containers/LoopbackRangeClient.h"
#include "Streaming/RangeServer/FileRangeSource.h"
#include "Streaming/RangeServer/RangeServer.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The folder is named after the process, so tests of one process use the same path in turn.
// Declare it before any server or consumer: it is then destroyed after them, and the files go
// last.
struct Scratch {
    fs::path root = fs::temp_directory_path() / ("kestrin-gate-http-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(root); }
    ~Scratch() { fs::remove_all(root); }

    // The same seed and size give the same bytes on each run. Pass different seeds where two files
    // must differ in content.
    fs::path file(const std::string& name, std::size_t size, unsigned seed = 7)
    {
        std::vector<char> bytes(size);
        std::mt19937 random(seed);
        for (char& b : bytes)
            b = static_cast<char>(random());
        const fs::path path = root / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
};

// Returns an empty vector if the file cannot be opened.
std::vector<char> contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Serves one file from construction to destruction. A missing source is reported with EXPECT,
// because googletest's fatal assertions cannot be used in a constructor.
struct FileServer {
    std::shared_ptr<RangeServer> server;
    explicit FileServer(const fs::path& path)
    {
        std::error_code error;
        auto source = FileRangeSource::open(path.string(), error);
        EXPECT_TRUE(source) << error.message();
        RangeServer::Configuration configuration;
        configuration.requestLogLimit = 10000;
        server = RangeServer::create(source, configuration);
        server->start();
    }
    ~FileServer() { server->stop(); }
    std::string url() const { return server->url(); }
};

// Answers each connection by one behaviour: "200" (the whole file with
// status 200), "cut" (206 with the full Content-Length, then the first
// `cutAfter` bytes of the range and a close), "drop" (closes before any
// answer). Counts connections and records the Range headers.
class StubServer {
public:
    // Port 0 lets the system pick a free port. The socket listens before the thread starts, so a
    // client may connect as soon as the constructor returns; its connection waits in the queue
    // until serve() accepts it.
    StubServer(std::vector<char> content, std::string behaviour, std::size_t cutAfter = 0)
        : m_content(std::move(content)), m_behaviour(std::move(behaviour)), m_cutAfter(cutAfter)
    {
        m_acceptor.open(boost::asio::ip::tcp::v4());
        m_acceptor.set_option(boost::asio::socket_base::reuse_address(true));
        m_acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        m_acceptor.listen();
        m_thread = std::thread([this] { serve(); });
    }
    // serve() blocks in accept, so the flag alone would not end it. The flag is set first and a
    // connection then wakes the thread, which sees the flag and returns. In the other order the
    // wake-up could be taken for a client and the thread would block again.
    ~StubServer()
    {
        m_stopping = true;
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket poke(m_context);
        poke.connect(m_acceptor.local_endpoint(), ignored);
        m_thread.join();
    }
    std::string url() const
    {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/token/media";
    }
    // Returns a copy under the lock, since the server thread may be adding a range at the same
    // moment.
    std::vector<std::string> ranges()
    {
        std::lock_guard guard(m_lock);
        return m_ranges;
    }

private:
    // Handles one connection at a time. The socket is local to the loop body, so leaving an
    // iteration closes it; that is how "drop" ends without an answer and "cut" ends in the middle
    // of a body.
    void serve()
    {
        namespace http = boost::beast::http;
        while (!m_stopping) {
            boost::asio::ip::tcp::socket socket(m_context);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec || m_stopping)
                return;
            boost::beast::flat_buffer buffer;
            http::request<http::empty_body> request;
            http::read(socket, buffer, request, ec);
            if (ec)
                continue;
            const std::string range(request[http::field::range]);
            {
                std::lock_guard guard(m_lock);
                // Recorded before the answer is sent, so a client that has seen an answer will
                // find its range in the list. A request without the header is recorded as an empty
                // string.
                m_ranges.push_back(range);
            }
            if (m_behaviour == "drop")
                continue;
            std::size_t first = 0;
            // stoull stops at the dash: "bytes=32768-" gives 32768. The end of the range is
            // ignored.
            if (range.rfind("bytes=", 0) == 0)
                first = std::stoull(range.substr(6));
            std::string head;
            std::string_view body;
            if (m_behaviour == "200") {
                head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_content.size()) + "\r\n\r\n";
                body = {m_content.data(), m_content.size()};
            } else {
                // The header promises the rest of the file, but at most m_cutAfter bytes follow.
                // For a file of 163840 bytes cut at 40000, a range from 32768 promises 131072 and
                // gets 40000. A range from 131072 has 32768 bytes left, fewer than the limit, so
                // it arrives whole.
                const std::size_t length = m_content.size() - first;
                head = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(length) +
                       "\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                       std::to_string(m_content.size() - 1) + "/" + std::to_string(m_content.size()) + "\r\n\r\n";
                body = {m_content.data() + first, std::min(length, m_cutAfter)};
            }
            // A client may hang up early; the error codes of both writes are ignored so that the
            // loop goes on to the next connection.
            boost::asio::write(socket, boost::asio::buffer(head), ec);
            boost::asio::write(socket, boost::asio::buffer(body.data(), body.size()), ec);
        }
    }

    std::vector<char> m_content;
    std::string m_behaviour;
    std::size_t m_cutAfter;
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor{m_context};
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_lock;
    std::vector<std::string> m_ranges;
};

struct Streamed {
    LoopbackRangeClient::StreamResult result;
    std::vector<char> body;
};

// Collects the body by appending each block and returning true to ask for more. The default stop
// token has no stop state, so such a transfer cannot be cancelled. The URL must parse, as the
// result is dereferenced unchecked.
Streamed streamed(const std::string& url, const std::string& range, std::stop_token stop = {})
{
    Streamed out;
    out.result = LoopbackRangeClient::stream(
        *InspectionURL::parse(url), range, {}, {},
        [&](const std::uint8_t* data, std::size_t size) {
            out.body.insert(out.body.end(), data, data + size);
            return true;
        },
        stop);
    return out;
}

// Counts over the whole process, so a server running in the test is included. The link text is
// compared with the path as it stands, so the path must be absolute and contain no symbolic links.
// A descriptor that closes during the walk gives an empty path and is not counted.
int openDescriptorsOf(const fs::path& path)
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == path)
            ++count;
    }
    return count;
}

TEST(GateHTTP, StreamingClientAgainstTheRangeServer)
{
    Scratch scratch;
    const fs::path path = scratch.file("clip.bin", 5 * 1048576 + 123);
    const auto bytes = contents(path);
    FileServer server(path);
    // Range ends are inclusive: "bytes=100-2097251" is 2097251 - 100 + 1 = 2097152 bytes, and
    // "bytes=0-0" is one byte. The open ranges run to the odd tail of 123 bytes past 5 MiB.
    const struct {
        std::string range;
        std::size_t first;
        std::size_t length;
    } cases[] = {{"bytes=0-0", 0, 1},
                 {"bytes=0-", 0, bytes.size()},
                 {"bytes=4000000-", 4000000, bytes.size() - 4000000},
                 {"bytes=100-2097251", 100, 2097152}};
    for (const auto& c : cases) {
        const auto got = streamed(server.url(), c.range);
        EXPECT_FALSE(got.result.error) << c.range << ": " << got.result.error->message;
        EXPECT_EQ(got.result.status, 206) << c.range;
        EXPECT_EQ(got.result.received, std::int64_t(c.length)) << c.range;
        EXPECT_TRUE(std::equal(got.body.begin(), got.body.end(), bytes.begin() + std::ptrdiff_t(c.first)) &&
                    got.body.size() == c.length)
            << c.range;
    }
    // Each transfer had a connection of its own.
    EXPECT_GE(server.server->statistics().connectionsAccepted, 4);
}

TEST(GateHTTP, StreamingClientReportsStatusCutsAndDrops)
{
    Scratch scratch;
    const auto bytes = contents(scratch.file("f.bin", 100000));
    {
        StubServer stub(bytes, "200");
        // Eleven bytes are asked for and all 100000 come back. The client does not treat this as
        // an error; it reports status 200 and leaves the judgement to its caller.
        const auto got = streamed(stub.url(), "bytes=10-20");
        EXPECT_FALSE(got.result.error);
        EXPECT_EQ(got.result.status, 200);
        EXPECT_EQ(got.body.size(), bytes.size());
    }
    {
        StubServer stub(bytes, "cut", 5000);
        const auto got = streamed(stub.url(), "bytes=0-");
        ASSERT_TRUE(got.result.error);
        EXPECT_EQ(got.result.error->kind, InspectionError::Kind::connectionLost);
        // The status and the count of bytes received before the cut survive beside the error.
        EXPECT_EQ(got.result.status, 206);
        EXPECT_EQ(got.result.received, 5000);
    }
    {
        StubServer stub(bytes, "drop");
        const auto got = streamed(stub.url(), "bytes=0-");
        ASSERT_TRUE(got.result.error);
        // No status line arrived, so the status stays 0.
        EXPECT_EQ(got.result.status, 0);
    }
    {
        // Nobody listens there any more.
        std::string url;
        {
            // The inner block destroys the stub, which closes its port before the URL is used.
            // This gives cannotConnect, unlike a connection that was made and then lost.
            StubServer stub(bytes, "drop");
            url = stub.url();
        }
        const auto got = streamed(url, "bytes=0-");
        ASSERT_TRUE(got.result.error);
        EXPECT_EQ(got.result.error->kind, InspectionError::Kind::cannotConnect);
    }
}

TEST(GateHTTP, StreamingClientTimeOutsAndCancellation)
{
    Scratch scratch;
    const auto bytes = contents(scratch.file("f.bin", 1048576));
    FileServer server(scratch.root / "f.bin");
    // A receiver slower than the total time-out.
    LoopbackRangeClient::StreamOptions options;
    // Each callback sleeps 100 ms, so the limit of 300 ms runs out after about three of them,
    // while the body is still coming.
    options.totalTimeout = 300ms;
    const auto slow = LoopbackRangeClient::stream(
        *InspectionURL::parse(server.url()), "bytes=0-", options, {},
        [](const std::uint8_t*, std::size_t) {
            std::this_thread::sleep_for(100ms);
            return true;
        });
    ASSERT_TRUE(slow.error);
    EXPECT_EQ(slow.error->kind, InspectionError::Kind::timedOut);
    EXPECT_EQ(slow.error->message, "the transfer exceeded its total time-out");

    // Cancelled from another thread while the callback holds the transfer.
    std::stop_source stop;
    std::thread canceller([&stop] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto cancelled = LoopbackRangeClient::stream(
        *InspectionURL::parse(server.url()), "bytes=0-", {}, {},
        [](const std::uint8_t*, std::size_t) {
            std::this_thread::sleep_for(50ms);
            return true;
        },
        stop.get_token());
    // Joined before the assertion below, which may leave the test: destroying a thread that is
    // still joinable ends the process.
    canceller.join();
    ASSERT_TRUE(cancelled.error);
    EXPECT_TRUE(cancelled.error->isCancellation());
    // Fewer bytes than the file holds shows that the transfer was interrupted, not completed.
    EXPECT_LT(cancelled.received, std::int64_t(bytes.size()));
}

// Shortens just the two waits before a retry; the stall settings keep their defaults.
GateSlowConsumerTiming quick()
{
    GateSlowConsumerTiming timing;
    timing.retryAfterStatus = 50ms;
    timing.retryAfterError = 50ms;
    return timing;
}

// Waits (bounded) until the consumer's thread has ended on its own.
void awaitEnd(GateSlowConsumer& consumer, std::chrono::seconds limit = 30s)
{
    std::thread guard;
    std::atomic<bool> ended{false};
    // The consumer's join has no limit of its own, so this second thread cancels it at the
    // deadline. A consumer that hangs then shows up in the caller's counters instead of blocking
    // the test run.
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (!ended)
            consumer.cancel();
    });
    consumer.join();
    // Set after the join, so the watcher leaves within one poll of 20 ms. It refers to locals of
    // this function and must be joined before the return.
    ended = true;
    watcher.join();
}

TEST(GateSlowConsumer, ReadsToTheEndAndCountsTheShortTail)
{
    Scratch scratch;
    const std::int64_t size = 3 * 16384 + 1000; // a short final chunk
    const fs::path path = scratch.file("f.bin", size);
    FileServer server(path);
    // A start below 0 counts as the beginning, so -3 reads the whole file. At 1 and above nothing
    // is left to read, and the consumer then opens no connection at all.
    const struct {
        double startFraction;
        std::int64_t expectedBytes;
    } cases[] = {{0, size}, {0.5, size - GateSlowConsumer::startOffset(0.5, size)}, {-3, size}, {1, 0}, {7, 0}};
    for (const auto& c : cases) {
        auto stats = std::make_shared<GateSlowConsumerStats>();
        GateSlowConsumer consumer({100000, c.startFraction}, server.url(), size, path.string(), stats, quick());
        awaitEnd(consumer);
        const auto values = stats->values();
        EXPECT_EQ(values.at("bytes"), c.expectedBytes) << c.startFraction;
        EXPECT_EQ(values.at("mismatches"), 0) << c.startFraction;
        EXPECT_EQ(values.at("errors"), 0) << c.startFraction;
        EXPECT_EQ(values.at("connections"), c.expectedBytes > 0 ? 1 : 0) << c.startFraction;
        // Fails when a counter is added or removed, so the checks here are kept in step with the
        // set.
        EXPECT_EQ(values.size(), 5u);
    }
    EXPECT_EQ(GateSlowConsumer::startOffset(0.5, 1000000), 500000);
}

TEST(GateSlowConsumer, CountsMismatchesAgainstAnotherFixture)
{
    Scratch scratch;
    const std::int64_t size = 4 * 16384;
    FileServer server(scratch.file("served.bin", size, 1));
    const fs::path other = scratch.file("other.bin", size - 16384, 2); // also short
    auto stats = std::make_shared<GateSlowConsumerStats>();
    GateSlowConsumer consumer({100000, 0}, server.url(), size, other.string(), stats, quick());
    awaitEnd(consumer);
    // Three chunks differ because the files come from different seeds. The fourth lies past the
    // end of the shorter file, where there is nothing to compare, and counts as a mismatch too.
    // The served bytes are still all counted.
    EXPECT_EQ(stats->value("mismatches"), 4);
    EXPECT_EQ(stats->value("bytes"), size);
}

TEST(GateSlowConsumer, MissingFixtureIsOneError)
{
    Scratch scratch;
    auto stats = std::make_shared<GateSlowConsumerStats>();
    // Zero connections with one error shows that the fixture is opened before the server is
    // contacted, and that this failure is not retried.
    GateSlowConsumer consumer({1, 0}, "http://127.0.0.1:1/x/media", 100, (scratch.root / "missing").string(), stats);
    awaitEnd(consumer);
    EXPECT_EQ(stats->values(), (std::map<std::string, std::int64_t>{
                                   {"bytes", 0}, {"mismatches", 0}, {"stalls", 0}, {"connections", 0}, {"errors", 1}}));
}

TEST(GateSlowConsumer, WrongStatusIsRetriedAtTheSameOffset)
{
    Scratch scratch;
    const fs::path path = scratch.file("f.bin", 200000);
    StubServer stub(contents(path), "200");
    auto stats = std::make_shared<GateSlowConsumerStats>();
    GateSlowConsumer consumer({64, 0.5}, stub.url(), 200000, path.string(), stats, quick());
    // The stub answers 200 every time, so the consumer never reaches an end of its own. The test
    // waits up to 200 × 20 ms = 4 s for three attempts and then cancels.
    for (int i = 0; i < 200 && stats->value("connections") < 3; ++i)
        std::this_thread::sleep_for(20ms);
    consumer.cancel();
    consumer.join();
    EXPECT_GE(stats->value("connections"), 3);
    // One fewer than the connections: the third may be cancelled after it was counted but before
    // its error was.
    EXPECT_GE(stats->value("errors"), 2);
    EXPECT_EQ(stats->value("bytes"), 0);
    for (const auto& range : stub.ranges())
        EXPECT_EQ(range, "bytes=100000-");
}

TEST(GateSlowConsumer, ReconnectsAfterTheLastWholeChunk)
{
    Scratch scratch;
    const std::int64_t size = 10 * 16384;
    const fs::path path = scratch.file("f.bin", size);
    // Every answer ends 40,000 bytes into its range: two whole chunks.
    StubServer stub(contents(path), "cut", 40000);
    auto stats = std::make_shared<GateSlowConsumerStats>();
    GateSlowConsumer consumer({100000, 0}, stub.url(), size, path.string(), stats, quick());
    awaitEnd(consumer);
    const auto ranges = stub.ranges();
    // Fatal, because the lines below index the first three entries.
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges[0], "bytes=0-");
    // Of the 40000 bytes received, 2 × 16384 = 32768 form whole chunks. The remaining 7232 are
    // dropped and requested again.
    EXPECT_EQ(ranges[1], "bytes=32768-");
    EXPECT_EQ(ranges[2], "bytes=65536-");
    EXPECT_EQ(stats->value("bytes"), size);
    EXPECT_EQ(stats->value("mismatches"), 0);
    // Each answer but the last is cut and counts as one error. With steps of 32768 the requests
    // start at 0, 32768, 65536, 98304 and 131072: five connections, four errors.
    EXPECT_EQ(stats->value("errors"), std::int64_t(ranges.size()) - 1);
}

TEST(GateSlowConsumer, StallsHoldTheConnectionAndCancellationClosesTheFixture)
{
    Scratch scratch;
    // At 64 KiB/s this 1 MiB file takes 16 s, far longer than the wait of at most 6 s below, so
    // the consumer is still reading when it is examined.
    const std::int64_t size = 64 * 16384;
    const fs::path path = scratch.file("f.bin", size);
    FileServer server(path);
    auto stats = std::make_shared<GateSlowConsumerStats>();
    GateSlowConsumerTiming timing = quick();
    timing.stallAfter = 200ms;
    timing.stallFor = 300ms;
    // 64 KiB/s: a chunk every quarter second.
    GateSlowConsumer consumer({64, 0}, server.url(), size, path.string(), stats, timing);
    for (int i = 0; i < 300 && stats->value("stalls") < 2; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(stats->value("stalls"), 2);
    // A stall pauses the reading but keeps the connection; a reconnection would make this 2.
    EXPECT_EQ(stats->value("connections"), 1);
    EXPECT_EQ(openDescriptorsOf(path), 2); // the consumer's and the server's
    // Read once, so both comparisons see the same value while the consumer goes on counting.
    const std::int64_t bytes = stats->value("bytes");
    EXPECT_GT(bytes, 0);
    EXPECT_LT(bytes, size);
    consumer.cancel();
    consumer.join();
    // Checked after the join, when the consumer's thread has ended and released its file; the one
    // left is the server's.
    EXPECT_EQ(openDescriptorsOf(path), 1);
    // A cancellation is not counted as an error.
    EXPECT_EQ(stats->value("errors"), 0);
}

} // namespace
