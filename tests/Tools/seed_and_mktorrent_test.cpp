// kestrin-mktorrent and kestrin-seed end to end: make a torrent, seed it,
// download it over 127.0.0.1 and compare the bytes; kestrin-seed's rate
// limit and its rejects; and their answers to bad arguments.
#include "support/loopback_swarm.h"
#include "support/seed_process.h"
#include "support/tool_process.h"

#include <libtorrent/torrent_status.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace lt = libtorrent;
namespace fs = std::filesystem;
using kestrin::test::ScratchDir;
using kestrin::test::TorrentMode;
using namespace std::chrono_literals;

// Runs the torrent maker and the seeder on files in a scratch folder and judges them by exit code,
// error text and the bytes that arrive. The download tests share one path: write content, make a
// torrent, start the seeder on the parent folder of that content, fetch into "down" and compare.
// The fetching side is a libtorrent session inside the test, or a Python script in the reject
// test. The parameterized suites take their rows from the case structs, and the row's name ends
// the test's name. The seeder has to be running before its port is used, and it is stopped last,
// so its exit code is checked too.
struct RoundTripCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores, as GoogleTest demands.
    char const* name;
    bool folder;  // a folder of several files, else one file
    TorrentMode mode;
    // In bytes. It goes to the tool as --piece-size and also scales the content, so a new case
    // keeps the same layout of full and partial pieces.
    int pieceSize;
    // Adds --private to the command line when true; the torrent's private flag must match it
    // either way.
    bool makePrivate;
};

// Writes the content below dir/data; returns the relative paths and bytes.
std::vector<std::pair<fs::path, std::vector<char>>> writeContent(fs::path const& data, RoundTripCase const& c)
{
    // The paths are relative to the data folder and start with the torrent's top-level name, so
    // the same path finds a file below "data" and, after the download, below "down".
    std::vector<std::pair<fs::path, std::vector<char>>> files;
    if (c.folder) {
        // Three pieces and a remainder: with 32 KiB pieces 3 * 32768 + 777 = 99081 bytes, so the
        // file's size is not a multiple of the piece size.
        files.emplace_back("show/episode1.mkv", kestrin::test::randomBytes(3 * c.pieceSize + 777, 1));
        // Far smaller than a piece and one folder deeper, which covers nested paths and a file
        // that cannot fill a piece.
        files.emplace_back("show/sub/episode1.srt", kestrin::test::randomBytes(1500, 2));
        // An exact multiple of the piece size, 65536 bytes with 32 KiB pieces, in contrast to the
        // first file.
        files.emplace_back("show/episode2.mkv", kestrin::test::randomBytes(2 * c.pieceSize, 3));
    } else {
        // With 16 KiB pieces this is 5 * 16384 + 4321 = 86241 bytes: five full pieces and a sixth
        // of 4321 bytes.
        files.emplace_back("movie.mp4", kestrin::test::randomBytes(5 * c.pieceSize + 4321, 4));
    }
    for (auto const& [path, bytes] : files) kestrin::test::writeFile(data / path, bytes);
    return files;
}

// Holds no state; it only ties the test body to the table of cases below.
class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, SeededTorrentDownloadsTheSameBytes)
{
    RoundTripCase const c = GetParam();
    ScratchDir dir("tools-roundtrip");
    auto const files = writeContent(dir / "data", c);
    // For a folder the input is the folder itself, not the files in it, so its name "show" becomes
    // part of the paths in the torrent.
    fs::path const input = dir / "data" / (c.folder ? "show" : "movie.mp4");
    fs::path const torrentFile = dir / "content.torrent";

    // Options come first, then the input and the output, in that order.
    std::vector<std::string> args = {"--piece-size", std::to_string(c.pieceSize), "--mode",
                                     kestrin::test::modeName(c.mode)};
    if (c.makePrivate) args.push_back("--private");
    args.push_back(input.string());
    args.push_back(torrentFile.string());
    auto const made = kestrin::test::runTool("kestrin-mktorrent", args);
    // Stops here on failure, since the steps below need the torrent file; the tool's error text
    // goes into the test's message.
    ASSERT_EQ(made.exitCode, 0) << made.err;

