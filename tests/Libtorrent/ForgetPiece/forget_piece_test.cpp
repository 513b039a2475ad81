// torrent_handle::forget_piece on real sessions over 127.0.0.1: a seeder, a
// downloader whose disk back end records clear-piece jobs, and (for
// rejected requests) a third peer that fetches from the downloader.
#include "Libtorrent/ForgetPiece/recording_disk_io.h"
#include "support/loopback_swarm.h"

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/session_stats.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

namespace {

namespace lt = libtorrent;
using kestrin::test::DiskProbe;
using kestrin::test::ScratchDir;
using kestrin::test::TorrentMode;
using namespace std::chrono_literals;

lt::piece_index_t pieceAt(int i) { return lt::piece_index_t(i); }

lt::torrent_status::state_t stateOf(lt::torrent_handle const& h) { return h.status({}).state; }

void drainAlerts(lt::session& s)
{
    std::vector<lt::alert*> alerts;
    s.pop_alerts(&alerts);
}

std::vector<lt::peer_info> peersOf(lt::torrent_handle const& h)
{
    std::vector<lt::peer_info> peers;
    h.get_peer_info(peers);
    return peers;
}

std::int64_t fileProgress(lt::torrent_handle const& h)
{
    std::vector<std::int64_t> progress;
    h.file_progress(progress, lt::torrent_handle::piece_granularity);
    return progress.empty() ? -1 : progress[0];
}

// A session-wide gauge (e.g. "ses.num_seeding_torrents"); -1 when the
// statistics did not arrive. Consumes the session's pending alerts.
std::int64_t gauge(lt::session& s, char const* name)
{
    int const index = lt::find_metric_idx(name);
    if (index < 0) return -1;
    std::int64_t value = -1;
    s.post_session_stats();
    kestrin::test::waitForAlert(s, [&](lt::alert* a) {
        auto const* stats = lt::alert_cast<lt::session_stats_alert>(a);
        if (stats == nullptr) return false;
        value = stats->counters()[index];
        return true;
    });
    return value;
}

// A seeder with the test data and downloaders that fetch from it.
class LoopbackSwarm {
public:
    LoopbackSwarm(TorrentMode mode, int pieceSize, std::size_t size)
        : m_data(kestrin::test::randomBytes(size, 0x5eed0000u + static_cast<std::uint32_t>(size)))
    {
        kestrin::test::writeFile(m_dir / "seed" / "movie.bin", m_data);
        ti = kestrin::test::makeTorrent(m_dir / "seed" / "movie.bin", pieceSize, mode);
    }

    ~LoopbackSwarm()
    {
        // Held reads must be issued while the session that owns them runs.
        for (auto& probe : m_probes) {
            probe->releaseReads();
            kestrin::test::waitUntil([&] { return probe->pendingReleases() == 0; }, 10s);
        }
    }

    // Starts the seeder; false when it does not become a seed in time.
    bool startSeeder()
    {
        seeder = std::make_unique<lt::session>(lt::session_params(kestrin::test::loopbackSettings()));
        lt::add_torrent_params p;
        p.ti = ti;
        p.save_path = (m_dir / "seed").string();
        // Started at once and not auto-managed: a seed paused below stays
        // paused (the session's auto-manager resumes those it manages).
        p.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
        seed = seeder->add_torrent(p);
        seederPort = kestrin::test::listenPort(*seeder);
        return seederPort != 0 &&
               kestrin::test::waitUntil([&] { return stateOf(seed) == lt::torrent_status::seeding; });
    }

    // A downloader session whose disk back end reports to probe, fetching
    // from the seeder with the given piece priorities (empty: default).
    lt::torrent_handle addDownloader(std::string const& name, std::shared_ptr<DiskProbe> const& probe,
                                     std::vector<lt::download_priority_t> priorities = {},
                                     lt::torrent_flags_t flags = {})
    {
        lt::session_params params(kestrin::test::loopbackSettings());
        params.disk_io_constructor = kestrin::test::recordingDiskIO(probe);
        m_probes.push_back(probe);
        sessions.push_back(std::make_unique<lt::session>(std::move(params)));
        lt::add_torrent_params p;
        p.ti = ti;
        p.save_path = (m_dir / name).string();
        p.piece_priorities = std::move(priorities);
        // Started at once and never queued by the session's auto-manager.
        p.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
        p.flags |= flags;
        if (seederPort != 0) p.peers.emplace_back(lt::make_address_v4("127.0.0.1"), std::uint16_t(seederPort));
        return sessions.back()->add_torrent(p);
    }

