// The request log, its trimming and its JSON export.

#include <gtest/gtest.h>

#include <set>

#include "range_server_test_support.h"

namespace {

using rstest::Client;
using rstest::eventually;

// Gathers only the key names, so comparing with an expected set fails on a missing key as well as
// on an extra one, whatever the order or the values.
std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

// The server is created but never started, so the log must already be complete with no traffic.
// The statistics are compared as one whole object, which means a counter added to the export also
// has to be added here.
TEST(RangeServerLog, EmptyServerExportsThreeKeysAndZeroCounters) {
    RangeServer::Configuration configuration;
    configuration.chunkSize = 4096;
    // Deliberately above what the server allows: 9 is configured and the export below shows 4, so
    // the log reports the limit in force. The chunk size of 4096 comes through unchanged.
    configuration.maxConnections = 9;
    auto server = RangeServer::create(std::make_shared<rstest::MemorySource>("x"), configuration);
    const auto log = server->requestLog();
    EXPECT_EQ(keysOf(log), (std::set<std::string>{"statistics", "connections", "requests"}));
    EXPECT_EQ(log["statistics"], (nlohmann::json{{"connectionsAccepted", 0},
                                                 {"activeConnectionHighWater", 0},
                                                 {"rejectedConnections", 0},
                                                 {"idleConnectionsClosedForAdmission", 0},
                                                 {"maxInFlightBufferedBytes", 0},
                                                 {"requests", 0},
                                                 {"responseFailures", 0},
                                                 {"headerTimeouts", 0},
                                                 {"sendTimeouts", 0},
                                                 {"lingeringCloses", 0},
                                                 {"closedWithoutLinger", 0},
                                                 {"chunkSize", 4096},
                                                 {"maxConnections", 4}}));
    EXPECT_EQ(log["connections"], nlohmann::json::array());
    EXPECT_EQ(log["requests"], nlohmann::json::array());
}

TEST(RangeServerLog, RecordsHaveExactlyTheExportedKeys) {
    auto server = RangeServer::create(std::make_shared<rstest::MemorySource>(rstest::patternBytes(10)), {});
    server->start();
    Client client(server->port());
    ASSERT_TRUE(client.send(rstest::get(rstest::mediaPath(*server))));
    ASSERT_TRUE(client.readResponse().has_value());
    // The client can hold the last body byte before the server has marked the request as finished,
    // so the test polls for the outcome before it takes the snapshot it checks.
    ASSERT_TRUE(eventually([&] { return server->requestLog()["requests"][0]["outcome"] == "completed"; }));
    const auto log = server->requestLog();
    const auto connection = log["connections"][0];
    EXPECT_EQ(keysOf(connection), (std::set<std::string>{"id", "openedMs", "closedMs", "requests", "closeReason"}));
    EXPECT_TRUE(connection["closedMs"].is_null());  // still open
    EXPECT_EQ(connection["closeReason"], "open");
    const auto request = log["requests"][0];
    EXPECT_EQ(keysOf(request),
              (std::set<std::string>{"id", "connection", "method", "range", "resolved", "status", "expectedBytes",
                                     "bytesSent", "outcome", "error", "userAgent", "connectionHeader", "startedMs",
                                     "finishedMs"}));
    // The request carried no Range, User-Agent or Connection header. An absent header must export
    // as null, not as an empty string, and so must the error of a completed request.
    EXPECT_TRUE(request["range"].is_null());
    EXPECT_TRUE(request["error"].is_null());
    EXPECT_TRUE(request["userAgent"].is_null());
    EXPECT_TRUE(request["connectionHeader"].is_null());
    EXPECT_TRUE(request["finishedMs"].is_number());
    // Equal times are accepted, since a short exchange on loopback can start and finish within the
    // resolution of the exported values.
    EXPECT_LE(request["startedMs"].get<double>(), request["finishedMs"].get<double>());
    EXPECT_LE(connection["openedMs"].get<double>(), request["startedMs"].get<double>());
    server->stop();
}

TEST(RangeServerLog, MillisecondsExportWithOneDecimal) {
    // 1.25 is exact in binary, so it is a true tie: 1.3 shows that halves round up, where rounding
    // to even would give 1.2. 99.95 checks the carry into the whole part, and 0.04 that small
    // times drop to zero.
    const std::pair<double, double> cases[] = {
        {1.25, 1.3}, {1.24, 1.2}, {0.0, 0.0}, {2.0, 2.0}, {1234.56, 1234.6}, {0.04, 0.0}, {99.95, 100.0},
    };
    for (const auto& [ms, exported] : cases) EXPECT_DOUBLE_EQ(RangeServer::exportedMs(ms), exported) << ms;
}

// With a limit of 2, five requests over three connections leave requests 4 and 5 and connections 2
// and 3. The one limit bounds both lists, while the counters in the statistics still cover
// everything that was trimmed.
TEST(RangeServerLog, LogsKeepTheNewestRecordsUpToTheLimit) {
    RangeServer::Configuration configuration;
    configuration.requestLogLimit = 2;
    auto server = RangeServer::create(std::make_shared<rstest::MemorySource>(rstest::patternBytes(10)), configuration);
    server->start();
    const std::string path = rstest::mediaPath(*server);
    {
        // Three requests share this connection, so request ids and connection ids diverge: the two
        // clients after it bring requests 4 and 5 on connections 2 and 3.
        Client client(server->port());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(client.send(rstest::get(path)));
            ASSERT_TRUE(client.readResponse().has_value());
        }
    }
    for (int i = 0; i < 2; ++i) {
        Client client(server->port());
        ASSERT_TRUE(client.send(rstest::get(path, "", "HEAD")));
        // A HEAD answer may state a Content-Length without sending a body. Without the true
        // argument the client would wait for those bytes until its timeout.
        ASSERT_TRUE(client.readResponse(true).has_value());
    }
    ASSERT_TRUE(eventually([&] { return server->statistics().requests == 5; }));
    const auto log = server->requestLog();
    ASSERT_EQ(log["requests"].size(), 2u);
    EXPECT_EQ(log["requests"][0]["id"], 4);
    EXPECT_EQ(log["requests"][1]["id"], 5);
    ASSERT_EQ(log["connections"].size(), 2u);
    EXPECT_EQ(log["connections"][0]["id"], 2);
    EXPECT_EQ(log["connections"][1]["id"], 3);
    EXPECT_EQ(log["statistics"]["requests"], 5);
    EXPECT_EQ(log["statistics"]["connectionsAccepted"], 3);
    server->stop();
}

}  // namespace