    lt::error_code ec;
    // With an error code passed in, a torrent that does not parse is reported by the assertion
    // below instead of by an exception. The same object is later given to the session.
    auto ti = std::make_shared<lt::torrent_info>(torrentFile.string(), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(ti->piece_length(), c.pieceSize);
    // A hybrid torrent carries both hashes, so each check excludes only the opposite mode: v1
    // gives true and false, v2 false and true, hybrid true and true.
    EXPECT_EQ(ti->info_hashes().has_v1(), c.mode != TorrentMode::v2);
    EXPECT_EQ(ti->info_hashes().has_v2(), c.mode != TorrentMode::v1);
    EXPECT_EQ(ti->priv(), c.makePrivate);

    // The data folder is the parent of the input, because the paths in the torrent already begin
    // with "show" or "movie.mp4".
    kestrin::test::SeedProcess seed({.torrent = torrentFile, .data = dir / "data"});
    ASSERT_TRUE(seed.running()) << seed.error();

    {
        lt::session session(lt::session_params(kestrin::test::loopbackSettings()));
        lt::add_torrent_params p;
        p.ti = ti;
        p.save_path = (dir / "down").string();
        // The seeder's address is handed over directly, so the download does not depend on a
        // tracker or another way of finding peers.
        p.peers.emplace_back(lt::make_address_v4("127.0.0.1"), std::uint16_t(seed.port()));
        lt::torrent_handle h = session.add_torrent(p);
        // The empty flag set asks only for the basic status, which includes the state, and leaves
        // out the costlier fields on every poll.
        ASSERT_TRUE(kestrin::test::waitUntil([&] { return h.status({}).state == lt::torrent_status::seeding; }))
            << "state " << h.status({}).state << "; seeder stderr: " << seed.standardError();
        // "Seeding" comes once every piece passed its hash check, which may
        // read from libtorrent's store buffer before the blocks reach the
        // files; the session's end waits for its disk jobs.
    }

    for (auto const& [path, bytes] : files)
        EXPECT_EQ(kestrin::test::readFile(dir / "down" / path), bytes) << path;
    EXPECT_EQ(seed.stop(), 0) << seed.standardError();
}

// Each mode appears once. The folder layout and the private flag are tried with the hybrid mode
// only, the single file with v1 and v2.
INSTANTIATE_TEST_SUITE_P(Layouts, RoundTripTest,
                         ::testing::Values(RoundTripCase{"SingleFileV1", false, TorrentMode::v1, 16 * 1024, false},
                                           RoundTripCase{"FolderHybridPrivate", true, TorrentMode::hybrid, 32 * 1024,
                                                         true},
                                           RoundTripCase{"SingleFileV2", false, TorrentMode::v2, 64 * 1024, false}),
                         [](auto const& info) { return std::string(info.param.name); });

// Bad arguments: the exit code, a telling message, and no torrent written.
struct BadArgsCase {
    char const* name;
    // Only a leading "@" is replaced; one later in the argument stays as it is.
    std::vector<std::string> args;  // "@" stands for the scratch folder
    int exitCode;
    // A part of the expected error text, searched for in stderr, so the wording around it may
    // change.
    char const* message;
};

std::vector<std::string> resolve(std::vector<std::string> args, fs::path const& dir)
{
    // Dropping just the "@" keeps the slash after it: with the folder /tmp/x, "@/file.bin" becomes
    // "/tmp/x/file.bin". The empty check guards the access to the first character.
    for (auto& a : args)
        if (!a.empty() && a[0] == '@') a = dir.string() + a.substr(1);
    return args;
}

// A suite of its own, so that the table for this tool is not run against the seeder, which uses
// the same case struct.
class MktorrentBadArgsTest : public ::testing::TestWithParam<BadArgsCase> {};

TEST_P(MktorrentBadArgsTest, FailsClearly)
{
    BadArgsCase const c = GetParam();
    ScratchDir dir("tools-mktorrent");
    kestrin::test::writeFile(dir / "file.bin", kestrin::test::randomBytes(40000, 5));
    // Two different kinds of nothing: a folder without files, and below it a folder whose one file
    // has no bytes. The table expects a different message for each.
    fs::create_directories(dir / "empty");
    kestrin::test::writeFile(dir / "zero" / "nothing.bin", {});

    auto const run = kestrin::test::runTool("kestrin-mktorrent", resolve(c.args, dir.path()));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Walks the whole scratch folder, not just the output path, so a partial file left under
    // another name is found as well.
    for (auto const& entry : fs::recursive_directory_iterator(dir.path())) {
        auto const ext = entry.path().extension();
        EXPECT_TRUE(ext != ".torrent" && ext != ".part") << entry.path();
    }
}

// Exit code 2 goes with a faulty command line, 1 with paths that cannot be used. The sizes fail
// for different reasons: 49152 is three times 16384 and so no power of two, while 8192 is one but
// too small. Both must name the power of two in the message.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MktorrentBadArgsTest,
    ::testing::Values(
        BadArgsCase{"PieceSizeNotPowerOfTwo", {"--piece-size", "49152", "@/file.bin", "@/o.torrent"}, 2, "power of two"},
        BadArgsCase{"PieceSizeTooSmall", {"--piece-size", "8192", "@/file.bin", "@/o.torrent"}, 2, "power of two"},
        BadArgsCase{"PieceSizeNotANumber", {"--piece-size", "64k", "@/file.bin", "@/o.torrent"}, 2, "--piece-size"},
        BadArgsCase{"PieceSizeMissing", {"@/file.bin", "@/o.torrent", "--piece-size"}, 2, "--piece-size"},
        BadArgsCase{"UnknownMode", {"--mode", "v3", "@/file.bin", "@/o.torrent"}, 2, "--mode"},
        BadArgsCase{"UnknownOption", {"--trackers", "@/file.bin", "@/o.torrent"}, 2, "unknown option"},
        BadArgsCase{"OutputMissing", {"@/file.bin"}, 2, "INPUT and OUTPUT"},
        BadArgsCase{"InputMissing", {"@/absent.bin", "@/o.torrent"}, 1, "no such file"},
        BadArgsCase{"EmptyFolder", {"@/empty", "@/o.torrent"}, 1, "nothing to put"},
        BadArgsCase{"OnlyEmptyFiles", {"@/zero", "@/o.torrent"}, 1, "empty"},
        BadArgsCase{"OutputFolderMissing", {"@/file.bin", "@/no/such/o.torrent"}, 1, "cannot write"}),
    [](auto const& info) { return std::string(info.param.name); });