    std::vector<char> expectedPiece(lt::piece_index_t piece) const
    {
        auto const first = m_data.begin() + static_cast<std::ptrdiff_t>(static_cast<int>(piece)) * ti->piece_length();
        return std::vector<char>(first, first + ti->piece_size(piece));
    }

    std::filesystem::path fileOf(std::string const& name) const { return m_dir / name / "movie.bin"; }
    void copySeedData(std::string const& name) const { kestrin::test::writeFile(fileOf(name), m_data); }
    std::int64_t size() const { return static_cast<std::int64_t>(m_data.size()); }

    std::shared_ptr<lt::torrent_info> ti;
    std::unique_ptr<lt::session> seeder;
    lt::torrent_handle seed;
    int seederPort = 0;
    std::vector<std::unique_ptr<lt::session>> sessions;  // last member: destroyed first

private:
    ScratchDir m_dir{"forget-piece"};
    std::vector<char> m_data;
    std::vector<std::shared_ptr<DiskProbe>> m_probes;
};

// The bytes of a piece as read back through libtorrent; empty on failure.
std::vector<char> readPiece(lt::session& s, lt::torrent_handle const& h, lt::piece_index_t piece)
{
    std::vector<char> bytes;
    h.read_piece(piece);
    kestrin::test::waitForAlert(s, [&](lt::alert* a) {
        auto const* r = lt::alert_cast<lt::read_piece_alert>(a);
        if (r == nullptr || r->piece != piece) return false;
        if (!r->error) bytes.assign(r->buffer.get(), r->buffer.get() + r->size);
        return true;
    });
    return bytes;
}

bool pieceFinished(lt::session& s, lt::piece_index_t piece)
{
    return kestrin::test::waitForAlert(s, [&](lt::alert* a) {
        auto const* f = lt::alert_cast<lt::piece_finished_alert>(a);
        return f != nullptr && f->piece_index == piece;
    });
}

constexpr int kPieceSize = 32 * 1024;
constexpr int kPieces = 6;
constexpr std::size_t kSize = (kPieces - 1) * kPieceSize + 12345;  // short last piece

// How the downloader stands when the piece is forgotten.
enum class Standing {
    seeding,   // it downloaded every piece (and dropped its piece picker)
    seedMode,  // it was added in seed mode over a full copy: pieces not yet verified
    finished,  // it has every piece it wants; one other piece is not wanted
};

struct ForgetCase {
    char const* name;
    TorrentMode mode;
    int piece;
    Standing standing;
};

class ForgetPieceTest : public ::testing::TestWithParam<ForgetCase> {};

TEST_P(ForgetPieceTest, ForgetsThenDownloadsTheRightBytesAgain)
{
    ForgetCase const c = GetParam();
    lt::piece_index_t const piece = pieceAt(c.piece);
    lt::piece_index_t const unwanted = pieceAt((c.piece + 1) % kPieces);

    LoopbackSwarm swarm(c.mode, kPieceSize, kSize);
    ASSERT_TRUE(swarm.startSeeder());
    auto probe = std::make_shared<DiskProbe>();
    std::vector<lt::download_priority_t> priorities;
    if (c.standing == Standing::finished) {
        priorities.assign(kPieces, lt::default_priority);
        priorities[static_cast<std::size_t>(static_cast<int>(unwanted))] = lt::dont_download;
    }
    if (c.standing == Standing::seedMode) swarm.copySeedData("down");
    lt::torrent_handle down = swarm.addDownloader(
        "down", probe, priorities, c.standing == Standing::seedMode ? lt::torrent_flags::seed_mode : lt::torrent_flags_t{});
    lt::session& ses = *swarm.sessions.back();
    auto const complete =
        c.standing == Standing::finished ? lt::torrent_status::finished : lt::torrent_status::seeding;
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return stateOf(down) == complete; }))
        << "downloader state " << stateOf(down);
    ASSERT_TRUE(down.have_piece(piece));

    if (c.standing != Standing::finished) {
        // Keep the piece from coming back until the checks below are done:
        // a seed's piece priorities are not kept, so it is wanted at once.
        swarm.seed.pause();
        ASSERT_TRUE(kestrin::test::waitUntil([&] { return peersOf(down).empty(); }));
        EXPECT_EQ(gauge(ses, "ses.num_seeding_torrents"), 1);
    } else {
        down.piece_priority(piece, lt::dont_download);
    }
    drainAlerts(ses);

    down.forget_piece(piece);
    down.forget_piece(piece);  // already forgotten: no second job

    EXPECT_FALSE(down.have_piece(piece));
    for (int i = 0; i < kPieces; ++i) {
        if (pieceAt(i) == piece || (c.standing == Standing::finished && pieceAt(i) == unwanted)) continue;
        EXPECT_TRUE(down.have_piece(pieceAt(i))) << "piece " << i;
    }
    // Not checking: leaving seed mode must not recheck the files. A torrent
    // that does not want the piece it forgot is still finished.
    EXPECT_EQ(stateOf(down), c.standing == Standing::finished ? lt::torrent_status::finished
                                                               : lt::torrent_status::downloading);
    EXPECT_EQ(probe->clearedPieces(), std::vector<lt::piece_index_t>{piece});
    std::int64_t missing = swarm.ti->piece_size(piece);
    if (c.standing == Standing::finished) missing += swarm.ti->piece_size(unwanted);
    EXPECT_EQ(fileProgress(down), swarm.size() - missing);
    if (c.standing != Standing::finished) {
        EXPECT_EQ(gauge(ses, "ses.num_seeding_torrents"), 0);
        EXPECT_EQ(gauge(ses, "ses.num_downloading_torrents"), 1);
    }

    if (c.standing != Standing::finished) {
        swarm.seed.resume();
    } else {
        // Drop the old bytes so that only a real download restores them.
        std::fstream f(swarm.fileOf("down"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(static_cast<int>(piece)) * kPieceSize);
        std::vector<char> zeros(static_cast<std::size_t>(swarm.ti->piece_size(piece)), 0);
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        ASSERT_TRUE(f.good());
        f.close();
        down.piece_priority(piece, lt::top_priority);
    }

    ASSERT_TRUE(pieceFinished(ses, piece));
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return stateOf(down) == complete; }))
        << "downloader state " << stateOf(down);
    EXPECT_TRUE(down.have_piece(piece));
    EXPECT_EQ(readPiece(ses, down, piece), swarm.expectedPiece(piece));
    if (c.standing == Standing::finished) {
        EXPECT_FALSE(down.have_piece(unwanted));
        auto const file = kestrin::test::readFile(swarm.fileOf("down"));
        auto const expected = swarm.expectedPiece(piece);
        auto const offset = static_cast<std::size_t>(static_cast<int>(piece)) * kPieceSize;
        ASSERT_GE(file.size(), offset + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
    EXPECT_EQ(fileProgress(down), c.standing == Standing::finished
                                      ? swarm.size() - swarm.ti->piece_size(unwanted)
                                      : swarm.size());
    EXPECT_EQ(probe->clearedPieces(), std::vector<lt::piece_index_t>{piece});
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ForgetPieceTest,
    ::testing::Values(ForgetCase{"SeedV1LastPiece", TorrentMode::v1, kPieces - 1, Standing::seeding},
                      ForgetCase{"SeedHybridMiddlePiece", TorrentMode::hybrid, 2, Standing::seeding},
                      ForgetCase{"SeedV2FirstPiece", TorrentMode::v2, 0, Standing::seeding},
                      ForgetCase{"SeedModeHybridMiddlePiece", TorrentMode::hybrid, 4, Standing::seedMode},
                      ForgetCase{"FinishedHybridLastPiece", TorrentMode::hybrid, kPieces - 1, Standing::finished},
                      ForgetCase{"FinishedV1FirstPiece", TorrentMode::v1, 0, Standing::finished},
                      ForgetCase{"FinishedV2MiddlePiece", TorrentMode::v2, 3, Standing::finished}),
    [](auto const& info) { return std::string(info.param.name); });

// Cases where forgetting must change nothing: no metadata, a piece not
// had, an index out of range.
struct NoOpCase {
    char const* name;
    enum { noMetadata, notDownloaded, complete } setup;
    int piece;
};

class ForgetPieceNoOpTest : public ::testing::TestWithParam<NoOpCase> {};

TEST_P(ForgetPieceNoOpTest, ChangesNothing)
{
    NoOpCase const c = GetParam();
    LoopbackSwarm swarm(TorrentMode::hybrid, kPieceSize, kSize);
    auto probe = std::make_shared<DiskProbe>();
    lt::session_params params(kestrin::test::loopbackSettings());
    params.disk_io_constructor = kestrin::test::recordingDiskIO(probe);
    lt::session ses(std::move(params));

    lt::add_torrent_params p;
    switch (c.setup) {
    case NoOpCase::noMetadata:
        p.info_hashes = swarm.ti->info_hashes();
        p.save_path = swarm.fileOf("none").parent_path().string();
        break;
    case NoOpCase::notDownloaded:
        p.ti = swarm.ti;
        p.save_path = swarm.fileOf("none").parent_path().string();
        p.piece_priorities.assign(kPieces, lt::dont_download);
        break;
    case NoOpCase::complete:
        p.ti = swarm.ti;
        p.save_path = swarm.fileOf("seed").parent_path().string();
        break;
    }
    lt::torrent_handle h = ses.add_torrent(p);
    auto const settled = [&] {
        auto const st = h.status({});
        switch (c.setup) {
        case NoOpCase::noMetadata: return st.state == lt::torrent_status::downloading_metadata;
        case NoOpCase::notDownloaded: return st.state == lt::torrent_status::finished;
        case NoOpCase::complete: return st.state == lt::torrent_status::seeding;
        }
        return false;
    };
    ASSERT_TRUE(kestrin::test::waitUntil(settled)) << "state " << stateOf(h);
    auto const before = stateOf(h);

    h.forget_piece(pieceAt(c.piece));
    // A synchronous call runs after the forget on the network thread.
    bool const hadAfter = h.have_piece(pieceAt(c.piece));

    EXPECT_EQ(hadAfter, false);
    EXPECT_EQ(stateOf(h), before);
    EXPECT_TRUE(probe->clearedPieces().empty());
    if (c.setup == NoOpCase::complete) {
        for (int i = 0; i < kPieces; ++i) EXPECT_TRUE(h.have_piece(pieceAt(i))) << "piece " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ForgetPieceNoOpTest,
                         ::testing::Values(NoOpCase{"NoMetadata", NoOpCase::noMetadata, 0},
                                           NoOpCase{"PieceNotDownloaded", NoOpCase::notDownloaded, 1},
                                           NoOpCase{"NegativeIndex", NoOpCase::complete, -1},
                                           NoOpCase{"IndexPastTheEnd", NoOpCase::complete, kPieces}),
                         [](auto const& info) { return std::string(info.param.name); });

// Counts reject messages a peer receives, per piece.
class RejectLog {
public:
    void note(lt::piece_index_t piece)
    {
        std::lock_guard lock(m_mutex);
        m_rejected.push_back(piece);
    }
    int count(lt::piece_index_t piece) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::count(m_rejected.begin(), m_rejected.end(), piece));
    }
    int total() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_rejected.size());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<lt::piece_index_t> m_rejected;  // guarded by m_mutex
};

