// Start failures, upload settings, recovery, snapshots and resident pins of
// the torrent streamer against a loopback seeder.
#include "streamer_fixture.h"

#include <fstream>
#include <thread>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

namespace kestrin {
namespace {

using namespace test;

// Drives the streamer's public calls on a real libtorrent session and compares the answers with
// exact values. A test builds a scratch directory, then a swarm in it, then a streamer set up by
// optionsFor, whose session directory lies in the same scratch directory. Tests that read data
// assert that the seeder runs before they start reading; those that only look at settings or
// selection pass false and need no seeder. Bytes returned by reads are compared with the swarm's
// own content. The Seeded fixture shares one setup among the tests on recovery, snapshots and
// pins, and several of those also check what the calls answer after stop.
std::vector<SwarmFile> movie(std::int64_t size) { return {{"movie.mkv", size}}; }

TEST(StreamerStart, FailsWithAMessageAndLeavesForeignDataAlone) {
    ScratchDir dir("streamer-start");
    Swarm swarm(dir, movie(2 * kMiB), 256 * 1024, /*seeded=*/false);

    // A directory that is not a session directory: it holds someone's file.
    const std::filesystem::path foreign = dir / "foreign";
    writeFile(foreign / "keep.txt", {'k'});

    // One option is changed per case on top of otherwise valid settings, so a refusal can only
    // come from that change.
    struct Case {
        const char* name;
        std::function<void(StreamerOptions&)> change;
        const char* messagePrefix;
    };
    // The first case is broken bencoding: d opens a dictionary, but x cannot begin its string key.
    const Case cases[] = {
        {"garbage torrent bytes",
         [](StreamerOptions& o) { o.torrentData = {'d', 'x', 'e'}; }, "invalid torrent: "},
        {"no bytes and a missing torrent file",
         [&](StreamerOptions& o) {
             // The inline bytes are emptied so that start has only the path to load the torrent
             // from.
             o.torrentData.clear();
             o.torrentPath = (dir / "missing.torrent").string();
         },
         "invalid torrent: "},
        {"file index beyond the torrent", [](StreamerOptions& o) { o.fileIndex = 7; },
         "no playable file at the selected index"},
        {"missing verification file",
         [&](StreamerOptions& o) { o.verifyFile = (dir / "missing.mkv").string(); },
         "cannot open the verification file"},
        {"directory with foreign entries", [&](StreamerOptions& o) { o.saveDir = foreign.string(); },
         "cannot open the session directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
        c.change(options);
        TorrentStreamer streamer(options);
        // Preset to text that matches no expected prefix, so a start that fails without writing
        // its message is caught.
        std::string error = "previous text";
        EXPECT_FALSE(streamer.start(error));
        // Searching backwards from position 0 can match only at the very beginning, so this is a
        // prefix test that leaves the rest of the message free.
        EXPECT_EQ(error.rfind(c.messagePrefix, 0), 0u) << error;
    }
    // The refused directory must keep its content, both after the failed start and after the
    // streamer's destruction.
    EXPECT_TRUE(std::filesystem::exists(foreign / "keep.txt"));
}

TEST(StreamerStart, ASessionDirectoryInUseIsRefusedAndNotRemoved) {
    ScratchDir dir("streamer-start");
    Swarm swarm(dir, movie(4 * kMiB), 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    auto first = startStreamer(optionsFor(swarm, dir, 64 * kMiB));
    ASSERT_TRUE(first);
    // With 256 KiB pieces these 1000 bytes lie in piece 0, which makes that piece resident for the
    // check after the second streamer has gone.
    ASSERT_TRUE(readNow(*first, 0, 1000).ok);
    {
        TorrentStreamer second(optionsFor(swarm, dir, 64 * kMiB));
        std::string error;
        EXPECT_FALSE(second.start(error));
        EXPECT_EQ(error, "the session directory is in use by another session");
        // Stopping after a refused start must report no cleanup error and must leave alone the
        // directory, which belongs to the first streamer.
        second.stop();
        EXPECT_EQ(second.cleanupError(), 0);
    }
    // The first streamer's directory and pieces survived the second one.
    EXPECT_TRUE(std::filesystem::exists(dir / "session"));
    EXPECT_TRUE(first->isResident(0));
    // Offset 300 KiB is in piece 1, past the piece read at the beginning, so this shows that the
    // first session still serves reads and not just that its directory exists.
    const ReadResult again = readNow(*first, 300 * 1024, 4096);
    EXPECT_TRUE(sameBytes(again, swarm.content("movie.mkv"), 300 * 1024)) << again.message;
}

// -1 picks the piece map's first playable file: the lowest index that is
// not a padding file, whatever its extension.
TEST(StreamerStart, FileIndexSelectsTheStreamedFile) {
    ScratchDir dir("streamer-start");
    Swarm swarm(dir, {{"0-readme.txt", 5000}, {"movie.mkv", 3 * kMiB}, {"trailer.mp4", kMiB}}, 256 * 1024, false);
    const std::pair<std::int32_t, std::int64_t> cases[] = {{-1, 5000}, {0, 5000}, {1, 3 * kMiB}, {2, kMiB}};
    for (const auto& [index, size] : cases) {
        SCOPED_TRACE(index);
        StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
        options.fileIndex = index;
        // The streamer lives for one pass only. The next pass uses the same session directory,
        // which would be refused while this one still held it.
        auto streamer = startStreamer(options);
        ASSERT_TRUE(streamer);
        EXPECT_EQ(streamer->fileSize(), size);
        std::vector<std::int32_t> expected(3, 0);
        // Only the streamed file may have a nonzero priority. Index -1 is clamped to 0 and expects
        // {4, 0, 0}, the same as index 0, while index 2 expects {0, 0, 4}.
        expected[static_cast<std::size_t>(std::max(0, index))] = 4;
        EXPECT_EQ(streamer->filePriorities(), expected);
    }
}

TEST(StreamerUpload, PauseResumeAndLimitsReadBack) {
    ScratchDir dir("streamer-upload");
    Swarm swarm(dir, movie(kMiB), 256 * 1024, false);
    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    options.uploadRateLimit = 5000;

    TorrentStreamer streamer(options);
    streamer.setUpload(100, true);  // before start: no session, nothing changes
    // Without a session both getters answer -1, which stays distinct from 0, the value for an
    // unlimited rate or for no unchoke slots.
    EXPECT_EQ(streamer.uploadRateLimit(), -1);
    EXPECT_EQ(streamer.unchokeSlots(), -1);
    std::string error;
    ASSERT_TRUE(streamer.start(error)) << error;
    EXPECT_EQ(streamer.uploadRateLimit(), 5000);
    // The running slot count is taken from the session instead of being fixed here; the resume
    // steps below must bring back exactly this number.
    const std::int32_t slots = streamer.unchokeSlots();
    EXPECT_GT(slots, 0);

    // The first two fields are passed to setUpload, the last two are what the getters must then
    // report.
    struct Step {
        std::int32_t limit;
        bool paused;
        std::int32_t rate, unchoke;
    };
    // The steps run on one streamer and depend on their order. Two pauses in a row come before the
    // resume: if the second pause saved the current count of 0, the third step would read 0 slots
    // instead of the original number.
    const Step steps[] = {
        {0, true, 0, 0},          // paused, unlimited
        {1000, true, 1000, 0},    // paused with a limit
        {2000, false, 2000, slots},  // resumed: the saved slot count comes back
        {-5, false, 0, slots},    // negative limits mean unlimited
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.limit) + (s.paused ? " paused" : " running"));
        streamer.setUpload(s.limit, s.paused);
        EXPECT_EQ(streamer.uploadRateLimit(), s.rate);
        EXPECT_EQ(streamer.unchokeSlots(), s.unchoke);
    }
    streamer.stop();
    // After stop the call must be harmless and the getters must answer as they did before start.
    streamer.setUpload(100, true);
    EXPECT_EQ(streamer.uploadRateLimit(), -1);
    EXPECT_EQ(streamer.unchokeSlots(), -1);
}

TEST(StreamerUpload, ANegativeInitialLimitIsUnlimited) {
    ScratchDir dir("streamer-upload");
    Swarm swarm(dir, movie(kMiB), 256 * 1024, false);
    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    options.uploadRateLimit = -7;
    auto streamer = startStreamer(options);
    ASSERT_TRUE(streamer);
    // The initial limit is normalized like one given to setUpload: -7 reads back as 0, not as -7
    // and not as the -1 that stands for no session.
    EXPECT_EQ(streamer->uploadRateLimit(), 0);
}

// A leecher that downloads from the streamer is choked soon after a pause
// and finishes after the resume.
TEST(StreamerUpload, PausingChokesAnUnchokedLeecherAndResumingLetsItFinish) {
    ScratchDir dir("streamer-upload");
    Swarm swarm(dir, movie(8 * kMiB), 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();

    lt::settings_pack slow = loopbackSettings();
    // At 128 KiB per second the 8 MiB file takes about 64 seconds, so the leecher is still
    // downloading when the pause comes.
    slow.set_int(lt::settings_pack::download_rate_limit, 128 * 1024);
    lt::session leecher{lt::session_params(slow)};
    const int leecherPort = listenPort(leecher);
    ASSERT_NE(leecherPort, 0);

    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    // The streamer is told the leecher's port, so the connection between them does not depend on
    // any discovery.
    options.network.peerPorts.push_back(leecherPort);
    auto streamer = startStreamer(options);
    ASSERT_TRUE(streamer);
    for (std::int64_t offset = 0; offset < 8 * kMiB; offset += 4 * kMiB)
        ASSERT_TRUE(readNow(*streamer, offset, 4 * kMiB).ok);
    // The streamer holds the whole file now. The seeder goes, so the streamer
    // is the leecher's only source: with peer exchange the seeder learns the
    // leecher from the streamer and connects to it (one slow run took 512 KiB
    // from it), and the leecher could learn the seeder the same way.
    swarm.seeder->stop();

    lt::add_torrent_params add;
    add.ti = std::make_shared<lt::torrent_info>(*swarm.info);
    add.save_path = (dir / "leech").string();
    add.flags |= lt::torrent_flags::disable_pex;
    // The torrent is added only after the streamer holds the file and the seeder has stopped, so
    // the leecher cannot have fetched anything from the seeder beforehand.
    lt::torrent_handle leech = leecher.add_torrent(std::move(add));
    // Looks at the choke from the leecher's side: remote_choked means that the peer is choking us.
    // The check for an empty list is needed because all_of is true for no elements, and a lost
    // connection would then pass as a choke.
    const auto chokedByStreamer = [&] {
        std::vector<lt::peer_info> peers;
        leech.get_peer_info(peers);
        return !peers.empty() && std::all_of(peers.begin(), peers.end(), [](const lt::peer_info& p) {
            return bool(p.flags & lt::peer_info::remote_choked);
        });
    };
    // Received payload proves that the streamer had unchoked the leecher. Without this wait, the
    // choke seen later could be the state in which a connection begins.
    ASSERT_TRUE(waitUntil([&] { return leech.status().total_payload_download > 0; }, 30s))
        << "the leecher never got data from the streamer";
    ASSERT_FALSE(chokedByStreamer());

    streamer->setUpload(0, true);
    // A generous bound: the gate chokes once per engine tick, which a
    // sanitizer build stretches to seconds.
    EXPECT_TRUE(waitUntil(chokedByStreamer, 30s)) << "the paused streamer kept the leecher unchoked";
    EXPECT_EQ(streamer->unchokeSlots(), 0);

    // A pack changes only the settings placed in it, so the loopback configuration stays. A
    // download limit of 0 is unlimited and lets the remainder finish within the wait.
    lt::settings_pack fast;
    fast.set_int(lt::settings_pack::download_rate_limit, 0);
    leecher.apply_settings(fast);
    streamer->setUpload(0, false);
    EXPECT_TRUE(waitUntil([&] { return leech.status().is_seeding; }, 60s)) << "the leecher did not finish after resume";
    // The streamer was the leecher's only source; the per-peer figures tell
    // where the rest came from if that ever changes.
    const bool uploadedAll =
        waitUntil([&] { return streamer->status().payloadUploaded >= 8 * kMiB - 256 * 1024; }, 10s);
    std::vector<lt::peer_info> peers;
    leech.get_peer_info(peers);
    std::string sources;
    for (const lt::peer_info& p : peers) {
        sources += p.ip.address().to_string() + ":" + std::to_string(p.ip.port()) + " sent " +
                   std::to_string(p.total_download) + " bytes; ";
    }
    // The bound leaves room for one 256 KiB piece: at least 7.75 MiB of the 8 MiB must be counted
    // as uploaded by the streamer.
    EXPECT_TRUE(uploadedAll) << "the streamer uploaded " << streamer->status().payloadUploaded
                             << " bytes; the leecher downloaded " << leech.status().total_payload_download
                             << " bytes from: " << sources;
}

// A verification copy that differs in one byte: the read still succeeds,
// the mismatch is counted once and printed once.
TEST(StreamerVerify, AMismatchIsCountedAndPrintedButDoesNotFailTheRead) {
    ScratchDir dir("streamer-verify");
    Swarm swarm(dir, movie(2 * kMiB), 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    std::vector<char> copy = swarm.content("movie.mkv");
    // Piece 1 covers bytes 262144 to 524287, so the changed byte is in it. An exclusive or with a
    // nonzero value is certain to change the byte, whatever it was.
    copy[300000] = static_cast<char>(copy[300000] ^ 0x5a);
    writeFile(dir / "copy.mkv", copy);
    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    options.verifyFile = (dir / "copy.mkv").string();
    auto streamer = startStreamer(options);
    ASSERT_TRUE(streamer);

    ::testing::internal::CaptureStderr();
    // Ends before byte 200000 and so never meets the changed byte; it shows that matching data
    // adds nothing to the mismatch counters.
    const ReadResult clean = readNow(*streamer, 0, 200000);
    const ReadResult differing = readNow(*streamer, 290000, 20000);  // inside piece 1
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sameBytes(clean, swarm.content("movie.mkv"), 0)) << clean.message;
    // The caller gets the torrent's bytes, not those of the verification copy.
    EXPECT_TRUE(sameBytes(differing, swarm.content("movie.mkv"), 290000)) << differing.message;
    EXPECT_EQ(streamer->counters().wrongBytes.load(), 1);
    EXPECT_EQ(streamer->failures(), 1);
    // Both reads count in full, 200000 + 20000, so the range with the mismatch is counted as
    // compared too.
    EXPECT_EQ(streamer->counters().bytesVerifiedAgainstSource.load(), 220000);
    // The line gives the start and length of the compared range, not the place of the differing
    // byte, which is 300000.
    EXPECT_NE(printed.find("[T] BYTE MISMATCH piece 1 offset 290000 length 20000\n"), std::string::npos) << printed;
}

// Eight pieces of 1 MiB with a budget of 512 MiB, so the whole file fits in the cache. The members
// depend on each other in declaration order and are destroyed in reverse, the streamer before the
// swarm and the directory. The tests check the seeder and the streamer pointer themselves before
// using them.
struct Seeded : ::testing::Test {
    ScratchDir dir{"streamer-control"};
    Swarm swarm{dir, movie(8 * kMiB), static_cast<int>(kMiB)};
    std::unique_ptr<TorrentStreamer> streamer = startStreamer(optionsFor(swarm, dir, 512 * kMiB));

    // Two reads of 4 MiB, the last one ending exactly at the end of the file. A failed ASSERT
    // returns from this helper only; the calling test is marked as failed but goes on.
    void readWholeFile() {
        for (std::int64_t offset = 0; offset < 8 * kMiB; offset += 4 * kMiB) {
            const ReadResult r = readNow(*streamer, offset, 4 * kMiB);
            ASSERT_TRUE(sameBytes(r, swarm.content("movie.mkv"), offset)) << r.message;
        }
    }
};

TEST_F(Seeded, EveryRecoveryLevelCountsAndTheSwarmComesBack) {
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    ASSERT_TRUE(streamer);
    ASSERT_TRUE(readNow(*streamer, 0, 1000).ok);
    // The last two values are outside the named levels; they must be counted like the others and
    // leave the session working.
    const RecoveryLevel levels[] = {RecoveryLevel::refreshDemand, RecoveryLevel::reconnect,
                                    RecoveryLevel::dropConnections, static_cast<RecoveryLevel>(7),
                                    static_cast<RecoveryLevel>(-3)};
    std::uint64_t expected = 0;
    for (RecoveryLevel level : levels) {
        SCOPED_TRACE(static_cast<int>(level));
        streamer->recover(level);
        EXPECT_EQ(streamer->recoveriesRun(), ++expected);
    }
    // After the peer list was dropped the seeder is dialled again: reads go on.
    const ReadResult later = readNow(*streamer, 6 * kMiB, 1000);
    EXPECT_TRUE(sameBytes(later, swarm.content("movie.mkv"), 6 * kMiB)) << later.message;

    streamer->stop();
    streamer->recover(RecoveryLevel::dropConnections);
    // A recovery requested after stop is ignored, so the count stays at its last value and is
    // still readable.
    EXPECT_EQ(streamer->recoveriesRun(), expected);
}

TEST_F(Seeded, DownloadMapResidencyAndAheadBytesFollowTheCache) {
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    ASSERT_TRUE(streamer);
    const DownloadMap before = streamer->downloadMap();
    EXPECT_EQ(before.totalBytes, 8 * kMiB);
    EXPECT_EQ(before.readerOffset, 0);
    EXPECT_FALSE(streamer->isResident(0));
    EXPECT_EQ(streamer->status().aheadBytes, 0);

    readWholeFile();
    const DownloadMap after = streamer->downloadMap();
    EXPECT_EQ(after.totalBytes, 8 * kMiB);
    EXPECT_EQ(after.readerOffset, 8 * kMiB);  // end of the last read
    // Eight adjacent cached pieces must be merged into a single run that spans the file.
    ASSERT_EQ(after.runs.size(), 1u);
    EXPECT_EQ(after.runs[0], (MapRun{0, 8 * kMiB, MapRun::kCached}));

    // Probes both sides of each end: -1 and 8 MiB are outside the file, 0 and 8 MiB - 1 are its
    // first and last bytes. 3 MiB + 7 shows that an offset inside a piece is mapped to that piece.
    const std::pair<std::int64_t, bool> residency[] = {
        {-1, false}, {0, true}, {3 * kMiB + 7, true}, {8 * kMiB - 1, true}, {8 * kMiB, false}};
    for (const auto& [offset, resident] : residency) EXPECT_EQ(streamer->isResident(offset), resident) << offset;

    // Moves the reader back to 5 MiB + 10, which leaves 8 MiB - 5 MiB - 10 = 3145718 cached bytes
    // ahead of it.
    ASSERT_TRUE(readNow(*streamer, 5 * kMiB, 10).ok);
    const StreamStatus status = streamer->status();
    EXPECT_EQ(status.aheadBytes, 3 * kMiB - 10);  // from the hint to the end of the file
    EXPECT_EQ(status.budgetBytes, 512 * kMiB);
    EXPECT_GE(status.allocatedBytes, 8 * kMiB);
    EXPECT_GE(status.payloadDownloaded, 8 * kMiB);
    EXPECT_EQ(streamer->finishOrder().size(), 8u);

    const DemandProgress progress = streamer->demandProgress();
    EXPECT_GT(progress.progress, 0u);
    streamer->stop();
    // After stop these queries must return their empty values, although the cache was full a
    // moment ago.
    EXPECT_EQ(streamer->demandProgress(), DemandProgress{});
    EXPECT_FALSE(streamer->isResident(0));
    EXPECT_FALSE(streamer->wasEvicted(0));
    EXPECT_TRUE(streamer->enginePiecePriorities().empty());
}

TEST_F(Seeded, ResidentPinsHoldDistinctPiecesUntilReleased) {
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    ASSERT_TRUE(streamer);
    readWholeFile();
    const auto store = streamer->pieceStore();
    ASSERT_TRUE(store);
    // Taken as a baseline, since the count may include leases that are not pins.
    const std::int32_t leasesBefore = store->leasesActive();
    EXPECT_EQ(streamer->pinResidentPieces(3), 3);
    EXPECT_EQ(streamer->pinResidentPieces(3), 3);  // six different pieces now
    EXPECT_EQ(store->leasesActive(), leasesBefore + 6);
    // The first two calls took six of the eight pieces, so a request for three gets the remaining
    // two and the next one gets none.
    EXPECT_EQ(streamer->pinResidentPieces(3), 2);  // only eight pieces exist
    EXPECT_EQ(streamer->pinResidentPieces(3), 0);
    streamer->releasePinnedPieces();
    EXPECT_EQ(store->leasesActive(), leasesBefore);
    EXPECT_EQ(streamer->pinResidentPieces(1), 1);  // pinnable again
    streamer->stop();                              // releases it
    EXPECT_EQ(streamer->pinResidentPieces(8), 0);
    EXPECT_EQ(streamer->cleanupError(), 0);
    // The directory can go only if stop let go of the pin that was still held.
    EXPECT_FALSE(std::filesystem::exists(dir / "session"));
}

// Pins taken by another thread while stop runs must not outlive the
// streamer: stop would otherwise wait on them and abort in the store.
TEST_F(Seeded, PinsTakenDuringStopAreReleasedByIt) {
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    ASSERT_TRUE(streamer);
    readWholeFile();
    std::atomic<bool> done{false};
    std::atomic<int> pinned{0};
    std::thread pinner([&] {
        // The cap ends the thread even if the flag is never set.
        for (int i = 0; i < 1000000 && !done.load(); ++i) {
            pinned.fetch_add(streamer->pinResidentPieces(8));
            // Releasing only on odd rounds leaves pins held between rounds, so stop can meet both
            // held pins and calls in progress.
            if (i % 2) streamer->releasePinnedPieces();
        }
    });
    // Gives the thread time to begin pinning, so that stop overlaps with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    streamer->stop();
    // Set only after stop has returned, so pin calls may also arrive at a streamer that has
    // already stopped.
    done.store(true);
    pinner.join();
    // Shows that pieces really were pinned; with none, the checks below would prove nothing about
    // pins.
    EXPECT_GT(pinned.load(), 0);
    EXPECT_EQ(streamer->cleanupError(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "session"));
}

}  // namespace
}  // namespace kestrin