class SeedBadArgsTest : public ::testing::TestWithParam<BadArgsCase> {};

TEST_P(SeedBadArgsTest, FailsClearly)
{
    BadArgsCase const c = GetParam();
    ScratchDir dir("tools-seed");
    kestrin::test::writeFile(dir / "data" / "file.bin", kestrin::test::randomBytes(40000, 6));
    // Exists but is not bencoded, so loading fails on the content; the absent.torrent case fails
    // on the missing file.
    kestrin::test::writeFile(dir / "junk.torrent", kestrin::test::randomBytes(300, 7));
    // Three pieces: 0 to 2.
    auto const made = kestrin::test::runTool("kestrin-mktorrent", {"--piece-size", "16384",
                                                                   (dir / "data" / "file.bin").string(),
                                                                   (dir / "file.torrent").string()});
    // Without this torrent the cases that name it would fail for a reason other than the one they
    // test.
    ASSERT_EQ(made.exitCode, 0) << made.err;

    auto const run = kestrin::test::runTool("kestrin-seed", resolve(c.args, dir.path()), 30s);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A start that fails must leave stdout empty; the message belongs on stderr.
    EXPECT_EQ(run.out, "");
}

// The 40000-byte file has pieces 0 to 2, so 3 is the first number out of range. That case still
// exits with 2, although the limit is known only from the torrent. The malformed --reject values
// share the start of one message.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SeedBadArgsTest,
    ::testing::Values(BadArgsCase{"NoArguments", {}, 2, "--torrent and --data are required"},
                      BadArgsCase{"DataMissing", {"--torrent", "@/file.torrent"}, 2, "required"},
                      BadArgsCase{"PortOutOfRange", {"--torrent", "@/file.torrent", "--data", "@/data", "--port", "70000"},
                                  2, "--port"},
                      BadArgsCase{"NegativeRate",
                                  {"--torrent", "@/file.torrent", "--data", "@/data", "--upload-rate", "-5"},
                                  2, "--upload-rate"},
                      BadArgsCase{"UnknownArgument", {"--torrent", "@/file.torrent", "--data", "@/data", "--dht"}, 2,
                                  "unknown argument"},
                      BadArgsCase{"TorrentMissing", {"--torrent", "@/absent.torrent", "--data", "@/data"}, 1,
                                  "cannot load"},
                      BadArgsCase{"TorrentNotBencoded", {"--torrent", "@/junk.torrent", "--data", "@/data"}, 1,
                                  "cannot load"},
                      BadArgsCase{"DataNotAFolder", {"--torrent", "@/file.torrent", "--data", "@/data/file.bin"}, 1,
                                  "not a folder"},
                      BadArgsCase{"RejectPieceBeyondTheTorrent",
                                  {"--torrent", "@/file.torrent", "--data", "@/data", "--reject", "3"}, 2,
                                  "--reject 3: the torrent has pieces 0 to 2"},
                      BadArgsCase{"RejectCountZero",
                                  {"--torrent", "@/file.torrent", "--data", "@/data", "--reject", "1:0"}, 2,
                                  "--reject needs PIECE or PIECE:COUNT"},
                      BadArgsCase{"RejectCountMissing",
                                  {"--torrent", "@/file.torrent", "--data", "@/data", "--reject", "1:"}, 2,
                                  "--reject needs"},
                      BadArgsCase{"RejectNegativePiece",
                                  {"--torrent", "@/file.torrent", "--data", "@/data", "--reject", "-1"}, 2,
                                  "--reject needs"},
                      BadArgsCase{"RejectNotANumber",
                                  {"--torrent", "@/file.torrent", "--data", "@/data", "--reject", "2:x"}, 2,
                                  "--reject needs"},
                      BadArgsCase{"RejectWithoutValue", {"--torrent", "@/file.torrent", "--data", "@/data", "--reject"},
                                  2, "--reject needs"}),
    [](auto const& info) { return std::string(info.param.name); });

