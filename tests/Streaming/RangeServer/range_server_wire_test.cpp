// What the server answers, byte for byte, over real loopback sockets.

#include <gtest/gtest.h>

#include "range_server_test_support.h"

namespace {

using rstest::Client;
using rstest::eventually;

// Each test starts a server over an in-memory source, sends it raw HTTP text and checks what comes
// back. A table of cases drives the main test: every row gets its own connection, its head and
// body are compared first, then the server's log of the same request, then whether the connection
// outlived the answer. The remaining tests cover logged headers, bodies of one and zero bytes, and
// the cutting of a long body into chunks. The log is polled, since an entry may still be in
// progress when the client already has its bytes. The length of this data fixes the numbers in the
// table: its last ten bytes are 990-999.
const std::string kData = rstest::patternBytes(1000);

// Shared by the 200 and 206 heads only. Heads are compared as whole strings, so the order here
// counts as much as the text, and the content type has to match the one SetUp configures.
std::string commonHeaders() {
    return "Accept-Ranges: bytes\r\nContent-Type: video/mp4\r\nCache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n";
}

// One request with what is expected on the wire and in the log.
struct WireCase {
    const char* name;
    std::string request;  // "$P" stands for the media path
    std::string head;     // the exact response head
    std::string body;
    // Picks the logged close reason, and whether the test then sends a second request or waits for
    // the close.
    bool keptOpen;
    // How the log describes the range: first and last byte, "full" without a Range header,
    // "ignored" when there was one but it had no effect, "none" when the request was refused for
    // another reason.
    const char* resolved;
    // As logged: the client's letter case is kept, and "?" stands in when the head could not be
    // parsed.
    const char* method;
    // Handed to readResponse, because a HEAD answer announces 1000 bytes and carries none, which
    // the head alone does not reveal.
    bool headRequest = false;
};

// The rows draw a line between two kinds of bad range: bytes=1000- is well formed but starts just
// past the last byte, 999, so it gets 416 and the connection stays open; bytes=5-3 is malformed,
// so it gets 400 and a close.
std::vector<WireCase> wireCases() {
    // Stops short of the Connection header, so that a row completes it with one of the two endings
    // below, which also bring the blank line that ends the head.
    const std::string ok = "HTTP/1.1 200 OK\r\n" + commonHeaders() + "Content-Length: 1000\r\n";
    const std::string keep = "Connection: keep-alive\r\n\r\n";
    const std::string close = "Connection: close\r\n\r\n";
    return {
        {"whole file", "GET $P HTTP/1.1\r\nHost: a\r\n\r\n", ok + keep, kData, true, "full", "GET"},
        {"span", "GET $P HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n",
         "HTTP/1.1 206 Partial Content\r\n" + commonHeaders() +
             "Content-Range: bytes 0-99/1000\r\nContent-Length: 100\r\n" + keep,
         kData.substr(0, 100), true, "0-99", "GET"},
        {"suffix span", "GET $P HTTP/1.1\r\nRange: bytes=-10\r\n\r\n",
         "HTTP/1.1 206 Partial Content\r\n" + commonHeaders() +
             "Content-Range: bytes 990-999/1000\r\nContent-Length: 10\r\n" + keep,
         kData.substr(990), true, "990-999", "GET"},
        {"query after the path", "GET $P?x=1 HTTP/1.1\r\nRange: bytes=5-5\r\n\r\n",
         "HTTP/1.1 206 Partial Content\r\n" + commonHeaders() +
             "Content-Range: bytes 5-5/1000\r\nContent-Length: 1\r\n" + keep,
         kData.substr(5, 1), true, "5-5", "GET"},
        {"unsatisfiable", "GET $P HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n",
         "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */1000\r\nAccept-Ranges: bytes\r\n"
         "Content-Length: 0\r\n" + keep,
         "", true, "unsatisfiable", "GET"},
        // Refused requests close their connection whatever the client asked.
        {"malformed range closes", "GET $P HTTP/1.1\r\nRange: bytes=5-3\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n" + close, "", false, "malformed", "GET"},
        {"malformed range, close asked", "GET $P HTTP/1.1\r\nRange: bytes=x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n" + close, "", false, "malformed", "GET"},
        {"unparsable head closes even with keep-alive", "GET $P HTTP/1.2\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n" + close, "", false, "none", "?"},
        {"several spans", "GET $P HTTP/1.1\r\nRange: bytes=0-1,5-9\r\n\r\n", ok + keep, kData, true, "ignored",
         "GET"},
        {"other unit", "GET $P HTTP/1.1\r\nRange: items=0-1\r\n\r\n", ok + keep, kData, true, "ignored", "GET"},
        {"If-Range gives the whole file", "GET $P HTTP/1.1\r\nRange: bytes=0-9\r\nIf-Range: \"x\"\r\n\r\n",
         ok + keep, kData, true, "ignored", "GET"},
        {"HEAD ignores Range", "HEAD $P HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n", ok + keep, "", true, "ignored",
         "HEAD", true},
        {"HEAD without Range", "HEAD $P HTTP/1.1\r\n\r\n", ok + keep, "", true, "full", "HEAD", true},
        {"media without token", "GET /media HTTP/1.1\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + close, "", false, "none", "GET"},
        {"wrong token", "GET /00000000000000000000000000000000/media HTTP/1.1\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + close, "", false, "none", "GET"},
        {"POST", "POST $P HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\n" + close, "", false, "none",
         "POST"},
        {"lower-case get", "get $P HTTP/1.1\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\n" + close, "", false, "none",
         "get"},
        {"HTTP/1.0 closes by default", "GET $P HTTP/1.0\r\nRange: bytes=0-1\r\n\r\n",
         "HTTP/1.1 206 Partial Content\r\n" + commonHeaders() +
             "Content-Range: bytes 0-1/1000\r\nContent-Length: 2\r\n" + close,
         kData.substr(0, 2), false, "0-1", "GET"},
        {"HTTP/1.0 with Keep-Alive", "GET $P HTTP/1.0\r\nConnection: Keep-Alive\r\nRange: bytes=0-1\r\n\r\n",
         "HTTP/1.1 206 Partial Content\r\n" + commonHeaders() +
             "Content-Range: bytes 0-1/1000\r\nContent-Length: 2\r\n" + keep,
         kData.substr(0, 2), true, "0-1", "GET"},
        {"HTTP/1.1 with close", "GET $P HTTP/1.1\r\nConnection: Close\r\n\r\n", ok + close, kData, false, "full",
         "GET"},
        {"close wins over keep-alive", "GET $P HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", ok + close,
         kData, false, "full", "GET"},
    };
}

class RangeServerWire : public ::testing::Test {
protected:
    // A new server for each test, so request numbers in its log start at 1, which the tests count
    // on.
    void SetUp() override {
        source = std::make_shared<rstest::MemorySource>(kData);
        RangeServer::Configuration configuration;
        configuration.contentType = "video/mp4";
        server = RangeServer::create(source, configuration);
        server->start();
    }
    // Runs even when a failed ASSERT has left the test body early.
    void TearDown() override { server->stop(); }

    std::shared_ptr<rstest::MemorySource> source;
    std::shared_ptr<RangeServer> server;
};

// All rows share one server, so requestID has to follow its log: a row that keeps its connection
// open uses two numbers, a closing one uses one. The first row is requests 1 and 2, the second
// starts at 3.
TEST_F(RangeServerWire, AnswersByteForByte) {
    const std::string path = rstest::mediaPath(*server);
    std::int64_t requestID = 0;
    for (const auto& c : wireCases()) {
        SCOPED_TRACE(c.name);
        ++requestID;
        Client client(server->port());
        ASSERT_TRUE(client.connected());
        std::string request = c.request;
        // Rows without the placeholder, such as the wrong token, go out as written.
        if (auto at = request.find("$P"); at != std::string::npos) request.replace(at, 2, path);
        ASSERT_TRUE(client.send(request));
        const auto response = client.readResponse(c.headRequest);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->head, c.head);
        EXPECT_EQ(response->body, c.body);

        nlohmann::json entry;
        ASSERT_TRUE(eventually([&] {
            entry = rstest::logEntry(server->requestLog(), "requests", requestID);
            return !entry.is_null() && entry["outcome"] != "inProgress";
        }));
        EXPECT_EQ(entry["resolved"], c.resolved);
        EXPECT_EQ(entry["method"], c.method);
        // Completed means the answer went out whole, not that it was a success: the 400 and 404
        // rows expect it too.
        EXPECT_EQ(entry["outcome"], "completed");
        // Both counts cover the body alone. The 0-99 span logs 100, and a HEAD request logs 0
        // although its head says 1000.
        EXPECT_EQ(entry["bytesSent"], static_cast<std::int64_t>(c.body.size()));
        EXPECT_EQ(entry["expectedBytes"], static_cast<std::int64_t>(c.body.size()));
        const auto connection = rstest::logEntry(server->requestLog(), "connections", entry["connection"]);
        // The client is still in scope and has not hung up, so a connection meant to survive must
        // read as open here.
        EXPECT_EQ(connection["closeReason"], c.keptOpen ? "open" : "responseCompleteConnectionClose");
        if (c.keptOpen) {
            // Still usable: a second request on the same connection is answered.
            ++requestID;
            // Bytes left over from the first answer would spoil this one, so it also confirms the
            // first body's length. Both ends of a range are inclusive: 1-2 is two bytes.
            ASSERT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nRange: bytes=1-2\r\n\r\n"));
            const auto second = client.readResponse();
            ASSERT_TRUE(second.has_value());
            EXPECT_EQ(second->status, 206);
            EXPECT_EQ(second->body, kData.substr(1, 2));
        } else {
            EXPECT_TRUE(client.waitClosed());
        }
    }
}

// Header values are logged as sent, while the resolved range is worked out: bytes=0- over 1000
// bytes becomes 0-999, and stays a 206 although it covers the whole file.
TEST_F(RangeServerWire, RecordsHeadersOfTheRequest) {
    Client client(server->port());
    ASSERT_TRUE(client.send("GET " + rstest::mediaPath(*server) +
                            " HTTP/1.1\r\nUser-Agent: VLC/3.0.24 LibVLC/3.0.24\r\nRange: bytes=0-\r\n"
                            "Connection: Keep-Alive\r\n\r\n"));
    ASSERT_TRUE(client.readResponse().has_value());
    nlohmann::json entry;
    // No null check is needed: looking up a key in a null json value gives null, which is not
    // "completed", so the polling goes on.
    ASSERT_TRUE(eventually([&] {
        entry = rstest::logEntry(server->requestLog(), "requests", 1);
        return entry["outcome"] == "completed";
    }));
    EXPECT_EQ(entry["userAgent"], "VLC/3.0.24 LibVLC/3.0.24");
    EXPECT_EQ(entry["range"], "bytes=0-");
    EXPECT_EQ(entry["connectionHeader"], "Keep-Alive");
    EXPECT_EQ(entry["resolved"], "0-999");
    EXPECT_EQ(entry["status"], 206);
}

// The reads column counts calls into the source: a single byte takes one, and an empty source must
// be answered without any.
TEST(RangeServerBodies, TinyAndEmptySources) {
    struct Case {
        const char* name;
        std::string data;
        std::string request;
        std::string body;
        int reads;
    } cases[] = {
        {"one byte span", "z", "Range: bytes=0-0\r\n", "z", 1},
        {"empty source whole file", "", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<rstest::MemorySource>(c.data);
        auto server = RangeServer::create(source, {});
        server->start();
        Client client(server->port());
        ASSERT_TRUE(client.send(rstest::get(rstest::mediaPath(*server), c.request)));
        const auto response = client.readResponse();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->body, c.body);
        // at() throws if the header is absent, so an empty body still has to announce its zero
        // length.
        EXPECT_EQ(response->headers.at("content-length"), std::to_string(c.body.size()));
        EXPECT_EQ(source->reads, c.reads);
        server->stop();
    }
}

// 10000 bytes in chunks of 1024 make nine full chunks and one of 784, hence ten reads a body. Both
// bodies travel over one connection, yet each opens a reader of its own.
TEST(RangeServerBodies, StreamsInChunksWithOneReaderPerBody) {
    const std::string data = rstest::patternBytes(10000);
    auto source = std::make_shared<rstest::MemorySource>(data);
    RangeServer::Configuration configuration;
    configuration.chunkSize = 1024;
    auto server = RangeServer::create(source, configuration);
    server->start();
    Client client(server->port());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.send(rstest::get(rstest::mediaPath(*server))));
        const auto response = client.readResponse();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->body, data);
    }
    // A reader may be closed after the client has received the last byte, so this waits before the
    // counts below are compared.
    EXPECT_TRUE(eventually([&] { return source->readersClosed == 2; }));
    EXPECT_EQ(source->readersOpened, 2);
    EXPECT_EQ(source->reads, 2 * 10);  // ten 1 KiB chunks per body
    const auto stats = server->statistics();
    // The peak equals one chunk: the next is not buffered while the one before is still held, and
    // the second body adds nothing to the first.
    EXPECT_EQ(stats.maxInFlightBufferedBytes, 1024);
    server->stop();
}

}  // namespace
