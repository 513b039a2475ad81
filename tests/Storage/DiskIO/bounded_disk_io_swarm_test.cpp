// A real libtorrent session on 127.0.0.1 downloads through the bounded disk
// back end from the kestrin-seed tool; the session directory then holds one
// chunk file per piece with the piece's bytes, and the index lists them. The
// session then uploads the whole torrent to a second peer.

#include "Storage/bounded_disk_io.h"
#include "Storage/disk_hub.h"
#include "Storage/piece_store.h"
#include "Storage/session_directory.h"
#include "support/loopback_swarm.h"
#include "support/seed_process.h"

#include <gtest/gtest.h>

#include <optional>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>

#include <cstring>

namespace kestrin::test {
namespace {

// Runs whole transfers through the bounded disk back end, once per torrent mode. The test builds a
// torrent, fetches it from a seed process and, for each finished piece, calls markAvailable on the
// store from its own alert loop. A second session then pulls the data back out. Most counters are
// read after the session's scope has closed, because ending a session waits for its disk jobs. The
// helpers rebuild the expected byte space and decode the index, so chunk files and index entries
// can be compared byte by byte.
constexpr int pieceLength = 65536;

// Builds the value from the highest byte down, so the host's byte order does not matter: bytes 01
// 02 00 00 give 0x0201, or 513. The cast to unsigned char stops a byte of 0x80 or more from
// sign-extending over the others. There is no bounds check, so at + 3 must lie inside the vector.
std::uint32_t le32(const std::vector<char>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
    return value;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// Eight bytes must be readable from at.
std::uint64_t le64(const std::vector<char>& bytes, std::size_t at) {
    return (std::uint64_t(le32(bytes, at + 4)) << 32) | le32(bytes, at);
}

// The torrent's byte space: every file in order, pad files as zeros.
std::vector<char> byteSpace(const lt::file_storage& files, const std::filesystem::path& savePath) {
    std::vector<char> all;
    for (const lt::file_index_t f : files.file_range()) {
        // A pad file exists in the layout but not on disk. Its zeros keep later offsets right:
        // a.bin ends at 1000000 and the next piece boundary is 1048576, so padding between them
        // takes 48576 bytes.
        if (files.pad_file_at(f)) {
            all.resize(all.size() + static_cast<std::size_t>(files.file_size(f)), 0);
        } else {
            const auto bytes = readFile(savePath / files.file_path(f));
            // This has to be EXPECT, as a fatal assertion cannot be used in a function that
            // returns a value. A file of the wrong length would shift all bytes after it.
            EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), files.file_size(f));
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
    }
    return all;
}

class BoundedDiskIOSwarmTest : public ::testing::TestWithParam<TorrentMode> {};

TEST_P(BoundedDiskIOSwarmTest, DownloadsFromTheSeedIntoChunkFiles) {
    ScratchDir scratch("kestrin-diskio-swarm");
    const std::filesystem::path source = scratch / "source";
    // Two files, so that v2 layouts carry a pad file between them.
    writeFile(source / "movie" / "a.bin", randomBytes(1000000, 11));
    writeFile(source / "movie" / "b.bin", randomBytes(4200000, 12));
    auto info = makeTorrent(source / "movie", pieceLength, GetParam());
    const std::filesystem::path torrentFile = scratch / "movie.torrent";
    {
        // The torrent is encoded again from the same info object, so the seed process and the
        // session work from one description.
        lt::create_torrent again(*info);
        std::vector<char> encoded;
        lt::bencode(std::back_inserter(encoded), again.generate());
        writeFile(torrentFile, encoded);
    }
    const int pieces = info->num_pieces();
    // Unpadded, 5200000 bytes at 65536 each make 80 pieces. With a pad file, a.bin takes 16 and
    // b.bin 65, which makes 81.
    ASSERT_GE(pieces, 64) << "enough pieces for the store to rewrite its index by itself";

    SeedProcess seed({.torrent = torrentFile, .data = source});
    ASSERT_TRUE(seed.running()) << seed.error();

    // The 256 MiB budget is far above the 5.2 MB of data, so no write should have to park. The hub
    // is declared outside the session's scope so that its counters can be read afterwards.
    auto hub = std::make_shared<DiskHub>(DiskOptions{256 * 1024 * 1024, 4, 64 * 1024 * 1024});
    const std::filesystem::path sessionDir = scratch / "session";
    std::shared_ptr<PieceStore> store;
    int hashFailures = 0;
    {
        lt::session_params params(loopbackSettings());
        // The constructor has to be in place before the session is created from these parameters.
        params.disk_io_constructor = hub->constructor();
        lt::session session(std::move(params));

        lt::add_torrent_params add;
        add.ti = info;
        add.save_path = sessionDir.string();
        lt::torrent_handle handle = session.add_torrent(add);
        // The store appears some time after add_torrent returns, so the hub is polled by save
        // path. The peer is connected once the store is known to have opened.
        ASSERT_TRUE(waitUntil([&] { return (store = hub->store(sessionDir.string())) != nullptr; }, 10s));
        ASSERT_EQ(store->openResult(), OpenResult::opened);
        handle.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(seed.port())));

