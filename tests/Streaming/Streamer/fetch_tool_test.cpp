// kestrin-fetch end to end: it streams ranges of a torrent from a loopback
// kestrin-seed and prints their SHA-256 or writes their bytes.
#include "streamer_fixture.h"

#include <openssl/evp.h>

#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kestrin {
namespace {

using namespace test;

// The tests run kestrin-fetch against a local seeder and compare its exit code, output and error
// text with values worked out from the seeder's content. The fixture supplies the swarm and the
// common arguments, and each test appends its own ranges and options. Output is split into lines:
// a hash for each range, unless the bytes go to a file, then two JSON lines, the transfer figures
// and the statistics. The expected hashes are taken over slices of the content, and the caller
// must keep offset and length within it.
std::string sha256(const std::vector<char>& bytes, std::int64_t offset, std::int64_t length) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data() + offset, static_cast<std::size_t>(length), sum, &size, EVP_sha256(), nullptr);
    std::string text;
    char digits[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", sum[i]);
        text += digits;
    }
    return text;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. The checks on the number of lines
// depend on that.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The order of the members matters: the swarm is built from the directory, and is destroyed before
// it.
struct FetchTool : ::testing::Test {
    ScratchDir dir{"fetch-tool"};
    Swarm swarm{dir, {{"movie.mkv", 10 * kMiB}}, static_cast<int>(kMiB)};

    // The budget of 6 MiB is smaller than the 10 MiB file, so the tool cannot hold all of it at
    // once.
    std::vector<std::string> common() {
        return {"--torrent", swarm.torrentPath.string(), "--peer", std::to_string(swarm.seeder->port()),
                "--budget", std::to_string(6 * kMiB)};
    }
};

// The hashes must come in the order of the arguments with either access pattern.
TEST_F(FetchTool, PrintsTheHashOfEveryRangeThenTheStatistics) {
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    const std::vector<char>& content = swarm.content("movie.mkv");
    // In 1 MiB pieces these touch piece 0, piece 9, pieces 0 to 5 and piece 4.
    const std::pair<std::int64_t, std::int64_t> ranges[] = {
        {0, 1000}, {9 * kMiB, kMiB}, {kMiB - 3, 5 * kMiB}, {4 * kMiB + 17, 1}};  // a seek back and a range over the per-read limit
    for (bool seeks : {false, true}) {
        SCOPED_TRACE(seeks ? "seek pattern" : "sequential");
        std::vector<std::string> args = common();
        for (const auto& [offset, length] : ranges) {
            args.push_back("--range");
            args.push_back(std::to_string(offset) + ":" + std::to_string(length));
        }
        if (seeks) args.push_back("--seek-pattern");
        const ToolRun run = runTool("kestrin-fetch", args, 120s);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::string> out = lines(run.out);
        // Four hashes and two JSON lines make six. This has to stop the test on a mismatch, as the
        // code below indexes into the lines.
        ASSERT_EQ(out.size(), std::size(ranges) + 2) << run.out;
        for (std::size_t i = 0; i < std::size(ranges); ++i)
            EXPECT_EQ(out[i], sha256(content, ranges[i].first, ranges[i].second)) << i;
        const auto transfer = nlohmann::json::parse(out[out.size() - 2]);
        // Overlaps count twice here: the single byte of the last range also lies in the third, and
        // the sum is 6292457.
        std::int64_t needed = 0;
        for (const auto& [offset, length] : ranges) needed += length;
        EXPECT_EQ(transfer["bytesRead"], needed);
        // Every piece a range touches came over the wire (1 MiB pieces).
        std::set<std::int64_t> pieces;
        // The last byte is offset + length - 1. Without the - 1 the range that ends at 10 MiB
        // would add a piece 10, which the file does not have. The set keeps shared pieces once,
        // leaving seven: 0 to 5 and 9.
        for (const auto& [offset, length] : ranges)
            for (std::int64_t piece = offset / kMiB; piece <= (offset + length - 1) / kMiB; ++piece) pieces.insert(piece);
        const auto piecesRead = static_cast<std::int64_t>(pieces.size());
        EXPECT_GE(transfer["payloadDownloaded"].get<std::int64_t>(), piecesRead * kMiB);
        // A 1 MiB piece is 64 requests of 16 KiB, so seven pieces need at least 448.
        EXPECT_GE(transfer["requestsSent"].get<std::int64_t>(), piecesRead * kMiB / (16 * 1024));
        EXPECT_GT(transfer["longestReadWaitMs"].get<double>(), 0.0);
        const auto stats = nlohmann::json::parse(out.back());
        EXPECT_EQ(stats["label"], "fetch");
        EXPECT_EQ(stats["wrongBytes"], 0);
        // The seven pieces come to more than the budget, so they can never all be on disk
        // together.
        EXPECT_LE(stats["sessionDirAllocatedMax"].get<std::int64_t>(), 6 * kMiB);
    }
}

// The first range, at 8 MiB, lies behind the second in the file, so output sorted by offset would
// fail.
TEST_F(FetchTool, WritesTheBytesOfTheRangesInOrder) {
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    const std::filesystem::path out = dir / "out.bin";
    std::vector<std::string> args = common();
    for (const char* range : {"8388608:100", "5:20"}) {
        args.push_back("--range");
        args.push_back(range);
    }
    args.push_back("--out");
    args.push_back(out.string());
    const ToolRun run = runTool("kestrin-fetch", args, 120s);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<char>& content = swarm.content("movie.mkv");
    std::vector<char> expected(content.begin() + 8 * kMiB, content.begin() + 8 * kMiB + 100);
    expected.insert(expected.end(), content.begin() + 5, content.begin() + 25);
    EXPECT_EQ(readFile(out), expected);
    EXPECT_EQ(lines(run.out).size(), 2u);  // only the transfer line and the statistics
}

// Exit code 2 stands for arguments that are refused, 1 for a run that fails with well-formed ones.
// The range past the end is of the second kind: it starts 5 bytes before the end and asks for 10,
// which only the file's size can show.
TEST_F(FetchTool, FailuresAndBadArguments) {
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int exitCode;
        const char* errorText;
    };
    const Case cases[] = {
        {"range past the end", {"--range", std::to_string(10 * kMiB - 5) + ":10"}, 1, "range outside the file"},
        {"no range", {}, 2, "at least one --range"},
        {"malformed range", {"--range", "12"}, 2, "bad --range"},
        {"zero length", {"--range", "0:0"}, 2, "bad --range"},
        {"bad port", {"--range", "0:1", "--peer", "70000"}, 2, "bad --peer"},
        {"hash and out", {"--range", "0:1", "--sha256", "--out", (dir / "x").string()}, 2, "exclude"},
        {"unknown option", {"--range", "0:1", "--fast"}, 2, "unknown option --fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = common();
        // The extras come last, so the bad port row passes --peer twice, and the second value,
        // above 65535, must still be refused.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = runTool("kestrin-fetch", args, 120s);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    }
    // The range is well formed here, so the failure has to come from the torrent, with code 1.
    const ToolRun badTorrent = runTool("kestrin-fetch", {"--torrent", (dir / "none.torrent").string(), "--range", "0:1"});
    EXPECT_EQ(badTorrent.exitCode, 1);
    EXPECT_NE(badTorrent.err.find("invalid torrent: "), std::string::npos) << badTorrent.err;
}

}  // namespace
}  // namespace kestrin
