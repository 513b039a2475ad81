// Connections that hold the server's few slots without being served: clients
// without the token, readers that stop reading, and the admission of a new
// connection while a kept-alive one has its next request on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "range_server_test_support.h"

namespace {

using rstest::Client;
using rstest::eventually;
using namespace std::chrono_literals;

// A normal client asking for bytes 10-19 until it is served (503 answers are
// retried after 100 ms), at most `limit`. The response, or nothing.
std::optional<rstest::Response> getServed(RangeServer& server, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        Client client(server.port(), 2000ms);
        if (client.connected() && client.send(rstest::get(rstest::mediaPath(server), "Range: bytes=10-19\r\n"))) {
            auto response = client.readResponse();
            if (response && response->status != 503) return response;
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

bool anyConnectionClosedFor(RangeServer& server, const std::string& reason) {
    const nlohmann::json log = server.requestLog();
    for (const auto& entry : log["connections"]) {
        if (entry["closeReason"] == reason) return true;
    }
    return false;
}

// What the server reported of the responses it cut or refused, and of the
// recovery after them (from its events queue).
struct CutReports {
    std::mutex mutex;
    std::vector<KestrinError::Kind> cuts;
    int recoveries = 0;
    std::optional<std::int64_t> recoveredRequest;

    void listen(RangeServer& server) {
        server.setOnResponseFailure([this](const RangeResponseFailure& failure) {
            std::lock_guard guard(mutex);
            cuts.push_back(failure.error.kind());
        });
        server.setOnResponseRecovered([this](std::int64_t request, std::int64_t) {
            std::lock_guard guard(mutex);
            ++recoveries;
            recoveredRequest = request;
        });
    }
    std::size_t count(KestrinError::Kind kind) {
        std::lock_guard guard(mutex);
        return static_cast<std::size_t>(std::count(cuts.begin(), cuts.end(), kind));
    }
    int recovered() {
        std::lock_guard guard(mutex);
        return recoveries;
    }
};

class RangeServerSlots : public ::testing::Test {
protected:
    void start(std::size_t bytes, RangeServer::Configuration configuration = {}) {
        source = std::make_shared<rstest::MemorySource>(rstest::patternBytes(bytes));
        server = RangeServer::create(source, configuration);
        reports = std::make_shared<CutReports>();
        reports->listen(*server);
        server->start();
        path = rstest::mediaPath(*server);
    }
    void TearDown() override {
        if (server) server->stop();
    }

    std::shared_ptr<rstest::MemorySource> source;
    std::shared_ptr<RangeServer> server;
    std::shared_ptr<CutReports> reports;
    std::string path;
};

// Four clients send one byte of a head, and start again as soon as the
// server closes on them. Each holds a slot until its head times out; under
// admission pressure a head incomplete for a second gives way.
TEST_F(RangeServerSlots, OneByteHeadsGiveWayToARealRequest) {
    start(1000);
    std::atomic<bool> stop{false};
    std::vector<std::thread> holders;
    for (int i = 0; i < 4; ++i) {
        holders.emplace_back([&] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!stop && std::chrono::steady_clock::now() < deadline) {
                Client holder(server->port(), 500ms);
                if (!holder.connected() || !holder.send("G")) continue;
                while (!stop && !holder.waitClosed()) {
                }
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return server->statistics().activeConnectionHighWater == 4; }));

    const auto response = getServed(*server, 10s);
    stop = true;
    for (auto& t : holders) t.join();
    ASSERT_TRUE(response.has_value()) << "the holders kept every slot";
    EXPECT_EQ(response->status, 206);
    EXPECT_EQ(response->body, source->data.substr(10, 10));
    EXPECT_GE(server->statistics().headerTimeouts, 1);
}

// Four clients pipeline requests for a wrong path and never read: each
// connection is closed after its first refusal, so the slots come free.
TEST_F(RangeServerSlots, UnreadPipelinesOfRefusedRequestsGiveWay) {
    start(1000);
    std::string flood;
    for (int i = 0; i < 200; ++i) flood += rstest::get("/nothing/here");
    std::vector<std::unique_ptr<Client>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<Client>(server->port()));
        ASSERT_TRUE(holders.back()->connected());
        holders.back()->send(flood);  // the server may close before taking everything
    }
    const auto response = getServed(*server, 10s);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 206);
    EXPECT_EQ(response->body, source->data.substr(10, 10));
    for (auto& holder : holders) {
        bool closed = false;
        const std::string answers = holder->readToEnd(&closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(answers, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
}

// Four readers ask for a large body and stop reading. After the send bound
// without progress their connections close and a normal client is served.
TEST_F(RangeServerSlots, StalledReadersAreClosedAfterTheSendBound) {
    RangeServer::Configuration configuration;
    configuration.sendTimeout = 1.0;
    start(16 * 1024 * 1024, configuration);
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<Client>(server->port(), 5000ms, 4096));
        ASSERT_TRUE(stalled.back()->send(rstest::get(path)));
    }
    ASSERT_TRUE(eventually([&] { return server->statistics().requests == 4; }));

    const auto response = getServed(*server, 30s);
    ASSERT_TRUE(response.has_value()) << "the stalled readers kept every slot";
    EXPECT_EQ(response->status, 206);
    EXPECT_EQ(response->body, source->data.substr(10, 10));
    EXPECT_GE(server->statistics().sendTimeouts, 1);
    EXPECT_TRUE(anyConnectionClosedFor(*server, "sendTimedOut"));
    // Each closed reader was reported as a cut body; the served client's
    // response, asked after them, reported the recovery once.
    EXPECT_TRUE(eventually([&] {
        return reports->count(KestrinError::Kind::internalFailure) ==
               static_cast<std::size_t>(server->statistics().sendTimeouts);
    }));
    EXPECT_TRUE(eventually([&] { return reports->recovered() == 1; }));
}

