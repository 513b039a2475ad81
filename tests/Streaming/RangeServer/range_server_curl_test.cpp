// curl downloads a real file through the server, whole and in spans.

#include "client_program_support.h"

namespace {

using namespace rstest;

TEST(RangeServerClients, CurlDownloadsWholeFileAndSpans) {
    if (!haveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    ScratchDir dir;
    // The 17 extra bytes make the length 3145745, so the file does not end on a 4096-byte or
    // 262144-byte boundary.
    const std::string data = rstest::patternBytes(3 * 1024 * 1024 + 17);
    const auto file = dir.path / "clip.bin";
    std::ofstream(file, std::ios::binary) << data;
    auto server = serveFile(file, "application/octet-stream");

    // curl's -r counts the last byte in: 1000-262999 is 262999 - 1000 + 1 = 262000 bytes. The open
    // end from 3145000 leaves 745 bytes.
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string expected;
    } cases[] = {
        {"whole file", {}, data},
        {"span", {"-r", "1000-262999"}, data.substr(1000, 262000)},
        {"open end", {"-r", "3145000-"}, data.substr(3145000)},
        {"suffix", {"-r", "-100"}, data.substr(data.size() - 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = dir.path / "out";
        // With -f curl exits nonzero on an HTTP error status, so the check on run() catches it;
        // --max-time turns a stalled transfer into a failure after 30 seconds.
        std::vector<std::string> argv = {"curl", "-s", "-f", "--max-time", "30", "-o", out.string()};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        argv.push_back(server->url());
        ASSERT_EQ(run(argv), 0);
        EXPECT_TRUE(slurp(out) == c.expected);
    }
    // curl can exit before the server has counted its last request, so the log is read only once
    // all four cases are in.
    ASSERT_TRUE(rstest::eventually([&] { return server->statistics().requests == 4; }));
    const auto log = server->requestLog();
    for (const auto& entry : log["requests"]) {
        EXPECT_EQ(entry["outcome"], "completed");
        EXPECT_EQ(entry["bytesSent"], entry["expectedBytes"]);
        EXPECT_EQ(entry["userAgent"].get<std::string>().rfind("curl/", 0), 0u);
    }
    EXPECT_LE(log["statistics"]["maxInFlightBufferedBytes"], 262144);
    server->stop();
}

}  // namespace
