// Admission, request heads, pipelining, time-outs and closing, over real
// loopback sockets.

#include <gtest/gtest.h>

#include <poll.h>

#include "range_server_test_support.h"

namespace {

using rstest::Client;
using rstest::eventually;

const std::string kData = rstest::patternBytes(1000);

// Builds a server over an in-memory source whose reads can be held back, which lets a test freeze
// a response at a known point. Connections and requests are numbered separately from 1 in the log,
// and the tests look records up by those numbers.
class RangeServerConnections : public ::testing::Test {
protected:
    void start(RangeServer::Configuration configuration = {}, std::string data = kData) {
        // Exactly 10.0 is taken to mean that the test did not choose a timeout, and becomes 0.2. A
        // test that wants a long one has to pass some other value.
        if (configuration.headerTimeout == 10.0) configuration.headerTimeout = 0.2;
        source = std::make_shared<rstest::MemorySource>(std::move(data));
        server = RangeServer::create(source, configuration);
        server->start();
        path = rstest::mediaPath(*server);
    }
    void TearDown() override {
        // The server stops before held reads are let go, so their completions reach a stopped
        // server. The null checks cover a test that ends before start().
        if (server) server->stop();
        if (source) source->release();
    }
    nlohmann::json request(std::int64_t id) { return rstest::logEntry(server->requestLog(), "requests", id); }
    nlohmann::json connection(std::int64_t id) {
        return rstest::logEntry(server->requestLog(), "connections", id);
    }
    // Waits until connection `id`'s record leaves "open".
    std::string closeReasonOf(std::int64_t id) {
        std::string reason = "open";
        eventually([&] {
            const auto entry = connection(id);
            // A missing record ends the wait at once with its own word, while a connection that
            // never closes returns "open" after the timeout. Both then fail the caller's
            // comparison with readable text.
            reason = entry.is_null() ? "missing" : entry["closeReason"].get<std::string>();
            return reason != "open";
        });
        return reason;
    }

    std::shared_ptr<rstest::MemorySource> source;
    std::shared_ptr<RangeServer> server;
    std::string path;
};

TEST_F(RangeServerConnections, PipelinedRequestsAreAnsweredInOrderAfterEachOther) {
    start();
    source->hold = true;
    Client client(server->port());
    // Both heads go out in one send, so the second can already be buffered while the first
    // response is held.
    ASSERT_TRUE(client.send(rstest::get(path, "Range: bytes=0-9\r\n") + rstest::get(path, "Range: bytes=10-19\r\n")));
    ASSERT_TRUE(eventually([&] { return source->heldCount() == 1; }));
    // The second head waits in the buffer until the first response is done.
    EXPECT_EQ(server->statistics().requests, 1);
    // Cleared before release(), so the read for the second request is not held in its turn.
    source->hold = false;
    source->release();
    const auto first = client.readResponse();
    const auto second = client.readResponse();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, kData.substr(0, 10));
    EXPECT_EQ(second->body, kData.substr(10, 10));
    EXPECT_EQ(server->statistics().connectionsAccepted, 1);
    EXPECT_EQ(connection(1)["requests"], 2);
}

TEST_F(RangeServerConnections, IncompleteHeadGetsOne408AndIdleConnectionsStay) {
    start();
    Client idle(server->port());
    Client partial(server->port());
    // Both connections must be admitted before the log is read by number: `idle` connected first
    // and is 1, `partial` is 2.
    ASSERT_TRUE(eventually([&] { return server->statistics().connectionsAccepted == 2; }));
    ASSERT_TRUE(partial.send("GET " + path + " HTTP/1.1\r\nHost"));
    bool closed = false;
    const std::string answer = partial.readToEnd(&closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(closeReasonOf(2), "responseCompleteConnectionClose");

    // A head that never completed still gets a request record. With nothing parsed the method is
    // "?", and the outcome is "completed" because the 408 itself was sent in full.
    const auto entry = request(1);
    EXPECT_EQ(entry["method"], "?");
    EXPECT_EQ(entry["status"], 408);
    EXPECT_EQ(entry["resolved"], "none");
    EXPECT_EQ(entry["expectedBytes"], 0);
    EXPECT_EQ(entry["outcome"], "completed");
    EXPECT_EQ(entry["connection"], 2);
    EXPECT_EQ(server->statistics().headerTimeouts, 1);
    // The idle connection with nothing buffered has no timer.
    EXPECT_EQ(connection(1)["closeReason"], "open");
    EXPECT_EQ(connection(1)["requests"], 0);
    // Sent after the other connection has timed out, which shows that the limit runs from the
    // first bytes of a head and not from the connect.
    ASSERT_TRUE(idle.send(rstest::get(path, "Range: bytes=0-0\r\n")));
    const auto late = idle.readResponse();
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->status, 206);
}