// A reader that pauses for less than the send bound keeps its connection
// and gets the whole body when it reads again.
TEST_F(RangeServerSlots, AReaderPausingWithinTheSendBoundGetsItsWholeBody) {
    RangeServer::Configuration configuration;
    configuration.sendTimeout = 3.0;
    start(16 * 1024 * 1024, configuration);
    Client reader(server->port(), 10000ms, 4096);
    ASSERT_TRUE(reader.send(rstest::get(path)));
    std::this_thread::sleep_for(1500ms);
    const auto response = reader.readResponse();
    ASSERT_TRUE(response.has_value());
    EXPECT_TRUE(response->body == source->data);
    EXPECT_EQ(server->statistics().sendTimeouts, 0);
}

// All four slots are taken: A is kept alive and idle, B, C and D answer
// requests. While the server queue is busy, a fifth client connects and A
// sends its next request; both wait in the kernel. Admission must see A's
// pending bytes: A is answered and the fifth client gets 503.
TEST_F(RangeServerSlots, APipelinedRequestArrivingUnderAdmissionPressureIsAnswered) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        start(1000);
        Client a(server->port());
        ASSERT_TRUE(a.send(rstest::get(path, "Range: bytes=0-9\r\n")));
        ASSERT_TRUE(a.readResponse().has_value());
        source->hold = true;
        Client b(server->port());
        Client c(server->port());
        ASSERT_TRUE(b.send(rstest::get(path)));
        ASSERT_TRUE(c.send(rstest::get(path)));
        ASSERT_TRUE(eventually([&] { return source->heldCount() == 2; }));
        source->gate = true;
        Client d(server->port());
        ASSERT_TRUE(d.send(rstest::get(path)));
        ASSERT_TRUE(eventually([&] { return source->blocked.load(); })) << "the server queue never blocked";

        Client fifth(server->port());
        ASSERT_TRUE(fifth.connected());
        ASSERT_TRUE(a.send(rstest::get(path, "Range: bytes=20-29\r\n")));
        std::this_thread::sleep_for(50ms);
        source->openGate();

        const auto refused = fifth.readResponse();
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->status, 503);
        EXPECT_TRUE(eventually([&] { return reports->count(KestrinError::Kind::busy) == 1; }))
            << "the refusal was not reported";
        EXPECT_EQ(server->statistics().idleConnectionsClosedForAdmission, 0);
        source->hold = false;
        source->release();
        const auto answered = a.readResponse();
        ASSERT_TRUE(answered.has_value()) << "the kept-alive request was dropped";
        EXPECT_EQ(answered->status, 206);
        EXPECT_EQ(answered->body, source->data.substr(20, 10));
        server->stop();
        server.reset();
    }
}

}  // namespace
