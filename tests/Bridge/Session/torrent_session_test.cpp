// The diagnostics' loopback torrent session against a kestrin-seed seeder.
#include "Bridge/KNTorrentSession.h"

#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <filesystem>

#include "support/loopback_swarm.h"
#include "support/seed_process.h"

namespace {

namespace lt = libtorrent;
using namespace std::chrono_literals;
using kestrin::test::ScratchDir;

// Runs a whole download from a seeder process on this machine into a KNTorrentSession, then checks
// what the session answers once closed and when given bytes that do not parse. Seeded prepares the
// data, its torrent and the seeder; the test hands the torrent bytes and the seeder's port to
// addTorrentMetadata and polls snapshotWithError until the torrent is finished. A session without
// a torrent and a session that was shut down refuse with different codes.
struct Seeded {
    explicit Seeded(const ScratchDir& dir)
    {
        // 197385 bytes: three full pieces of 65536 and a short last one of 777.
        content = kestrin::test::randomBytes(3 * 65536 + 777, 21);
        kestrin::test::writeFile(dir / "data" / "clip.mkv", content);
        lt::file_storage fs;
        lt::add_files(fs, (dir / "data" / "clip.mkv").string());
        lt::create_torrent ct(fs, 65536);
        // Hashes the file on disk, so clip.mkv has to be written before this.
        lt::set_piece_hashes(ct, (dir / "data").string());
        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), ct.generate());
        torrent.assign(bytes.begin(), bytes.end());
        kestrin::test::writeFile(dir / "clip.torrent", bytes);
        // Started last, because it is given the paths of the torrent and the data written above.
        seed = std::make_unique<kestrin::test::SeedProcess>(
            kestrin::test::SeedOptions{.torrent = dir / "clip.torrent", .data = dir / "data"});
    }
    std::vector<char> content;
    std::vector<std::uint8_t> torrent;
    std::unique_ptr<kestrin::test::SeedProcess> seed;
};

TEST(KNTorrentSession, DownloadsFromTheLoopbackPeerAndShutsDown)
{
    ScratchDir dir("kn-session");
    Seeded seeded(dir);
    ASSERT_TRUE(seeded.seed->running()) << seeded.seed->error();

    KNError error;
    auto session = KNTorrentSession::loopbackSessionWithError(&error);
    ASSERT_TRUE(session) << error.description;

    KNError none;
    EXPECT_FALSE(session->snapshotWithError(&none));
    EXPECT_EQ(none.code, KNTorrentErrorNoTorrent);
    EXPECT_EQ(none.description, "No torrent has been added");

    const auto saveDir = dir / "download";
    ASSERT_TRUE(session->addTorrentMetadata(seeded.torrent, saveDir.string(),
                                            static_cast<std::uint16_t>(seeded.seed->port()), &error))
        << error.description;

    std::optional<KNTorrentSnapshot> snapshot;
    // The result of the wait is not used: after a timeout the assertions below fail and show the
    // error or how far the snapshot got.
    kestrin::test::waitUntil([&] {
        snapshot = session->snapshotWithError(&error);
        return snapshot && snapshot->isFinished;
    }, 60s);
    ASSERT_TRUE(snapshot) << error.description;
    EXPECT_TRUE(snapshot->isFinished);
    EXPECT_DOUBLE_EQ(snapshot->progress, 1.0);
    // Counts the real 197385 bytes, not four whole pieces, which would be 262144.
    EXPECT_EQ(snapshot->totalDone, static_cast<std::int64_t>(seeded.content.size()));

    session->shutdown();
    // Only now: libtorrent checks pieces from its store buffer before the
    // blocks reach the file, so a finished torrent's file can still lag.
    EXPECT_EQ(kestrin::test::readFile(saveDir / "clip.mkv"), seeded.content);
    session->shutdown(); // nothing left to do
    struct Case {
        const char* operation;
        std::function<bool(KNError*)> call;
    };
    // Both calls worked before the shutdown with the same torrent, so only the closed state can
    // explain the refusal. A snapshot now reports the closed session, not a missing torrent.
    const Case afterShutdown[] = {
        {"snapshot", [&](KNError* e) { return session->snapshotWithError(e).has_value(); }},
        {"add", [&](KNError* e) { return session->addTorrentMetadata(seeded.torrent, saveDir.string(), 1, e); }},
    };
    for (const Case& c : afterShutdown) {
        KNError closed;
        EXPECT_FALSE(c.call(&closed)) << c.operation;
        EXPECT_EQ(closed.code, KNTorrentErrorSessionClosed) << c.operation;
        EXPECT_EQ(closed.description, "Session is shut down") << c.operation;
    }
}

// An info dictionary libtorrent accepts although it keeps none of its files.
std::vector<std::uint8_t> noFiles()
{
    const std::string text = "d4:infod5:filesll6:lengthi3e4:pathl5:c.txteee4:name5:multi12:piece lengthi16384e"
                             "6:pieces20:aaaaaaaaaaaaaaaaaaaaee";
    return {text.begin(), text.end()};
}

TEST(KNTorrentSession, RefusesBytesThatDoNotParse)
{
    ScratchDir dir("kn-session-bad");
    auto session = KNTorrentSession::loopbackSessionWithError(nullptr);
    ASSERT_TRUE(session);
    // In order: no bytes, an empty dictionary, an empty info dictionary, bytes that are not
    // bencoding, and a torrent that keeps no files.
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {},
        {'d', 'e'},
        {'d', '4', ':', 'i', 'n', 'f', 'o', 'd', 'e', 'e'},
        std::vector<std::uint8_t>(100, 0xff),
        noFiles(),
    };
    for (const auto& bytes : inputs) {
        KNError error;
        EXPECT_FALSE(session->addTorrentMetadata(bytes, (dir / "x").string(), 1, &error)) << bytes.size();
        EXPECT_EQ(error.code, KNTorrentErrorInvalidMetadata) << bytes.size();
        // The reason from the native side must come along with the façade's own code.
        EXPECT_NE(error.text(KNTorrentNativeCategoryKey), nullptr) << bytes.size();
        EXPECT_TRUE(error.number(KNTorrentNativeCodeKey)) << bytes.size();
    }
    KNError error;
    // The same session went through every refused add and must still count as having no torrent.
    EXPECT_FALSE(session->snapshotWithError(&error)); // nothing was added
    EXPECT_EQ(error.code, KNTorrentErrorNoTorrent);
    // A refused add must not create the save directory either.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

} // namespace
