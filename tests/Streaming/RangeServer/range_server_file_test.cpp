// Bodies served from a real file: chunks whose pages are in memory go out
// with sendfile(2), the rest through the file source's reads. Either way a
// client sees the same bytes, a client that leaves mid-body costs only its
// connection, and a file cut short under a response ends that response.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "range_server_test_support.h"
#include "Streaming/RangeServer/FileRangeSource.h"

namespace {

namespace fs = std::filesystem;
using rstest::Client;
using rstest::eventually;

struct ServedFile {
    fs::path dir;
    fs::path path;
    std::string bytes;
    std::shared_ptr<FileRangeSource> source;
    std::shared_ptr<RangeServer> server;

    explicit ServedFile(std::size_t size) : bytes(rstest::patternBytes(size)) {
        char pattern[] = "/tmp/kestrin-range-file-XXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir / "media.bin";
        std::ofstream(path, std::ios::binary) << bytes;
        std::error_code error;
        source = FileRangeSource::open(path.string(), error);
        server = RangeServer::create(source, {});
        server->start();
    }
    ~ServedFile() {
        server->stop();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    void evict() const { ASSERT_TRUE(rstest::evictFromPageCache(path.string())); }
};

TEST(RangeServerFileBodies, SameBytesFromMemoryAndFromDisk) {
    const std::size_t size = 3 * 1024 * 1024 + 123;
    ServedFile file(size);
    struct Case {
        const char* name;
        bool evicted;
        std::string range;  // empty: the whole file
        std::size_t first, count;
        int receiveBuffer = 0;  // a small one makes the server's sends partial
    } cases[] = {
        {"whole file from disk", true, "", 0, size},
        {"whole file from memory", false, "", 0, size},
        {"whole file from memory, slow client", false, "", 0, size, 4096},
        {"odd span across chunks from disk", true, "bytes=262100-1048700", 262100, 1048700 - 262100 + 1},
        {"odd span across chunks from memory", false, "bytes=262100-1048700", 262100, 1048700 - 262100 + 1, 4096},
        {"suffix from memory", false, "bytes=-300001", size - 300001, 300001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.evicted) file.evict();
        Client client(file.server->port(), std::chrono::milliseconds(5000), c.receiveBuffer);
        const std::string extra = c.range.empty() ? "" : "Range: " + c.range + "\r\n";
        ASSERT_TRUE(client.send(rstest::get(rstest::mediaPath(*file.server), extra)));
        // A slow client lets the server fill the connection and wait for room.
        if (c.receiveBuffer > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto response = client.readResponse();
        ASSERT_TRUE(response.has_value());
        ASSERT_EQ(response->body.size(), c.count);
        EXPECT_TRUE(response->body == file.bytes.substr(c.first, c.count));
    }
    EXPECT_EQ(file.server->statistics().responseFailures, 0);
    EXPECT_LE(file.server->statistics().maxInFlightBufferedBytes, 262144);
}

TEST(RangeServerFileBodies, OffersRegionsOnlyForPagesInMemory) {
    ServedFile file(1024 * 1024);
    file.evict();
    EXPECT_FALSE(file.source->residentRegion(4096, 262144).has_value());
    Client client(file.server->port());
    ASSERT_TRUE(client.send(rstest::get(rstest::mediaPath(*file.server))));
    ASSERT_TRUE(client.readResponse().has_value());  // read through the source: now in memory
    const auto region = file.source->residentRegion(4096, 262144);
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->offset, 4096);
    EXPECT_FALSE(file.source->residentRegion(1024 * 1024 - 10, 11).has_value()) << "past the end";
}

TEST(RangeServerFileBodies, AClientLeavingMidBodyCostsOnlyItsConnection) {
    // Without care, sendfile(2) into a closed connection raises SIGPIPE and
    // ends this whole process.
    ServedFile file(32 * 1024 * 1024);
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        for (int round = 0; round < 3; ++round) {
            Client leaving(file.server->port(), std::chrono::milliseconds(5000), 4096);
            ASSERT_TRUE(leaving.send(rstest::get(rstest::mediaPath(*file.server))));
            char some[1024];
            ASSERT_GT(::recv(leaving.fd(), some, sizeof some, 0), 0);
            leaving.close(reset);
        }
    }
    Client next(file.server->port());
    ASSERT_TRUE(next.send(rstest::get(rstest::mediaPath(*file.server), "Range: bytes=0-99\r\n")));
    const auto response = next.readResponse();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, file.bytes.substr(0, 100));
}

TEST(RangeServerFileBodies, AFileCutShortEndsTheResponse) {
    ServedFile file(8 * 1024 * 1024);
    Client client(file.server->port(), std::chrono::milliseconds(5000), 4096);
    ASSERT_TRUE(client.send(rstest::get(rstest::mediaPath(*file.server))));
    char some[4096];
    ASSERT_GT(::recv(client.fd(), some, sizeof some, 0), 0);
    ASSERT_EQ(::truncate(file.path.c_str(), 1024 * 1024), 0);
    bool closed = false;
    const std::string rest = client.readToEnd(&closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(rest.size(), file.bytes.size());
    EXPECT_TRUE(eventually([&] { return file.server->statistics().responseFailures == 1; }));
}

}  // namespace