TEST_F(RangeServerConnections, MoreBytesOfAHeadDoNotExtendItsTime) {
    start();
    Client client(server->port());
    ASSERT_TRUE(client.send("GET " + path + " HTTP/1.1\r\n"));
    // Drip header bytes at a quarter of the timeout; the 408 still comes.
    bool answered = false;
    // A timer restarted by each byte would never fire at 50 ms a byte against a limit of 200 ms.
    // The loop gives up after 200 rounds, about ten seconds.
    for (int i = 0; i < 200 && !answered; ++i) {
        client.send("X");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answered = server->statistics().headerTimeouts == 1;
    }
    EXPECT_TRUE(answered);
    const auto response = client.readResponse();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 408);
}

// Pads one header so that the head, including the 4 bytes of the closing blank line, is `total`
// bytes long. A 4-byte path makes 26 bytes before the padding, so 16384 needs 16354 of it. `total`
// must not be below the fixed part plus 4, or the unsigned subtraction wraps.
std::string headOfSize(const std::string& path, std::size_t total) {
    std::string head = "GET " + path + " HTTP/1.1\r\nX-Pad: ";
    head += std::string(total - head.size() - 4, 'p');
    return head + "\r\n\r\n";
}

TEST_F(RangeServerConnections, HeadSizeLimitAtItsBoundary) {
    start();
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"head of exactly the limit", headOfSize(path, 16384), 200},
        {"head one byte over", headOfSize(path, 16385), 431},
        {"limit reached without a blank line", std::string(16384, 'a'), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port());
        ASSERT_TRUE(client.send(c.bytes));
        const auto response = client.readResponse();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, c.status);
        if (c.status == 431) {
            EXPECT_EQ(response->head,
                      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            EXPECT_TRUE(client.waitClosed());
        }
    }
}

TEST_F(RangeServerConnections, FifthConnectionGets503WhenAllAreBusy) {
    start();
    // Held reads keep the four connections answering. An idle one could be closed to admit the
    // fifth, and there would be no 503.
    source->hold = true;
    std::vector<std::unique_ptr<Client>> busy;
    for (int i = 0; i < 4; ++i) {
        busy.push_back(std::make_unique<Client>(server->port()));
        ASSERT_TRUE(busy.back()->send(rstest::get(path)));
    }
    // Four held reads prove that all four requests are being answered before the fifth client
    // connects.
    ASSERT_TRUE(eventually([&] { return source->heldCount() == 4; }));
    Client fifth(server->port());
    bool closed = false;
    // The fifth client sends nothing, so the refusal comes from the connection itself and not from
    // a request.
    EXPECT_EQ(fifth.readToEnd(&closed),
              "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(closed);
    const auto stats = server->statistics();
    EXPECT_EQ(stats.rejectedConnections, 1);
    EXPECT_EQ(stats.connectionsAccepted, 4);
    EXPECT_EQ(stats.activeConnectionHighWater, 4);
    EXPECT_EQ(server->requestLog()["connections"].size(), 4u);  // the refused one has no record
}

TEST_F(RangeServerConnections, AdmissionClosesTheOldestIdleConnection) {
    start();
    std::vector<std::unique_ptr<Client>> clients;
    // Connected one after another, so clients[i] is connection i + 1 in the log.
    for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Client>(server->port()));
    // Connections 2 and 1 become idle in that order; 3 and 4 are answering.
    for (int id : {2, 1}) {
        ASSERT_TRUE(clients[id - 1]->send(rstest::get(path, "Range: bytes=0-0\r\n")));
        ASSERT_TRUE(clients[id - 1]->readResponse().has_value());
        // Request numbers follow the order of sending, so connection 2 makes request 1 and
        // connection 1 makes request 2. Waiting until each is completed fixes which connection
        // became idle first.
        ASSERT_TRUE(eventually([&] { return server->statistics().requests == (id == 2 ? 1 : 2); }));
        ASSERT_TRUE(eventually([&] { return request(id == 2 ? 1 : 2)["outcome"] == "completed"; }));
    }
    // Set after the first two responses are done, so the hold catches just the reads of
    // connections 3 and 4.
    source->hold = true;
    for (int id : {3, 4}) ASSERT_TRUE(clients[id - 1]->send(rstest::get(path)));
    ASSERT_TRUE(eventually([&] { return source->heldCount() == 2; }));

    Client fifth(server->port());
    // An unknown path is answered with 404 without reading the source, so the hold does not block
    // this response.
    ASSERT_TRUE(fifth.send(rstest::get("/elsewhere")));
    const auto response = fifth.readResponse();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 404);
    // Connection 2 goes although 1 was accepted earlier: what counts is how long a connection has
    // been idle, not its age.
    EXPECT_EQ(closeReasonOf(2), "idleClosedForAdmission");
    EXPECT_EQ(connection(1)["closeReason"], "open");
    EXPECT_TRUE(clients[1]->waitClosed());
    EXPECT_EQ(server->statistics().idleConnectionsClosedForAdmission, 1);
}

