// Whatever a local process sends gets a well-formed error answer or a close;
// the server keeps serving and keeps nothing of it.

#include <gtest/gtest.h>

#include <random>

#include "range_server_test_support.h"

namespace {

using rstest::Client;
using rstest::eventually;

std::string randomBytes(std::size_t n, unsigned seed) {
    // The standard fixes the output sequence of mt19937, so a seed gives the same bytes on each
    // run and a failure can be repeated.
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

TEST(RangeServerBadInput, EveryHostileInputEndsInAnErrorAnswerOrAClose) {
    auto source = std::make_shared<rstest::MemorySource>(rstest::patternBytes(1000));
    RangeServer::Configuration configuration;
    // Short, so that the case whose head never ends reaches its 408 soon.
    configuration.headerTimeout = 0.2;
    auto server = RangeServer::create(source, configuration);
    server->start();
    const std::string path = rstest::mediaPath(*server);

    struct Case {
        const char* name;
        // Strings with embedded NULs are built with an explicit length, since a plain literal
        // would be cut at the first one. In the first row that is 14 bytes of request line, the
        // NUL and 4 bytes of line ends, 19 in all.
        std::string bytes;
        int status;  // the first (and only) answer
    } cases[] = {
        {"NUL bytes", std::string("GET / HTTP/1.1\0\r\n\r\n", 19), 400},
        {"random bytes with a blank line", randomBytes(3000, 1) + "\r\n\r\n", 400},
        {"random bytes without a blank line", randomBytes(20000, 2), 431},
        {"header flood", "GET " + path + " HTTP/1.1\r\n" + std::string(1 << 20, 'h'), 431},
        {"endless head, slowly", "GET " + path + " HTTP/1.1\r\nX: 1\r\n", 408},
        {"request body announced", "POST " + path + " HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" +
                                       std::string(100000, 'b'), 400},
        {"chunked body", "GET " + path + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
        {"bad request after a good one", "GET " + path + " HTTP/1.1\r\nRange: bytes=0-0\r\n\r\nGET / HTTP/9\r\n\r\n",
         206},
        {"huge range numbers", "GET " + path + " HTTP/1.1\r\nRange: bytes=99999999999999999999999-1\r\n\r\n", 400},
        {"negative-looking range", "GET " + path + " HTTP/1.1\r\nRange: bytes=--1\r\nConnection: close\r\n\r\n", 400},
        {"TLS client hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + randomBytes(500, 3) +
                                 "\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so the close that ends one case cannot affect the next.
        Client client(server->port());
        ASSERT_TRUE(client.connected());
        client.send(c.bytes);  // the server may close before taking everything
        const auto response = client.readResponse();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->head.rfind("HTTP/1.1 ", 0), 0u);
        // An error answer alone is not enough; the server must also end the connection, so bytes
        // left over from the input are not taken as another request.
        EXPECT_TRUE(client.waitClosed());
    }

    // Nothing stayed open or half-answered, and the server still serves.
    ASSERT_TRUE(eventually([&] {
        // The log is a temporary: keep it alive while iterating a member of it.
        const nlohmann::json log = server->requestLog();
        // One record still open makes the poll try again, because the client can see the close
        // before the log shows it.
        for (const auto& entry : log["connections"]) {
            if (entry["closeReason"] == "open") return false;
        }
        return true;
    }));
    const nlohmann::json log = server->requestLog();
    // Checked once no connection is open, when a request still in progress would be one that was
    // left behind.
    for (const auto& entry : log["requests"]) EXPECT_NE(entry["outcome"], "inProgress");
    Client client(server->port());
    ASSERT_TRUE(client.send(rstest::get(path, "Range: bytes=10-19\r\n")));
    const auto response = client.readResponse();
    ASSERT_TRUE(response.has_value());
    // The range 10-19 includes both ends, so the body is 10 bytes long.
    EXPECT_EQ(response->body, source->data.substr(10, 10));
    server->stop();
}

}  // namespace
