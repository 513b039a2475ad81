// The server object: configuration, start and stop, the URL, the content
// types, and listener revalidation on a real loopback port.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "range_server_test_support.h"

namespace {

using rstest::Client;
using rstest::eventually;

TEST(RangeServerConfiguration, ClampsBoundedFields) {
    // Each row pairs four inputs with four results. Zero and negative values rise to 1; the third
    // row meets the upper bounds, 10 connections becoming 4 and a chunk of 1 << 20 becoming
    // 262144, while a log limit of 100000 passes unchanged. The last row lies within the bounds
    // and must come back as given.
    struct Case {
        int connections, chunk, header, log;
        int wantConnections, wantChunk, wantHeader, wantLog;
    } cases[] = {
        {0, 0, 0, 0, 1, 1, 1, 1},
        {-5, -1, -1, -9, 1, 1, 1, 1},
        {10, 1 << 20, 64 * 1024, 100000, 4, 262144, 16384, 100000},
        {3, 4096, 8000, 256, 3, 4096, 8000, 256},
    };
    for (const auto& c : cases) {
        RangeServer::Configuration configuration;
        configuration.maxConnections = c.connections;
        configuration.chunkSize = c.chunk;
        configuration.maxHeaderBytes = c.header;
        configuration.requestLogLimit = c.log;
        configuration.contentType = "video/webm";
        configuration.headerTimeout = 2.5;
        const auto clamped = configuration.clamped();
        EXPECT_EQ(clamped.maxConnections, c.wantConnections);
        EXPECT_EQ(clamped.chunkSize, c.wantChunk);
        EXPECT_EQ(clamped.maxHeaderBytes, c.wantHeader);
        EXPECT_EQ(clamped.requestLogLimit, c.wantLog);
        EXPECT_EQ(clamped.contentType, "video/webm");
        EXPECT_EQ(clamped.headerTimeout, 2.5);
    }
}

TEST(RangeServerContentType, ByFileExtension) {
    // Matching ignores case (M4V, MKV) but does not trim: "mp4 " with its trailing space gets the
    // fallback type, as do srt and an empty extension.
    const std::pair<const char*, const char*> cases[] = {
        {"mp4", "video/mp4"},        {"M4V", "video/mp4"},         {"MKV", "video/x-matroska"},
        {"webm", "video/webm"},      {"mov", "video/quicktime"},   {"avi", "video/x-msvideo"},
        {"ts", "video/mp2t"},        {"m2ts", "video/mp2t"},       {"srt", "application/octet-stream"},
        {"", "application/octet-stream"}, {"mp4 ", "application/octet-stream"},
    };
    for (const auto& [extension, type] : cases) EXPECT_EQ(RangeServer::contentType(extension), type) << extension;
}

TEST(RangeServerStart, TwoServersGetTheirOwnPortAndToken) {
    auto source = std::make_shared<rstest::MemorySource>("abc");
    auto a = RangeServer::create(source, {});
    auto b = RangeServer::create(source, {});
    EXPECT_EQ(a->port(), 0);
    a->start();
    b->start();
    EXPECT_NE(a->port(), b->port());
    const std::regex shape(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32})/media)");
    std::smatch ma, mb;
    // The match results point into the searched string, so both URLs are kept in named variables
    // that stay alive while ma and mb are read.
    const std::string urlA = a->url();
    const std::string urlB = b->url();
    ASSERT_TRUE(std::regex_match(urlA, ma, shape)) << urlA;
    ASSERT_TRUE(std::regex_match(urlB, mb, shape)) << urlB;
    EXPECT_EQ(ma[1], std::to_string(a->port()));
    EXPECT_NE(ma[2], mb[2]);
    a->stop();
    b->stop();
}

TEST(RangeServerStart, SecondStartFailsAlsoAfterStop) {
    auto server = RangeServer::create(std::make_shared<rstest::MemorySource>("abc"), {});
    server->start();
    const auto expectRefused = [&] {
        try {
            server->start();
            ADD_FAILURE() << "start() succeeded twice";
        } catch (const KestrinError& error) {
            EXPECT_EQ(error, KestrinError::invalidArgument("server already started"));
        }
    };
    expectRefused();
    server->stop();
    // stop() does not make the server startable again: the same error comes back, and revalidation
    // answers stopped instead of rebuilding the listener.
    expectRefused();
    EXPECT_EQ(server->revalidateListener(), ListenerRevalidation::stopped);
}