TEST_F(RangeServerConnections, ClientEndingItsStreamMidBodyCancelsTheRequest) {
    struct Case {
        const char* name;
        bool reset;
        const char* reason;
    } cases[] = {{"orderly close", false, "clientClosed"}, {"reset", true, "clientReset"}};
    start();
    source->hold = true;
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens one connection and sends one request, so this number is valid for both
        // kinds of record.
        ++id;
        const int cancelsBefore = source->cancels;
        Client client(server->port());
        ASSERT_TRUE(client.send(rstest::get(path)));
        ASSERT_TRUE(eventually([&] { return source->heldCount() == 1; }));
        if (c.reset) {
            client.close(true);
        } else {
            // Ending just the sending side is enough to be treated as a client that has gone, even
            // though it could still receive.
            client.shutdownSend();
        }
        EXPECT_EQ(closeReasonOf(id), c.reason);
        // Taken before the held read completes, to be compared with the record afterwards.
        const auto before = request(id);
        EXPECT_EQ(before["outcome"], "clientCancelled");
        EXPECT_FALSE(before["finishedMs"].is_null());
        EXPECT_EQ(source->cancels, cancelsBefore + 1);
        EXPECT_TRUE(eventually([&] { return source->readersClosed == static_cast<int>(id); }));
        // The late completion of the withdrawn read changes nothing.
        source->release();
        const int readsBefore = source->reads;
        // Gives a wrong reaction to the late completion time to appear; without the pause the
        // checks below could pass too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(request(id), before);
        EXPECT_EQ(connection(id)["closeReason"], c.reason);
        EXPECT_EQ(source->reads, readsBefore);
    }
}

TEST_F(RangeServerConnections, PipeliningBeyondTheLimitDuringAResponseCloses) {
    RangeServer::Configuration configuration;
    configuration.maxHeaderBytes = 200;
    start(configuration);
    source->hold = true;
    Client client(server->port());
    ASSERT_TRUE(client.send(rstest::get(path)));
    ASSERT_TRUE(eventually([&] { return source->heldCount() == 1; }));
    // One byte above the limit of 200, sent while the first response is held, so the bytes can
    // only pile up in the buffer.
    ASSERT_TRUE(client.send(std::string(201, 'x')));
    EXPECT_EQ(closeReasonOf(1), "pipelineOverflow");
    // Recorded as an error and not as a client's cancellation, because the server was the one to
    // break off.
    EXPECT_EQ(request(1)["outcome"], "error");
}

