// The container inspections over HTTP through the real range server on
// 127.0.0.1, serving a local file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "../Containers/container_fixtures.h"
#include "Playback/Containers/AVIIndexCheck.h"
#include "Playback/Containers/ContainerIndexReader.h"
#include "Playback/Containers/LoopbackSession.h"
#include "Streaming/RangeServer/FileRangeSource.h"
#include "Streaming/RangeServer/RangeServer.h"

namespace {

using namespace fixtures;
namespace fs = std::filesystem;

// Each test calls serve() with its own bytes, then inspects the file through the server's URL and
// reads the server's log for what happened on the wire.
class ContainersOverRangeServer : public ::testing::Test {
protected:
    void serve(const Bytes& bytes)
    {
        m_path = fs::temp_directory_path() / ("kestrin-served-" + std::to_string(::getpid()) + ".bin");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened for serving.
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::error_code error;
        auto source = FileRangeSource::open(m_path.string(), error);
        // A failure here leaves serve() early with m_server still null, which is why TearDown()
        // checks the pointer.
        ASSERT_TRUE(source) << error.message();
        m_server = RangeServer::create(source, RangeServer::Configuration{});
        m_server->start();
    }
    void TearDown() override
    {
        if (m_server) m_server->stop();
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }

    // Waits (bounded) until the server has seen every connection close.
    nlohmann::json settledLog()
    {
        nlohmann::json log;
        // At most 200 rounds of 10 ms, about two seconds. After that the last log is returned with
        // its open connection, and the caller's expectations fail on it.
        for (int attempt = 0; attempt < 200; ++attempt) {
            log = m_server->requestLog();
            bool open = false;
            for (const auto& connection : log["connections"]) open = open || connection["closeReason"] == "open";
            if (!open) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return log;
    }

    fs::path m_path;
    std::shared_ptr<RangeServer> m_server;
};

// Each 00dc chunk takes 16 bytes, 8 of header and 8 of data. The index offsets count from the
// "movi" type, which is itself 4 bytes long: the first chunk is at 4, the second at 4 + 16 = 20.
Bytes completeAVI()
{
    return riff("AVI ", hdrl(avih(2) + strl(strh("vids", 1, 25))) + list("movi", chunk("00dc", zeros(8)) + chunk("00dc", zeros(8))) +
                            chunk("idx1", idx1Entry("00dc", 0x10, 4) + idx1Entry("00dc", 0x10, 20)));
}

TEST_F(ContainersOverRangeServer, AVICheckUsesOneConnectionAndClosesIt)
{
    serve(completeAVI());
    auto state = AVIIndexCheck::inspect(m_server->url(), LoopbackSession::shared());
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(*state, AVIIndexState::of(AVIIndexState::Case::complete));

    // The close reaches the server's log a little after the inspection returns, so the log is read
    // once it has settled.
    const nlohmann::json log = settledLog();
    ASSERT_EQ(log["connections"].size(), 1u);
    EXPECT_NE(log["connections"][0]["closeReason"], "open");
    const auto& requests = log["requests"];
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0]["range"], "bytes=0-11");
    int probes = 0;
    for (const auto& request : requests) {
        EXPECT_EQ(request["status"], 206);
        EXPECT_EQ(request["method"], "GET");
        // Adds 1 for a request of exactly the first twelve bytes; a second one would mean they
        // were fetched again.
        probes += request["range"] == "bytes=0-11";
    }
    EXPECT_EQ(probes, 1) << "the RIFF header read reuses the probe";
}

TEST_F(ContainersOverRangeServer, IndexesMatchTheBytesAndNoConnectionLingers)
{
    const Bytes mp4 = box("ftyp", text("isom") + zeros(4)) + box("mdat", zeros(5000)) +
                      box("moov", track("vide", mdhd(12800, 0), exampleStbl(40)));
    serve(mp4);
    MemoryFile file{mp4};
    // The same reader run straight on the bytes gives the reference, so a difference below can
    // come only from the way over HTTP.
    auto expected = ContainerIndexReader::read(file.length(), file.reader());
    ASSERT_TRUE(expected.ok());
    ASSERT_TRUE(expected->has_value());
    // More inspections than the server has connection slots: each closes its own.
    for (int i = 0; i < 6; ++i) {
        auto index = ContainerIndexReader::read(m_server->url(), LoopbackSession::shared());
        ASSERT_TRUE(index.ok()) << index.error().message;
        EXPECT_EQ(*index, *expected);
    }
    const nlohmann::json log = settledLog();
    EXPECT_EQ(log["statistics"]["idleConnectionsClosedForAdmission"], 0);
    EXPECT_EQ(log["statistics"]["rejectedConnections"], 0);
    // The inspections run one after another; a high-water mark of 1 with six connections in total
    // shows that none was still open when the next arrived.
    EXPECT_EQ(log["statistics"]["activeConnectionHighWater"], 1);
    EXPECT_EQ(log["connections"].size(), 6u);
}

} // namespace