        // Plays the streamer's alert thread: a verified piece becomes available.
        int available = 0;
        const bool finished = waitForAlert(
            session,
            [&](lt::alert* a) {
                if (auto* done = lt::alert_cast<lt::piece_finished_alert>(a)) {
                    // Marking happens inside the wait predicate. Without it the pieces would not
                    // reach the available state that is checked for each one below.
                    EXPECT_EQ(store->markAvailable(static_cast<int>(done->piece_index)), StoreStatus::ok);
                    ++available;
                } else if (lt::alert_cast<lt::hash_failed_alert>(a) != nullptr) {
                    ++hashFailures;
                } else if (auto* error = lt::alert_cast<lt::file_error_alert>(a)) {
                    ADD_FAILURE() << "file error: " << error->message();
                }
                return available == pieces;
            },
            90s);
        ASSERT_TRUE(finished) << available << " of " << pieces << " pieces";

        // Uploads: a second peer with libtorrent's own storage downloads
        // everything from this session only, through upload reads.
        const int port = listenPort(session);
        ASSERT_NE(port, 0);
        // Held in an optional so that this session can be ended before the outer one, ahead of the
        // file comparison.
        std::optional<lt::session> leech{std::in_place, lt::session_params(loopbackSettings())};
        lt::add_torrent_params leechAdd;
        leechAdd.ti = info;
        leechAdd.save_path = (scratch / "leech").string();
        lt::torrent_handle leechHandle = leech->add_torrent(leechAdd);
        leechHandle.connect_peer(lt::tcp::endpoint(lt::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)));
        const bool uploaded = waitForAlert(
            *leech, [](lt::alert* a) { return lt::alert_cast<lt::torrent_finished_alert>(a) != nullptr; }, 90s);
        ASSERT_TRUE(uploaded);
        // libtorrent hashes blocks from its store buffer before they reach the
        // files: ending the session waits for its disk jobs.
        leech.reset();
        for (const lt::file_index_t f : info->files().file_range()) {
            // Pad files have no counterpart on disk to compare.
            if (info->files().pad_file_at(f)) continue;
            EXPECT_EQ(readFile(scratch / "leech" / info->files().file_path(f)),
                      readFile(source / info->files().file_path(f)));
        }
        // The second peer could get the data from nowhere else, so each piece needs at least one
        // read. Pieces longer than one 16 KiB block need more.
        EXPECT_GE(hub->readJobs.load(), static_cast<std::uint64_t>(pieces));
        EXPECT_EQ(hub->readsOfMissingData.load(), 0u);
        session.remove_torrent(handle);
    }

    EXPECT_EQ(hashFailures, 0);
    EXPECT_EQ(hub->writeIoErrors.load(), 0u);
    EXPECT_EQ(hub->parkedWrites.load(), 0u);
    EXPECT_EQ(hub->stagedBytes.load(), 0u);
    EXPECT_GE(hub->hashJobs.load(), static_cast<std::uint64_t>(pieces));
    EXPECT_EQ(hub->hashesOfMissingData.load(), 0u);
    EXPECT_GE(store->stats().indexWrites, 1u) << "the store rewrote its index after 64 changes";

    const std::vector<char> all = byteSpace(info->files(), source);
    for (int piece = 0; piece < pieces; ++piece) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(store->state(piece), PieceState::available);
        const auto chunk = readFile(sessionDir / SessionDirectory::chunkName(piece));
        const std::size_t start = std::size_t(piece) * pieceLength;
        // The last piece may be short: unpadded, it holds 5200000 - 79 * 65536 = 22656 bytes. The
        // size is asserted first because the comparison after it takes its length from the chunk.
        const std::size_t size = static_cast<std::size_t>(info->piece_size(lt::piece_index_t(piece)));
        ASSERT_EQ(chunk.size(), size);
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), all.begin() + static_cast<std::ptrdiff_t>(start)));
    }

    // The store's own rewrites come in batches, so the last changes may not be on disk until this
    // flush.
    ASSERT_EQ(store->flushIndex(), StoreStatus::ok);
    const auto index = readFile(sessionDir / "index.v1");
    // A 64-byte header is followed by 16 bytes per piece: 80 pieces give 1344 bytes. The assertion
    // also keeps the reads below inside the buffer.
    ASSERT_EQ(index.size(), 64u + 16u * std::size_t(pieces));
    EXPECT_EQ(std::string(index.data(), 8), "KSTRNIDX");
    EXPECT_EQ(le32(index, 8), 1u);
    EXPECT_EQ(static_cast<int>(le32(index, 12)), pieces);
    EXPECT_EQ(static_cast<int>(le32(index, 16)), pieceLength);
    EXPECT_EQ(static_cast<int>(le32(index, 20)), pieces);
    EXPECT_EQ(static_cast<std::int64_t>(le64(index, 24)), info->total_size());
    for (int piece = 0; piece < pieces; ++piece) {
        // Entries follow piece order without gaps, so piece 3 starts at 64 + 48 = 112.
        const std::size_t at = 64 + 16 * std::size_t(piece);
        EXPECT_EQ(static_cast<int>(le32(index, at)), piece);
        EXPECT_EQ(static_cast<int>(le32(index, at + 4)), info->piece_size(lt::piece_index_t(piece)));
        EXPECT_EQ(index[at + 8], static_cast<char>(PieceState::available));
        EXPECT_EQ(index[at + 9], 1) << "verified";
    }
    store.reset();
}

INSTANTIATE_TEST_SUITE_P(Modes, BoundedDiskIOSwarmTest,
                         ::testing::Values(TorrentMode::v1, TorrentMode::hybrid, TorrentMode::v2),
                         [](const auto& info) { return std::string(modeName(info.param)); });

}  // namespace
}  // namespace kestrin::test