TEST_F(RangeServerConnections, StopClosesEveryConnection) {
    start();
    Client idle(server->port());
    source->hold = true;
    Client answering(server->port());
    ASSERT_TRUE(answering.send(rstest::get(path)));
    // Makes sure the request is under way, so stop() meets one idle connection and one that is
    // answering.
    ASSERT_TRUE(eventually([&] { return source->heldCount() == 1; }));
    server->stop();
    server->stop();  // does nothing more
    const auto log = server->requestLog();
    for (const auto& entry : log["connections"]) {
        EXPECT_EQ(entry["closeReason"], "serverStopped");
        EXPECT_FALSE(entry["closedMs"].is_null());
    }
    EXPECT_EQ(log["connections"].size(), 2u);
    // The idle client sent no request, so the first record belongs to the answering one.
    EXPECT_EQ(log["requests"][0]["outcome"], "clientCancelled");
    EXPECT_TRUE(idle.waitClosed());
    EXPECT_TRUE(answering.waitClosed());
    source->release();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Comparing the whole log shows that the released read changed no record after the stop.
    EXPECT_EQ(server->requestLog(), log);
    // Nothing listens any more.
    Client late(server->port());
    EXPECT_FALSE(late.connected());
}

TEST_F(RangeServerConnections, SourceFailureMidBodyCutsTheResponseAndIsReportedOnce) {
    struct Case {
        const char* name;
        std::size_t size;
        int chunk;
        // Counts reads from 0, with -1 for none. With chunks of 100, reads 0 and 1 deliver 200
        // bytes and read 2 fails at offset 200, hence 200 for both `offset` and `sentBefore`.
        int failRead;
        // Read 0 returns 10 of the 262144 bytes asked for. None of those 10 is passed on, so
        // `sentBefore` is 0.
        int shortRead;
        std::int64_t offset;
        std::int64_t sentBefore;
        const char* reason;
        const char* errorText;
    } cases[] = {
        {"read error after two chunks", 1000, 100, 2, -1, 200, 200, "sourceError", "storage"},
        {"short read", 300000, 262144, -1, 0, 0, 0, "shortRead", "short read at 0: expected 262144 bytes, got 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RangeServer::Configuration configuration;
        configuration.chunkSize = c.chunk;
        // A new server for each case, so connection and request numbers start at 1 again.
        start(configuration, rstest::patternBytes(c.size));
        source->failRead = c.failRead;
        source->shortRead = c.shortRead;
        std::mutex mutex;
        std::vector<RangeResponseFailure> reports;
        server->setOnResponseFailure([&](const RangeResponseFailure& failure) {
            // The report may come on a thread of the server, so the list is guarded here and
            // wherever the test reads it.
            std::lock_guard<std::mutex> guard(mutex);
            reports.push_back(failure);
        });
        Client client(server->port());
        ASSERT_TRUE(client.send(rstest::get(path)));
        bool closed = false;
        const std::string received = client.readToEnd(&closed);
        EXPECT_TRUE(closed);
        const auto headEnd = received.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos);
        // The head has already promised the full size when the read fails. No error status can
        // follow, so the client learns of the failure from a body that ends early.
        EXPECT_NE(received.find("Content-Length: " + std::to_string(c.size) + "\r\n"), std::string::npos);
        EXPECT_EQ(static_cast<std::int64_t>(received.size() - headEnd - 4), c.sentBefore);

        EXPECT_EQ(closeReasonOf(1), c.reason);
        const auto entry = request(1);
        EXPECT_EQ(entry["outcome"], "error");
        ASSERT_TRUE(entry["error"].is_string());
        EXPECT_NE(entry["error"].get<std::string>().find(c.errorText), std::string::npos) << entry["error"];
        EXPECT_EQ(entry["bytesSent"], c.sentBefore);
        EXPECT_EQ(server->statistics().responseFailures, 1);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return !reports.empty();
        }));
        // Leaves time for a second, unwanted report before the count is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].requestID, 1);
        EXPECT_EQ(reports[0].offset, c.offset);
        EXPECT_EQ(reports[0].bytesSent, c.sentBefore);
        EXPECT_NE(std::string(reports[0].error.what()).find(c.errorText), std::string::npos);
        server->stop();
    }
}

}  // namespace
