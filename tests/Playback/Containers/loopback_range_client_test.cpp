/*
 * Exercises AVI index inspection and container index reading over HTTP range requests and file
 * URLs, against a loopback server that records what it was asked. A typical test builds a small
 * media file in memory, serves it with a chosen behaviour, runs AVIIndexCheck::inspect or
 * ContainerIndexReader::read on the server's URL, and compares the result with the expected state
 * or error kind. The recorded ranges, requests and connections then show how the answer was
 * reached. Those records belong to one server object, so each counted case starts a fresh one. The
 * last two tests need no server and feed tables of strings to completeLength and
 * InspectionURL::parse.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "container_fixtures.h"
#include "Playback/Containers/AVIIndexCheck.h"
#include "Playback/Containers/ContainerIndexReader.h"
#include "Playback/Containers/InspectionURL.h"
#include "Playback/Containers/LoopbackRangeClient.h"
#include "test_range_server.h"

namespace {

using namespace fixtures;
using Behaviour = TestRangeServer::Behaviour;
using Kind = InspectionError::Kind;

// The header announces two frames and idx1 holds two entries, which is what makes the check report
// the file as complete. The entry offsets count from the "movi" type code: 4 bytes of code put the
// first chunk at 4, and its 8-byte header plus 8 data bytes put the second at 20.
Bytes completeAVI()
{
    return riff("AVI ", hdrl(avih(2) + strl(strh("vids", 1, 25))) + list("movi", chunk("00dc", zeros(8)) + chunk("00dc", zeros(8))) +
                            chunk("idx1", idx1Entry("00dc", 0x10, 4) + idx1Entry("00dc", 0, 20)));
}
// Box sizes matter to the range test: ftyp takes 8 + 4 + 4 = 16 bytes and mdat 8 + 2000 = 2008, so
// moov starts at 2024. The sample tables start at offset 40, which lies inside mdat, so the points
// survive the check against the file length.
Bytes smallMP4()
{
    return box("ftyp", text("isom") + zeros(4)) + box("mdat", zeros(2000)) + box("moov", track("vide", mdhd(12800, 0), exampleStbl(40)));
}

// One session for the tests that provoke failures, built on first use and alive until the program
// ends, so the returned reference stays valid. The 300 ms value is what lets the hanging-server
// case end quickly; a test that must not time out needs a session of its own.
const LoopbackSession& quickSession()
{
    static const LoopbackSession session(LoopbackSession::Configuration{std::chrono::seconds(5), std::chrono::milliseconds(300)});
    return session;
}

// The first request doubles as a probe and covers bytes 0 to 11, exactly the RIFF header. The
// check must take those 12 bytes from the probe and go on at byte 12; asking for them again would
// raise the count of "bytes=0-11" to two. One connection for the whole check shows that it is kept
// alive between requests.
TEST(LoopbackRangeClient, AVICheckOverHTTPReusesTheProbeOnOneConnection)
{
    const Bytes avi = completeAVI();
    TestRangeServer server(avi);
    auto state = AVIIndexCheck::inspect(server.url(), LoopbackSession::shared());
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(*state, AVIIndexState::of(AVIIndexState::Case::complete));
    const auto ranges = server.ranges();
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges.front(), "bytes=0-11");
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=0-11"), 1) << "the RIFF header read reuses the probe";
    EXPECT_EQ(ranges[1], "bytes=12-23");
    EXPECT_EQ(server.connections(), 1);
}

// Reads the same bytes once over HTTP and once from memory and expects equal indexes, so the
// transport adds nothing of its own. The last range starts at 2032 because moov begins at 2024 and
// its 8-byte header is left out of the payload read.
TEST(LoopbackRangeClient, IndexOverHTTPEqualsTheIndexOfTheBytes)
{
    const Bytes mp4 = smallMP4();
    TestRangeServer server(mp4);
    auto overHttp = ContainerIndexReader::read(server.url(), LoopbackSession::shared());
    ASSERT_TRUE(overHttp.ok()) << overHttp.error().message;
    MemoryFile file{mp4};
    auto inMemory = ContainerIndexReader::read(file.length(), file.reader());
    ASSERT_TRUE(inMemory.ok());
    ASSERT_TRUE(overHttp->has_value());
    EXPECT_EQ(*overHttp, *inMemory);
    // Sequential requests on one kept-alive connection: the probe, then the
    // box headers and "moov" (the 12-byte container test reused the probe).
    EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=0-11", "bytes=0-15", "bytes=16-31", "bytes=2024-2039", "bytes=2032-" + std::to_string(mp4.size() - 1)}));
    EXPECT_EQ(server.connections(), 1);
}

// Each row has to be settled by a single request, for both the AVI check and the index reader. A
// full-file answer or an overlong body is an error, while a missing or unknown total length gives
// the ordinary negative result: notAVI, or no index.
TEST(LoopbackRangeClient, UnusableAnswers)
{
    struct Row {
        const char* name;
        Behaviour behaviour;
        std::optional<Kind> error;  // none: the check gives notAVI / no index
        std::size_t requests;
    };
    const std::vector<Row> rows{
        {"200 answer", Behaviour::wholeFile, Kind::badServerResponse, 1},
        {"no Content-Range", Behaviour::noContentRange, std::nullopt, 1},
        {"unknown total", Behaviour::unknownTotal, std::nullopt, 1},
        {"body longer than asked", Behaviour::longerBody, Kind::badServerResponse, 1},
    };
    for (const Row& row : rows) {
        {
            TestRangeServer server(completeAVI(), row.behaviour);
            auto state = AVIIndexCheck::inspect(server.url(), quickSession());
            // Asserted rather than expected, because the branches below read either the error or
            // the value, and only one of them exists.
            ASSERT_EQ(state.ok(), !row.error) << row.name;
            if (row.error) {
                EXPECT_EQ(state.error().kind, *row.error) << row.name;
            } else {
                EXPECT_EQ(*state, AVIIndexState::of(AVIIndexState::Case::notAVI)) << row.name;
            }
            EXPECT_EQ(server.seen().size(), row.requests) << row.name;
        }
        {
            TestRangeServer server(smallMP4(), row.behaviour);
            auto index = ContainerIndexReader::read(server.url(), quickSession());
            ASSERT_EQ(index.ok(), !row.error) << row.name;
            if (row.error) {
                EXPECT_EQ(index.error().kind, *row.error) << row.name;
            } else {
                EXPECT_FALSE(index->has_value()) << row.name;
            }
            EXPECT_EQ(server.seen().size(), row.requests) << row.name;
        }
    }
}

TEST(LoopbackRangeClient, ReadsAtTheEndAreAnsweredLocally)
{
    // An empty index and an empty header list at the very end of the file:
    // reading them must not become a request for a byte past the end (416).
    struct Row {
        const char* name;
        Bytes bytes;
        // For the last row the chunk header promises 48 bytes, that is three 16-byte entries, but
        // the file stops there. No entry is present out of the three frames announced, hence
        // incomplete(0, 3).
        AVIIndexState expected;
    };
    const std::vector<Row> rows{
        {"empty index last", riff("AVI ", hdrl(avih(0) + strl(strh("vids"))) + chunk("idx1", {})), AVIIndexState::of(AVIIndexState::Case::complete)},
        {"empty header list last", riff("AVI ", chunk("LIST", text("hdrl"))), AVIIndexState::of(AVIIndexState::Case::malformed)},
        // The file ends right after the index's chunk header (still downloading, or cut).
        {"index header last", riff("AVI ", hdrl(avih(3) + strl(strh("vids"))) + text("idx1") + le32(48)), AVIIndexState::incomplete(0, 3)},
    };
    for (const Row& row : rows) {
        TestRangeServer server(row.bytes);
        auto state = AVIIndexCheck::inspect(server.url(), quickSession());
        ASSERT_TRUE(state.ok()) << row.name << ": " << state.error().message;
        EXPECT_EQ(*state, row.expected) << row.name;
        // rfind with start position 0 can only match at the front, so a result of 0 means that the
        // range begins at the file size. For a 100-byte file the last valid offset is 99, and
        // "bytes=100-" would be the forbidden start.
        for (const std::string& range : server.ranges())
            EXPECT_NE(range.rfind("bytes=" + std::to_string(row.bytes.size()) + "-", 0), 0u) << row.name << ": " << range;
    }
}

// Both behaviours end the connection between requests, so the client has to open a new one for
// each request and still reach the normal result. Equal counts of connections and requests prove
// it.
TEST(LoopbackRangeClient, ReconnectsWhenTheServerClosesTheConnection)
{
    for (Behaviour behaviour : {Behaviour::closeEachTime, Behaviour::dropIdle}) {
        TestRangeServer server(completeAVI(), behaviour);
        auto state = AVIIndexCheck::inspect(server.url(), quickSession());
        ASSERT_TRUE(state.ok()) << state.error().message;
        EXPECT_EQ(*state, AVIIndexState::of(AVIIndexState::Case::complete));
        EXPECT_EQ(server.connections(), int(server.seen().size()));
    }
}

TEST(LoopbackRangeClient, TimeOutAndCancellation)
{
    {
        TestRangeServer server(completeAVI(), Behaviour::hang);
        auto state = AVIIndexCheck::inspect(server.url(), quickSession());
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().kind, Kind::timedOut);
    }
    {
        TestRangeServer server(completeAVI(), Behaviour::hang);
        // The long time-out keeps the two outcomes apart: with 60 seconds to go, an early end can
        // only come from the stop request.
        const LoopbackSession patient(LoopbackSession::Configuration{std::chrono::seconds(5), std::chrono::seconds(60)});
        std::stop_source stop;
        // The stop is sent only after the server has seen a request, so this covers cancelling a
        // request in flight and not one that was never sent.
        std::thread canceller([&] {
            if (server.waitForRequests(1)) stop.request_stop();
        });
        auto index = ContainerIndexReader::read(server.url(), patient, stop.get_token());
        // Joined before the assertions, since a failing ASSERT returns from the test and
        // destroying a joinable std::thread terminates the program.
        canceller.join();
        ASSERT_FALSE(index.ok());
        EXPECT_TRUE(index.error().isCancellation());
    }
    {
        TestRangeServer server(completeAVI());
        std::stop_source stop;
        // A stop requested before the call must be noticed before anything is sent, so the server
        // sees no request.
        stop.request_stop();
        auto state = AVIIndexCheck::inspect(server.url(), quickSession(), stop.get_token());
        ASSERT_FALSE(state.ok());
        EXPECT_TRUE(state.error().isCancellation());
        EXPECT_TRUE(server.seen().empty());
    }
}

TEST(LoopbackRangeClient, CancellationRightAfterTheRequestIsSentIsNotLost)
{
    // The stop lands while the request has just been written and the read
    // of the answer is about to start; it must end the request, not leave it
    // waiting for its time-out. Repeated to cover the interleavings.
    const LoopbackSession session(LoopbackSession::Configuration{std::chrono::seconds(5), std::chrono::seconds(5)});
    for (int round = 0; round < 20; ++round) {
        TestRangeServer server(completeAVI(), Behaviour::hang);
        std::stop_source stop;
        std::thread canceller([&] {
            if (server.waitForRequests(1)) stop.request_stop();
        });
        auto state = AVIIndexCheck::inspect(server.url(), session, stop.get_token());
        canceller.join();
        ASSERT_FALSE(state.ok()) << round;
        // A lost stop would still end the call after the 5-second time-out, but as a time-out.
        // Checking the kind of error is therefore what detects it, not the failure alone.
        EXPECT_TRUE(state.error().isCancellation()) << round << ": " << state.error().message;
    }
}

TEST(LoopbackRangeClient, ConnectionRefused)
{
    // The port is taken from a real server that goes out of scope before the call, which gives a
    // port number that was just in use and has no listener left.
    std::uint16_t port;
    {
        TestRangeServer server(completeAVI());
        port = server.port();
    }
    auto state = AVIIndexCheck::inspect("http://127.0.0.1:" + std::to_string(port) + "/x/media", quickSession());
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().kind, Kind::cannotConnect);
}

TEST(LoopbackRangeClient, FileURLs)
{
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart, and the space in the name forces the URL to carry
    // an escape that the parser has to decode.
    const fs::path path = fs::temp_directory_path() / ("kestrin-avi-" + std::to_string(::getpid()) + " test.avi");
    const Bytes avi = completeAVI();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is inspected.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(avi.data()), std::streamsize(avi.size()));
    std::string escaped = "file://" + path.string();
    escaped.replace(escaped.find(' '), 1, "%20");
    auto state = AVIIndexCheck::inspect(escaped, LoopbackSession::shared());
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(*state, AVIIndexState::of(AVIIndexState::Case::complete));
    fs::remove(path);

    auto missing = AVIIndexCheck::inspect("file://" + path.string() + ".missing", LoopbackSession::shared());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, Kind::file);
    EXPECT_EQ(missing.error().errorNumber, ENOENT);

    auto directory = ContainerIndexReader::read("file://" + fs::temp_directory_path().string(), LoopbackSession::shared());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().kind, Kind::file);

    auto bad = ContainerIndexReader::read("ftp://127.0.0.1/x", LoopbackSession::shared());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, Kind::badURL);
}

// The rows pin down the parsing rule: the last non-empty piece between slashes is the total, and
// it must be a whole signed 64-bit number. So "900/" and "//900" both give 900, "-5" is passed on
// as -5, and a leading space, a trailing letter or INT64_MAX + 1 gives no total.
TEST(LoopbackRangeClient, CompleteLength)
{
    struct Row {
        std::optional<std::string> header;
        std::optional<std::int64_t> total;
    };
    const std::vector<Row> rows{
        {"bytes 0-11/900", 900},
        {"bytes 0-11/900/", 900},
        {"bytes 0-11//900", 900},
        {"bytes 0-11/*", std::nullopt},
        {"bytes 0-11", std::nullopt},
        {"900", 900},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"bytes 0-11/9x", std::nullopt},
        {"bytes 0-11/ 900", std::nullopt},
        {"bytes 0-11/9223372036854775807", INT64_MAX},
        {"bytes 0-11/9223372036854775808", std::nullopt},
        {"bytes 0-11/-5", -5},
        {std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(completeLength(row.header), row.total) << row.header.value_or("(absent)");
}

TEST(LoopbackRangeClient, URLs)
{
    // Rows for rejected URLs fill in only the first two fields. hostOrPath holds the host for http
    // and the decoded path for file URLs.
    struct Row {
        std::string text;
        bool valid;
        InspectionURL::Scheme scheme = InspectionURL::Scheme::http;
        std::string hostOrPath = {};
        std::uint16_t port = 80;
        std::string target = {};
    };
    using S = InspectionURL::Scheme;
    // Accepted http URLs lose their fragment but keep the query, drop the brackets of an IPv6
    // host, and default to port 80 and target "/". A raw space or line break is refused, as either
    // would break up the HTTP request line.
    const std::vector<Row> rows{
        {"http://127.0.0.1:8080/abc/media", true, S::http, "127.0.0.1", 8080, "/abc/media"},
        {"HTTP://localhost/x?y=1#frag", true, S::http, "localhost", 80, "/x?y=1"},
        {"http://[::1]:9/m", true, S::http, "::1", 9, "/m"},
        {"http://127.0.0.1", true, S::http, "127.0.0.1", 80, "/"},
        {"file:///tmp/a%20b.avi", true, S::file, "/tmp/a b.avi"},
        {"file://localhost/tmp/x", true, S::file, "/tmp/x"},
        {"file://host/tmp/x", false},
        {"file:///tmp/%zz", false},
        {"file:///tmp/%00", false},
        {"https://127.0.0.1/x", false},
        {"http://127.0.0.1:0/x", false},
        {"http://127.0.0.1:65536/x", false},
        {"http://127.0.0.1:8a/x", false},
        {"http://user@127.0.0.1/x", false},
        {"http:///x", false},
        {"http://127.0.0.1/a b", false},
        {"http://127.0.0.1/a\r\nX-Injected: 1", false},
    };
    for (const Row& row : rows) {
        auto url = InspectionURL::parse(row.text);
        ASSERT_EQ(url.has_value(), row.valid) << row.text;
        // A rejected URL has no parts to compare.
        if (!url) continue;
        EXPECT_EQ(url->scheme, row.scheme) << row.text;
        if (row.scheme == S::file) {
            EXPECT_EQ(url->path, row.hostOrPath) << row.text;
        } else {
            EXPECT_EQ(url->host, row.hostOrPath) << row.text;
            EXPECT_EQ(url->port, row.port) << row.text;
            EXPECT_EQ(url->target, row.target) << row.text;
        }
    }
}

} // namespace