TEST(RangeServerStart, ReleasingARunningServerEndsItsThreadsAndSockets) {
    auto source = std::make_shared<rstest::MemorySource>(rstest::patternBytes(1000));
    auto server = RangeServer::create(source, {});
    server->start();
    const auto port = server->port();
    Client client(port);
    // A held read keeps the request unfinished. Waiting for heldCount() to reach 1 makes sure the
    // server is released with that read outstanding, not before it began.
    source->hold = true;
    ASSERT_TRUE(client.send(rstest::get(rstest::mediaPath(*server))));
    ASSERT_TRUE(eventually([&] { return source->heldCount() == 1; }));
    // There is no stop() call here: dropping the reference alone must close the client's
    // connection and the listening port.
    server.reset();
    EXPECT_TRUE(client.waitClosed());
    source->release();  // the late completion finds no server
    Client late(port);
    EXPECT_FALSE(late.connected());
}

// The descriptor of the socket listening on 127.0.0.1:port in this process.
int listeningSocket(std::uint16_t port) {
    // Descriptors 0 to 2 are skipped as the standard streams; numbers that are closed or not
    // sockets fail getsockname() and are passed over. A listener numbered 4096 or above would not
    // be found and gives -1.
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) continue;
        if (address.sin_family != AF_INET || ntohs(address.sin_port) != port) continue;
        // Accepted connections share the listener's local port, so the port alone does not single
        // it out; SO_ACCEPTCONN reads nonzero only on a listening socket.
        int listening = 0;
        socklen_t optionSize = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optionSize) == 0 && listening) return fd;
    }
    return -1;
}

// Makes the server's listener fail the way a dead listener does: accept()
// reports an error and nothing listens on the port any more.
void breakListener(std::uint16_t port) {
    // The descriptor still belongs to the server, so it is shut down, not closed: closing it would
    // let the number be reused while the server still holds it.
    const int fd = listeningSocket(port);
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_RDWR);
}

class RangeServerRevalidation : public ::testing::Test {
protected:
    void SetUp() override {
        source = std::make_shared<rstest::MemorySource>(rstest::patternBytes(100));
        server = RangeServer::create(source, {});
        server->start();
    }
    void TearDown() override { server->stop(); }
    // True only for a 206 answer to a ten-byte range; the body is not compared.
    bool serves() {
        Client client(server->port());
        if (!client.send(rstest::get(rstest::mediaPath(*server), "Range: bytes=0-9\r\n"))) return false;
        const auto response = client.readResponse();
        return response && response->status == 206;
    }

    std::shared_ptr<rstest::MemorySource> source;
    std::shared_ptr<RangeServer> server;
};

TEST_F(RangeServerRevalidation, HealthyListenerSeesOneShortConnection) {
    EXPECT_EQ(server->revalidateListener(), ListenerRevalidation::healthy);
    // Revalidation checks the port by connecting to it, so the log gains a connection that carried
    // no request. The server records its end separately, hence the wait for a close reason other
    // than "open".
    ASSERT_TRUE(eventually([&] {
        const auto log = server->requestLog();
        return log["connections"].size() == 1 && log["connections"][0]["closeReason"] != "open";
    }));
    const auto log = server->requestLog();
    EXPECT_EQ(log["connections"][0]["requests"], 0);
    EXPECT_EQ(log["requests"].size(), 0u);
    EXPECT_EQ(server->listenerRebinds(), 0);
}

TEST_F(RangeServerRevalidation, DeadListenerIsRecreatedOnTheSamePort) {
    const auto port = server->port();
    // The URL holds the token as well as the port, so comparing it later shows that URLs already
    // handed out stay valid.
    const auto url = server->url();
    EXPECT_TRUE(server->isListenerLive());
    breakListener(port);
    ASSERT_TRUE(eventually([&] { return !server->isListenerLive(); }));
    EXPECT_EQ(server->revalidateListener(), ListenerRevalidation::recreated);
    EXPECT_EQ(server->port(), port);
    EXPECT_EQ(server->url(), url);
    EXPECT_EQ(server->listenerRebinds(), 1);
    EXPECT_TRUE(serves());
    EXPECT_EQ(server->revalidateListener(), ListenerRevalidation::healthy);
}

TEST_F(RangeServerRevalidation, FailsWhileAnotherProgramHoldsThePort) {
    const auto port = server->port();
    breakListener(port);
    ASSERT_TRUE(eventually([&] { return !server->isListenerLive(); }));
    // This second listener takes the very port the server lost, so revalidation has to report
    // failure; the rebind counter must stay at 0 for an attempt that did not succeed.
    const int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << errno;
    ASSERT_EQ(::listen(squatter, 4), 0);

    EXPECT_EQ(server->revalidateListener(), ListenerRevalidation::failed);
    EXPECT_EQ(server->listenerRebinds(), 0);

    ::close(squatter);
    // A failed attempt is not final: once the port is free, the next call rebinds it and requests
    // are answered again.
    EXPECT_EQ(server->revalidateListener(), ListenerRevalidation::recreated);
    EXPECT_TRUE(serves());
}

}  // namespace