// --upload-rate holds for peers on 127.0.0.1 too (libtorrent would put them
// in its unlimited local peer class): 4 MiB at 512 KiB/s take about 8 s, at
// least 4 s with any burst allowance, where an unlimited loopback seeder
// sends them in well under a second. A loaded machine only makes it slower.
TEST(SeedTool, UploadRateLimitsLoopbackPeers)
{
    ScratchDir dir("tools-seed-rate");
    auto const bytes = kestrin::test::randomBytes(4 * 1024 * 1024, 9);
    kestrin::test::writeFile(dir / "data" / "file.bin", bytes);
    fs::path const torrentFile = dir / "file.torrent";
    auto const made = kestrin::test::runTool("kestrin-mktorrent", {"--piece-size", "65536",
                                                                   (dir / "data" / "file.bin").string(),
                                                                   torrentFile.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    kestrin::test::SeedProcess seed({.torrent = torrentFile, .data = dir / "data", .uploadRate = 512 * 1024});
    ASSERT_TRUE(seed.running()) << seed.error();

    // Taken once the seeder runs, so its start-up does not count towards the time.
    auto const started = std::chrono::steady_clock::now();
    {
        lt::session session(lt::session_params(kestrin::test::loopbackSettings()));
        lt::add_torrent_params p;
        p.ti = std::make_shared<lt::torrent_info>(torrentFile.string());
        p.save_path = (dir / "down").string();
        p.peers.emplace_back(lt::make_address_v4("127.0.0.1"), std::uint16_t(seed.port()));
        lt::torrent_handle h = session.add_torrent(p);
        ASSERT_TRUE(kestrin::test::waitUntil([&] { return h.status({}).state == lt::torrent_status::seeding; }, 120s))
            << "state " << h.status({}).state << "; seeder stderr: " << seed.standardError();
    }
    // Includes setting up and closing the session. That can only lengthen the time, which the
    // lower bound below tolerates.
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 4.0) << "4 MiB came at more than 1 MiB/s from a seeder limited to 512 KiB/s";
    EXPECT_EQ(kestrin::test::readFile(dir / "down" / "file.bin"), bytes);
    EXPECT_EQ(seed.stop(), 0) << seed.standardError();
}

// --reject against plain libtorrent (Debian's python3-libtorrent, which asks
// a rejected block again): the first COUNT requests for blocks of each
// chosen piece are rejected and noted, every rejected block is served after
// its reject, nothing else is rejected, and the file arrives whole.
TEST(SeedTool, RejectsTheFirstRequestsOfAPieceThenServesThem)
{
    ScratchDir dir("tools-seed-reject");
    constexpr int kPieceSize = 65536;  // four blocks
    // 1 MiB in pieces 0 to 15, so the chosen pieces 1 and 9 both exist.
    auto const bytes = kestrin::test::randomBytes(16 * kPieceSize, 10);
    kestrin::test::writeFile(dir / "data" / "file.bin", bytes);
    fs::path const torrentFile = dir / "file.torrent";
    auto const made = kestrin::test::runTool("kestrin-mktorrent", {"--piece-size", std::to_string(kPieceSize),
                                                                   (dir / "data" / "file.bin").string(),
                                                                   torrentFile.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::map<int, int> const asked = {{1, 3}, {9, 1}};  // piece -> rejects
    kestrin::test::SeedProcess seed(
        {.torrent = torrentFile, .data = dir / "data", .rejects = {"1:2", "9", "1"}});  // 1:2 and 1 add up
    ASSERT_TRUE(seed.running()) << seed.error();

    char const* source = std::getenv("KESTRIN_SOURCE_DIR");
    // Must stop the test here: a path cannot be built from a null pointer.
    ASSERT_NE(source, nullptr) << "KESTRIN_SOURCE_DIR is not set";
    kestrin::test::ToolProcess plain;
    ASSERT_TRUE(plain.start("/usr/bin/python3",
                            {(fs::path(source) / "bench/startup/plain_libtorrent.py").string(), "--torrent",
                             torrentFile.string(), "--save", (dir / "down").string(), "--timeout", "60", "--peer",
                             std::to_string(seed.port())}))
        << plain.error();
    // Longer than the 60 passed as --timeout, so the script can give up by itself and report why.
    // If it has not ended by then, the result is empty, which does not equal 0 and fails the
    // check.
    std::optional<int> const code = plain.wait(90s);
    EXPECT_EQ(code, 0) << plain.standardOutput() << plain.standardError();
    // Stopped before its stderr is read, so that the notes cover the whole run.
    EXPECT_EQ(seed.stop(), 0);
    std::string const notes = seed.standardError();
    EXPECT_EQ(kestrin::test::readFile(dir / "down" / "file.bin"), bytes);

    // Each reject and each block served, in the order the seeder saw them.
    std::map<int, int> rejected;
    // Depends on the order of the notes: a serve clears the block, and a later reject puts it back
    // until it is served again.
    std::set<std::pair<int, int>> waiting;  // rejected blocks not served since
    std::set<std::pair<int, int>> served;
    std::istringstream in(notes);
    for (std::string line; std::getline(in, line);) {
        char kind[8] = {};
        int piece = -1, start = -1, length = -1;
        // Lines without a word and three numbers are other output and are skipped. The width 7
        // leaves room for the terminating zero in the 8-byte buffer.
        if (std::sscanf(line.c_str(), "%7s %d %d %d", kind, &piece, &start, &length) != 4) continue;
        if (std::string(kind) == "reject") {
            ++rejected[piece];
            waiting.insert({piece, start});
        } else if (std::string(kind) == "serve") {
            waiting.erase({piece, start});
            served.insert({piece, start});
        }
    }
    // Compares the whole map, so a reject of another piece adds a key and fails, just as a wrong
    // count does.
    EXPECT_EQ(rejected, asked) << notes;
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " rejected blocks were never served after the reject:\n"
                                 << notes;
    // All four blocks, at 0, 16384, 32768 and 49152, must have been served, also those never
    // rejected: piece 9 has a single reject.
    for (auto const& [piece, count] : asked)
        for (int start = 0; start < kPieceSize; start += 16384)
            EXPECT_TRUE(served.count({piece, start}) != 0) << "piece " << piece << " block at " << start << ":\n"
                                                             << notes;
}

TEST(SeedTool, PortInUseFailsAndMissingDataOnlyWarns)
{
    ScratchDir dir("tools-seed-port");
    kestrin::test::writeFile(dir / "data" / "file.bin", kestrin::test::randomBytes(40000, 8));
    fs::create_directories(dir / "empty");
    fs::path const torrentFile = dir / "file.torrent";
    auto const made =
        kestrin::test::runTool("kestrin-mktorrent", {(dir / "data" / "file.bin").string(), torrentFile.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // Seeding from a folder without the files still starts, with a warning.
    kestrin::test::SeedProcess first({.torrent = torrentFile, .data = dir / "empty"});
    ASSERT_TRUE(first.running()) << first.error();
    EXPECT_NE(first.standardError().find("holds 0 of"), std::string::npos) << first.standardError();

    // The second seeder gets the complete data folder, so the port held by the first is the only
    // obstacle. The first must stay up until this run has ended.
    auto const second = kestrin::test::runTool(
        "kestrin-seed", {"--torrent", torrentFile.string(), "--data", (dir / "data").string(), "--port",
                         std::to_string(first.port())},
        30s);
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_NE(second.err.find("cannot listen"), std::string::npos) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(first.stop(), 0);
}

}  // namespace
