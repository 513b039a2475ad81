// The metadata resolver against a real seeder session on 127.0.0.1.
#include "Streaming/metadata_resolver.h"

#include <gtest/gtest.h>

#include <libtorrent/magnet_uri.hpp>

#include "support/loopback_swarm.h"

namespace kestrin {
namespace {

namespace lt = libtorrent;
using namespace std::chrono_literals;
using test::ScratchDir;

// A seeder session holding one small torrent, listening on 127.0.0.1.
class Seeder {
public:
    // The content is written before the torrent is made from it, and save_path is that same
    // directory, so the session finds the data already on disk and can seed without downloading.
    // Its length is 5 * 32768 + 1000 = 164840 bytes, which 32768 does not divide evenly.
    Seeder(const ScratchDir& dir, test::TorrentMode mode) {
        const auto content = dir / "clip.mkv";
        test::writeFile(content, test::randomBytes(5 * 32768 + 1000, 7));
        info = test::makeTorrent(content, 32768, mode);
        session = std::make_unique<lt::session>(test::loopbackSettings());
        lt::add_torrent_params params;
        params.ti = info;
        params.save_path = dir.path().string();
        handle = session->add_torrent(params);
        port = test::listenPort(*session);
        // Adding a torrent does not make it a seed at once, so the constructor waits for the
        // session to report that the data is complete.
        test::waitUntil([&] { return handle.status().is_seeding; }, 30s);
    }
    std::shared_ptr<lt::torrent_info> info;
    std::unique_ptr<lt::session> session;
    // The handle refers to a torrent that lives inside the session, so the session has to outlast
    // any use of it.
    lt::torrent_handle handle;
    int port = 0;
};

// Returns the last status polled. Only hasTorrent satisfies the wait, so callers assert it
// themselves and print the error that came with it.
MetadataResolver::Status pollUntilTorrent(MetadataResolver& resolver) {
    MetadataResolver::Status status;
    test::waitUntil([&] {
        status = resolver.poll();
        return status.hasTorrent;
    }, 60s);
    return status;
}

// Hands the resolver the seeder's port directly, so no tracker has to work for the two to meet.
SwarmNetwork loopbackTo(int port) {
    SwarmNetwork network;
    network.loopbackOnly = true;
    network.peerPorts = {port};
    return network;
}

class MetadataResolverSwarm : public ::testing::TestWithParam<test::TorrentMode> {};

TEST_P(MetadataResolverSwarm, ResolvesMagnetToTheSeedersTorrent) {
    ScratchDir dir("resolver");
    Seeder seeder(dir, GetParam());
    // A seeder with no port could never be reached, and the test would fail only after the long
    // poll below.
    ASSERT_GT(seeder.port, 0);

    const std::string magnet = lt::make_magnet_uri(*seeder.info) + "&tr=http%3A%2F%2F127.0.0.1%3A1%2Fannounce";
    MetadataResolver resolver(loopbackTo(seeder.port));
    std::string error;
    ASSERT_TRUE(resolver.start(magnet, error)) << error;

    const MetadataResolver::Status status = pollUntilTorrent(resolver);
    ASSERT_TRUE(status.hasTorrent) << status.error;
    EXPECT_GE(status.peers, 1);

    lt::error_code ec;
    // Parsing with from_span shows that the bytes form a complete torrent file, not just the info
    // section.
    lt::torrent_info resolved(status.torrent, ec, lt::from_span);
    ASSERT_FALSE(ec) << ec.message();
    // The comparison covers the v1 and v2 hashes together, so a hybrid torrent must match in both.
    EXPECT_EQ(resolved.info_hashes(), seeder.info->info_hashes());
    ASSERT_EQ(resolved.trackers().size(), 1u);
    EXPECT_EQ(resolved.trackers()[0].url, "http://127.0.0.1:1/announce");

    // Once known, the bytes never change.
    EXPECT_EQ(resolver.poll().torrent, status.torrent);

    resolver.stop();
    // Stopping hides the result too: hasTorrent turns false although the torrent was known a
    // moment ago.
    const MetadataResolver::Status stopped = resolver.poll();
    EXPECT_EQ(stopped.error, "the resolver was stopped");
    EXPECT_FALSE(stopped.hasTorrent);
    EXPECT_EQ(stopped.peers, 0);
    resolver.stop();  // harmless
}

// The mode name becomes part of the test name, so it has to be unique and made of characters gtest
// accepts.
INSTANTIATE_TEST_SUITE_P(Modes, MetadataResolverSwarm,
                         ::testing::Values(test::TorrentMode::v1, test::TorrentMode::v2, test::TorrentMode::hybrid),
                         [](const auto& info) { return std::string(test::modeName(info.param)); });

TEST(MetadataResolver, WithoutTrackersTheTorrentNamesNone) {
    ScratchDir dir("resolver");
    Seeder seeder(dir, test::TorrentMode::v1);
    MetadataResolver resolver(loopbackTo(seeder.port));
    std::string error;
    ASSERT_TRUE(resolver.start(lt::make_magnet_uri(*seeder.info), error)) << error;
    const MetadataResolver::Status status = pollUntilTorrent(resolver);
    ASSERT_TRUE(status.hasTorrent) << status.error;
    lt::error_code ec;
    lt::torrent_info resolved(status.torrent, ec, lt::from_span);
    ASSERT_FALSE(ec);
    EXPECT_TRUE(resolved.trackers().empty());
}

TEST(MetadataResolver, BeforeAnyPeerThePollIsEmpty) {
    MetadataResolver resolver(SwarmNetwork{});
    std::string error;
    // The hash has the 40 hex digits of a v1 link, so start accepts it even though no peer is
    // configured.
    ASSERT_TRUE(resolver.start("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", error)) << error;
    const MetadataResolver::Status status = resolver.poll();
    EXPECT_EQ(status.peers, 0);
    EXPECT_FALSE(status.hasTorrent);
    EXPECT_TRUE(status.error.empty());
}

TEST(MetadataResolver, RefusedLinksLeaveItStopped) {
    struct Case {
        const char* magnet;
        const char* errorPrefix;
    };
    const Case cases[] = {
        {"not a magnet", "invalid magnet link: "},
        {"magnet:?dn=nothing", "invalid magnet link: "},
        {"magnet:?xt=urn:btih:zz", "invalid magnet link: "},
    };
    for (const Case& c : cases) {
        MetadataResolver resolver(SwarmNetwork{});
        // Starting from a stale text proves that a refused start overwrites the error.
        std::string error = "old";
        EXPECT_FALSE(resolver.start(c.magnet, error)) << c.magnet;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the message begins with the prefix.
        EXPECT_EQ(error.rfind(c.errorPrefix, 0), 0u) << c.magnet << ": " << error;
        EXPECT_EQ(resolver.poll().error, "the resolver was stopped") << c.magnet;
    }
}

}  // namespace
}  // namespace kestrin