struct RejectPeerPlugin final : lt::peer_plugin {
    explicit RejectPeerPlugin(std::shared_ptr<RejectLog> log) : log(std::move(log)) {}
    bool on_reject(lt::peer_request const& r) override
    {
        log->note(r.piece);
        return false;
    }
    std::shared_ptr<RejectLog> log;
};

struct RejectTorrentPlugin final : lt::torrent_plugin {
    explicit RejectTorrentPlugin(std::shared_ptr<RejectLog> log) : log(std::move(log)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const&) override
    {
        return std::make_shared<RejectPeerPlugin>(log);
    }
    std::shared_ptr<RejectLog> log;
};

int uploadQueue(lt::torrent_handle const& h)
{
    int queued = 0;
    for (auto const& peer : peersOf(h)) queued += peer.upload_queue_length;
    return queued;
}

TEST(ForgetPieceRequests, QueuedRequestsForThePieceAreRejected)
{
    constexpr int pieceSize = 64 * 1024;  // four blocks: several requests per piece
    constexpr int pieces = 4;
    lt::piece_index_t const piece = pieceAt(1);

    LoopbackSwarm swarm(TorrentMode::hybrid, pieceSize, pieces * pieceSize);
    ASSERT_TRUE(swarm.startSeeder());
    auto probe = std::make_shared<DiskProbe>();
    lt::torrent_handle down = swarm.addDownloader("down", probe);
    lt::session& ses = *swarm.sessions.back();
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return stateOf(down) == lt::torrent_status::seeding; }));

    // Only the downloader may serve the third peer.
    swarm.seed.pause();
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return peersOf(down).empty(); }));
    int const downPort = kestrin::test::listenPort(ses);
    ASSERT_NE(downPort, 0);

    // The downloader issues one block read at a time and the read is held,
    // so the third peer's other requests stay queued.
    lt::settings_pack tight;
    tight.set_int(lt::settings_pack::send_buffer_low_watermark, 1);
    tight.set_int(lt::settings_pack::send_buffer_watermark, 1);
    ses.apply_settings(tight);
    probe->holdReads(true);

    auto log = std::make_shared<RejectLog>();
    auto leecherSession = std::make_unique<lt::session>(lt::session_params(kestrin::test::loopbackSettings()));
    lt::add_torrent_params p;
    p.ti = swarm.ti;
    p.save_path = swarm.fileOf("leech").parent_path().string();
    p.piece_priorities.assign(pieces, lt::dont_download);
    p.piece_priorities[static_cast<std::size_t>(static_cast<int>(piece))] = lt::top_priority;
    p.peers.emplace_back(lt::make_address_v4("127.0.0.1"), std::uint16_t(downPort));
    p.extensions.push_back([log](lt::torrent_handle const&, lt::client_data_t) {
        return std::make_shared<RejectTorrentPlugin>(log);
    });
    lt::torrent_handle const leech = leecherSession->add_torrent(p);

    ASSERT_TRUE(kestrin::test::waitUntil([&] { return probe->heldReads() >= 1 && uploadQueue(down) >= 1; }))
        << "held reads " << probe->heldReads() << ", queued requests " << uploadQueue(down);
    EXPECT_EQ(log->total(), 0);

    down.forget_piece(piece);

    EXPECT_TRUE(kestrin::test::waitUntil([&] { return log->count(piece) >= 1; }));
    EXPECT_TRUE(kestrin::test::waitUntil([&] { return uploadQueue(down) == 0; }));
    // The rejects came from the queue: the read in flight is still held.
    EXPECT_GE(probe->heldReads(), 1);
    EXPECT_EQ(log->total(), log->count(piece));
    EXPECT_EQ(probe->clearedPieces(), std::vector<lt::piece_index_t>{piece});
    EXPECT_FALSE(down.have_piece(piece));
    // The third peer was told (DONT_HAVE) that the only piece it wanted of
    // the downloader is gone: it is no longer interested in it.
    EXPECT_TRUE(kestrin::test::waitUntil([&] {
        auto const peers = peersOf(leech);
        return peers.size() == 1 && !(peers[0].flags & lt::peer_info::interesting);
    })) << "the third peer is still interested in a peer that has nothing it wants";

    // The third peer's session goes first; the swarm releases held reads.
    leecherSession.reset();
}

}  // namespace
