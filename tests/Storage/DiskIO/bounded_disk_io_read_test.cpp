// Reads, hashes, start-up checks, piece clearing, the fixed answers and the
// torrent bookkeeping of the bounded disk back end.

#include "disk_io_fixture.h"

#include <boost/system/error_code.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/hasher.hpp>

#include <cerrno>

namespace kestrin::test {
namespace {

// Four blocks of 16384 bytes, which is why whole-piece writes pass 4 as the block count and why
// the last block starts at 49152.
constexpr int pieceLength = 65536;

// Expected for whichever piece was filled with the test pattern: pieces 0 and 2 are both checked
// against it, so the written bytes depend on the offset inside the piece and not on the piece
// index.
const char* const pieceSha1 = "be4e144a354738d4d1e36c857511b8328349125f";
// Indexed by block number within the piece. The first two entries also serve the padded piece,
// whose first 32768 bytes are the same.
const char* const blockSha256[4] = {
    "e6494c86814963a758f59bf832e78df26f8415657cdf64bd2eb1a3e18721bcc9",
    "341d5fb62faacde4648d8f422188362d9e32d6fa24f6886e7fae9fe0b41fc0b7",
    "803fdf936023980816e95b029f9e90a0559e96f457484e541c3feef980f7bfff",
    "4ee5b692518ea1023a4ba2b39323110615486ac7616de12a6985ec27cfd08f74",
};
// A piece whose v2 size is 40000 bytes: data, then pad bytes (zero).
const char* const paddedPieceSha1 = "fcaabb2d1f66e1dd66d75ac11604d7d60a11874f";
// Covers only the 7232 data bytes of block 2 (40000 - 32768), not the zeros that fill up the rest
// of that block.
const char* const shortBlockSha256 = "c229828479d33bf5969f6989fe6d3a9eebc1a3383bdd2dbd8030a70737d1d344";
// Hex text of an all-zero digest, 20 bytes for SHA-1 and 32 for SHA-256. This is the answer when a
// hash was not asked for or the data is not held.
const std::string zeroSha1(40, '0');
const std::string zeroSha256(64, '0');

// A template because SHA-1 and SHA-256 digests are different types; both expose their raw bytes
// through data() and size().
template <typename Digest>
std::string hexOf(const Digest& digest) {
    return hex(digest.data(), digest.size());
}

// Held through a shared_ptr by both the test and the completion handler, so whichever lets go last
// frees it. Tests poll done and read the other fields only after it is set.
struct HashOutcome {
    bool done = false;
    int calls = 0;
    int piece = -1;
    std::string digest;
    lt::storage_error error;
};

struct ReadOutcome {
    bool done = false;
    std::vector<char> bytes;
    // Records a null buffer pointer. Kept apart from bytes, which would also be empty for a buffer
    // of length zero.
    bool empty = true;
    lt::storage_error error;
};

// The helpers act on the fixture's current disk, storage and store, so one of the open functions
// must run before any of them. They start a job and return at once; the test then drives the
// handlers with runUntil or settle.
class BoundedDiskIOReadTest : public DiskIOTest {
protected:
    // Four whole 64 KiB pieces.
    void openPlain(std::int64_t budget = 256 * MiB) {
        open(makeFiles({{4 * pieceLength}}, pieceLength), DiskOptions{budget, 4, 64 * MiB});
    }

    // Piece 0 holds 40000 bytes of the first file and 25536 pad bytes;
    // piece 1 is the second file.
    void openPadded() {
        // 40000 + 25536 = 65536, so the pad file ends exactly on the piece boundary and the next
        // file starts piece 1.
        open(makeFiles({{40000}, {25536, true}, {65536}}, pieceLength), DiskOptions{256 * MiB, 4, 64 * MiB});
    }

    // Leaves the piece in the written state, not available; tests that need an available piece
    // call markAvailable afterwards. A failed ASSERT here leaves only this helper, and the calling
    // test carries on.
    void writeWholePiece(int piece) {
        auto outcomes = writePiece(piece, 4, pieceLength);
        ASSERT_TRUE(runUntil([&] { return allDone(outcomes); }));
        ASSERT_EQ(store->state(piece), PieceState::written);
    }

    // Writes three blocks instead of four. Block 3 would start at 49152, past the 40000 data
    // bytes, and the piece must reach the written state without it.
    void writePaddedPiece() {
        std::vector<char> third = pattern(32768, 16384);
        // The data ends 7232 bytes into this block, so the remaining 9152 bytes become zero. The
        // SHA-1 over the whole piece depends on these zeros.
        std::fill(third.begin() + (40000 - 32768), third.end(), 0);
        std::vector<std::shared_ptr<Outcome>> outcomes{write(0, 0, pattern(0, 16384)),
                                                       write(0, 16384, pattern(16384, 16384)),
                                                       write(0, 32768, third)};
        ASSERT_TRUE(runUntil([&] { return allDone(outcomes); }));
        ASSERT_EQ(store->state(0), PieceState::written) << "the pad-only block is not required";
    }

    // The span does not own its memory and the job fills it later, so the caller must keep the
    // digests alive until done is set. An empty span asks for no block hashes, and without v1_hash
    // the piece digest stays zero.
    std::shared_ptr<HashOutcome> hash(int piece, lt::span<lt::sha256_hash> blocks, lt::disk_job_flags_t flags,
                                      const std::string& label = "") {
        auto outcome = std::make_shared<HashOutcome>();
        disk->async_hash(storage, lt::piece_index_t(piece), blocks, flags,
                         [this, outcome, label](lt::piece_index_t p, const lt::sha1_hash& digest,
                                                const lt::storage_error& error) {
                             outcome->done = true;
                             ++outcome->calls;
                             outcome->piece = static_cast<int>(p);
                             outcome->digest = hexOf(digest);
                             outcome->error = error;
                             // Only labelled jobs enter the shared event list, so tests can
                             // compare its exact size and order.
                             if (!label.empty()) events.push_back(label);
                         });
        return outcome;
    }

    // The offset is in bytes from the start of the piece, not a block number. The digest arrives
    // in the handler, so unlike hash() there is no caller memory to keep alive.
    std::shared_ptr<HashOutcome> hash2(int piece, int offset) {
        auto outcome = std::make_shared<HashOutcome>();
        disk->async_hash2(storage, lt::piece_index_t(piece), offset, {},
                          [outcome](lt::piece_index_t p, const lt::sha256_hash& digest, const lt::storage_error& error) {
                              outcome->done = true;
                              ++outcome->calls;
                              outcome->piece = static_cast<int>(p);
                              outcome->digest = hexOf(digest);
                              outcome->error = error;
                          });
        return outcome;
    }

    // The index -2 stands for "the current torrent", since a default argument cannot name the
    // storage member. Passing another index lets a test address a torrent that was never
    // registered.
    std::shared_ptr<ReadOutcome> read(int piece, int start, int length, const std::string& label = "",
                                      lt::storage_index_t index = lt::storage_index_t(-2)) {
        auto outcome = std::make_shared<ReadOutcome>();
        const lt::storage_index_t target = index == lt::storage_index_t(-2) ? lt::storage_index_t(storage) : index;
        disk->async_read(target, request(piece, start, length),
                         [this, outcome, label](lt::disk_buffer_holder buffer, const lt::storage_error& error) {
                             outcome->done = true;
                             outcome->empty = buffer.data() == nullptr;
                             // The holder gives its buffer back when it is destroyed, so the bytes
                             // are copied out while the handler still has it.
                             if (buffer.data() != nullptr) outcome->bytes.assign(buffer.data(), buffer.data() + buffer.size());
                             outcome->error = error;
                             if (!label.empty()) events.push_back(label);
                         });
        return outcome;
    }

    // Uses EXPECT rather than ASSERT throughout, because ASSERT can only be used in functions that
    // return void. Each check must also report no error, even when the answer is need_full_check.
    lt::status_t checkFiles(const lt::add_torrent_params* params) {
        bool done = false;
        // Starts as a status that no test expects, so a check that never answers cannot pass as a
        // correct one.
        lt::status_t answer = lt::status_t::file_exist;
        disk->async_check_files(storage, params, {}, [&](lt::status_t status, const lt::storage_error& error) {
            done = true;
            answer = status;
            EXPECT_FALSE(error);
        });
        EXPECT_FALSE(done) << "answers are posted, never given inline";
        EXPECT_TRUE(runUntil([&] { return done; }));
        return answer;
    }
};

// All cases hash the same written piece, which also shows that hashing can be repeated on it. The
// short span proves that the number of block digests follows the span: with two entries, only
// blocks 0 and 1 are reported, while the SHA-1 still covers all four.
TEST_F(BoundedDiskIOReadTest, HashDigestsMatchKnownValues) {
    struct Case {
        const char* name;
        bool v1;
        int spanSize;
        std::string sha1;
        int filledBlocks;
    };
    const Case cases[] = {
        {"hybrid: v1 flag and block hashes", true, 4, pieceSha1, 4},
        {"v2 only: block hashes, no v1 digest", false, 4, zeroSha1, 4},
        {"v1 only: no span", true, 0, pieceSha1, 0},
        {"span shorter than the piece's blocks", true, 2, pieceSha1, 2},
    };
    openPlain();
    writeWholePiece(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<lt::sha256_hash> blocks(static_cast<std::size_t>(c.spanSize));
        // An empty vector turns into an empty span, which is how the v1-only case asks for no
        // block hashes.
        auto outcome = hash(2, blocks, c.v1 ? lt::disk_interface::v1_hash : lt::disk_job_flags_t{});
        ASSERT_TRUE(runUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->piece, 2);
        EXPECT_EQ(outcome->digest, c.sha1);
        EXPECT_FALSE(outcome->error) << outcome->error.ec.message();
        for (int b = 0; b < c.filledBlocks; ++b) EXPECT_EQ(hexOf(blocks[static_cast<std::size_t>(b)]), blockSha256[b]);
    }
    EXPECT_EQ(hub->hashJobs.load(), std::size(cases));
    EXPECT_EQ(hub->hashesOfMissingData.load(), 0u);
}

TEST_F(BoundedDiskIOReadTest, PieceWithPadBytesHashesItsV2SizeOnly) {
    openPadded();
    writePaddedPiece();

    std::vector<lt::sha256_hash> blocks(4);
    // A fill value that is neither a real digest nor zero, so the later check can tell "left
    // alone" from "written as zero", which is what a piece not held would give.
    std::memset(blocks[3].data(), 0xab, blocks[3].size());
    const std::string untouched = hexOf(blocks[3]);
    auto outcome = hash(0, blocks, lt::disk_interface::v1_hash);
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->digest, paddedPieceSha1) << "v1 covers the whole piece, pad bytes included";
    EXPECT_EQ(hexOf(blocks[0]), blockSha256[0]);
    EXPECT_EQ(hexOf(blocks[1]), blockSha256[1]);
    EXPECT_EQ(hexOf(blocks[2]), shortBlockSha256) << "the last v2 block ends with the file";
    EXPECT_EQ(hexOf(blocks[3]), untouched) << "beyond the v2 size nothing is written";

    // missingAfter is the running total of the hub's counter, so the order of the table matters.
    struct Hash2Case {
        int offset;
        std::string digest;
        std::uint64_t missingAfter;
    };
    // The limit is the v2 size of 40000, not the piece length. Offset 32768 is below it and hashes
    // 7232 bytes; offset 49152 lies inside the 65536-byte piece but still counts as missing data.
    const Hash2Case cases[] = {
        {0, blockSha256[0], 0},
        {32768, shortBlockSha256, 0},
        {40000, zeroSha256, 1},   // at the v2 size
        {49152, zeroSha256, 2},   // beyond it
        {-16384, zeroSha256, 3},  // before the piece
    };
    for (const Hash2Case& c : cases) {
        SCOPED_TRACE(c.offset);
        auto h2 = hash2(0, c.offset);
        ASSERT_TRUE(runUntil([&] { return h2->done; }));
        EXPECT_EQ(h2->digest, c.digest);
        EXPECT_FALSE(h2->error);
        EXPECT_EQ(hub->hashesOfMissingData.load(), c.missingAfter);
    }
    // Requests with an offset outside the v2 data count as jobs too, so all five table rows are
    // included.
    EXPECT_EQ(hub->hash2Jobs.load(), 5u);
}

TEST_F(BoundedDiskIOReadTest, HashOfAPieceNotHeldIsZeroWithoutError) {
    openPlain();
    // One block out of four keeps piece 1 in the filling state, so it has some data but no
    // complete piece to hash.
    auto partial = write(1, 0, pattern(0, 16384));
    ASSERT_TRUE(runUntil([&] { return partial->done; }));
    // With four pieces the valid indices are 0 to 3, so 4 is the first one past the end and
    // 0x7fffffff the largest int.
    const int pieces[] = {0, 1, -1, 4, 0x7fffffff};  // absent, filling, out of range
    std::uint64_t missing = 0;
    for (const int piece : pieces) {
        SCOPED_TRACE(piece);
        std::vector<lt::sha256_hash> blocks(4);
        // Filled with ones so that the zero check below passes only if the job itself cleared each
        // entry.
        for (auto& b : blocks) std::memset(b.data(), 0xff, b.size());
        auto outcome = hash(piece, blocks, lt::disk_interface::v1_hash);
        ASSERT_TRUE(runUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->piece, piece);
        EXPECT_EQ(outcome->digest, zeroSha1);
        EXPECT_FALSE(outcome->error);
        for (const auto& b : blocks) EXPECT_EQ(hexOf(b), zeroSha256);
        // One failed hash counts once, however many block digests were asked for. Together with
        // the hash2 call below, each piece adds two, giving ten after the five pieces.
        EXPECT_EQ(hub->hashesOfMissingData.load(), ++missing);

        auto h2 = hash2(piece, 0);
        ASSERT_TRUE(runUntil([&] { return h2->done; }));
        EXPECT_EQ(h2->digest, zeroSha256);
        EXPECT_EQ(hub->hashesOfMissingData.load(), ++missing);
    }
}

// Runs the same scenario once per kind of job: four writes are held back, the job is queued behind
// them, and the order of completion is read from the event list.
TEST_F(BoundedDiskIOReadTest, ReadsHashesAndClearsWaitForThePiecesPendingWrites) {
    enum class Job { read, hash, clear };
    for (const Job job : {Job::read, Job::hash, Job::clear}) {
        SCOPED_TRACE(static_cast<int>(job));
        // Each pass needs piece 0 unwritten again, so the back end is reopened, and the event list
        // is emptied so that the count of five belongs to this pass alone.
        shutDown();
        events.clear();
        openPlain();
        // Must come before the writes; otherwise they could finish before the job is queued and
        // the order would prove nothing.
        holdWorkers();
        std::vector<std::shared_ptr<Outcome>> writes;
        for (int b = 0; b < 4; ++b) {
            writes.push_back(write(0, b * 16384, pattern(b * 16384, 16384), nullptr, nullptr, "w" + std::to_string(b)));
        }
        std::vector<lt::sha256_hash> blocks(4);
        std::shared_ptr<ReadOutcome> readOutcome;
        std::shared_ptr<HashOutcome> hashOutcome;
        bool cleared = false;
        switch (job) {
            // Needs only block 1, yet it has to wait for all four writes, because waiting is
            // decided per piece and not per block.
            case Job::read: readOutcome = read(0, 16384, 16384, "job"); break;
            case Job::hash: hashOutcome = hash(0, blocks, lt::disk_interface::v1_hash, "job"); break;
            case Job::clear:
                disk->async_clear_piece(storage, lt::piece_index_t(0), [&](lt::piece_index_t) {
                    cleared = true;
                    events.push_back("job");
                });
                break;
        }
        // Gives a job that wrongly ran ahead time to show up. The empty list also confirms that
        // the writes themselves are still held.
        settle(std::chrono::milliseconds(50));
        EXPECT_TRUE(events.empty());
        gate->open();
        // Four writes plus the one job.
        ASSERT_TRUE(runUntil([&] { return events.size() == 5; }));
        EXPECT_EQ(events.back(), "job") << "every write of the piece completes first (in any order)";
        if (readOutcome) {
            EXPECT_FALSE(readOutcome->error) << readOutcome->error.ec.message();
            EXPECT_EQ(readOutcome->bytes, pattern(16384, 16384));
        }
        if (hashOutcome) {
            EXPECT_EQ(hashOutcome->digest, pieceSha1);
        }
        if (job == Job::clear) {
            EXPECT_TRUE(cleared);
            EXPECT_EQ(store->state(0), PieceState::written) << "a written piece is left as it is";
        }
    }
}

TEST_F(BoundedDiskIOReadTest, HashWaitsForAParkedBlock) {
    // Room for one piece: piece 1's blocks park until piece 0 is dropped.
    open(makeFiles({{4 * 32768}}, 32768), DiskOptions{60000, 4, 64 * MiB});
    // A single block is enough to claim the room for all of piece 0. Two pieces need 65536 bytes,
    // above the budget of 60000, although the three blocks written in this test add up to only
    // 49152.
    auto first = write(0, 0, pattern(0, 16384));
    ASSERT_TRUE(runUntil([&] { return first->done; }));
    auto w0 = write(1, 0, pattern(0, 16384), nullptr, nullptr, "w0");
    auto w1 = write(1, 16384, pattern(16384, 16384), nullptr, nullptr, "w1");
    // Queued while both of its blocks are still parked, so the hash has to wait for writes that
    // have not yet been given room.
    auto outcome = hash(1, {}, lt::disk_interface::v1_hash, "hash");
    settle();
    ASSERT_FALSE(outcome->done);
    // Dropping piece 0 frees its share of the budget, which lets the parked blocks through and
    // then the hash.
    store->discard(0, {});
    ASSERT_TRUE(runUntil([&] { return outcome->done; }));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), "hash") << "both parked blocks were written first";
    const std::vector<char> bytes = pattern(0, 32768);
    // Computed here because the known digests above are for 65536-byte pieces, while this torrent
    // uses 32768.
    EXPECT_EQ(outcome->digest, hexOf(lt::hasher(bytes.data(), 32768).final()));
}

TEST_F(BoundedDiskIOReadTest, ReadsServeHeldRangesOnly) {
    openPlain();
    writeWholePiece(0);
    ASSERT_EQ(store->markAvailable(0), StoreStatus::ok);
    // Writes block 1 and leaves block 0 out, so piece 1 offers both a readable and an unreadable
    // range. Piece 2 stays absent.
    auto partial = write(1, 16384, pattern(16384, 16384));
    ASSERT_TRUE(runUntil([&] { return partial->done; }));

    struct Case {
        const char* name;
        int piece;
        int start;
        int length;
        int expectedErrno;  // 0: the bytes
        std::uint64_t missingAfter;
    };
    // Two kinds of failure are kept apart. ENOENT means the data is not held and raises the
    // missing counter; EIO means the range does not fit the piece and leaves it alone, so the
    // total stays at 4 over the last rows. The short read ends exactly at the limit: 60000 + 5536
    // = 65536.
    const Case cases[] = {
        {"available piece", 0, 16384, 16384, 0, 0},
        {"short read at the end", 0, 60000, 5536, 0, 0},
        {"written block of a filling piece", 1, 16384, 16384, 0, 0},
        {"unwritten block of a filling piece", 1, 0, 16384, ENOENT, 1},
        {"absent piece", 2, 0, 16384, ENOENT, 2},
        {"piece out of range", 4, 0, 16384, ENOENT, 3},
        {"negative piece", -1, 0, 16384, ENOENT, 4},
        {"range past the piece", 0, 65536, 16384, EIO, 4},
        {"negative length", 0, 0, -1, EIO, 4},
        {"huge length", 0, 0, 0x7fffffff, EIO, 4},
        {"negative start", 0, -16384, 16384, EIO, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = read(c.piece, c.start, c.length);
        ASSERT_TRUE(runUntil([&] { return outcome->done; }));
        if (c.expectedErrno == 0) {
            EXPECT_FALSE(outcome->error) << outcome->error.ec.message();
            EXPECT_EQ(outcome->bytes, pattern(c.start, c.length));
        } else {
            EXPECT_TRUE(outcome->empty);
            EXPECT_EQ(outcome->error.ec.value(), c.expectedErrno);
            EXPECT_EQ(outcome->error.ec.category(), boost::system::system_category());
            EXPECT_EQ(outcome->error.operation, lt::operation_t::file_read);
            // The torrent has one file, so an error in pieces 0 to 3 names file 0, even for a bad
            // range. A piece index outside the torrent belongs to no file and gives -1.
            const int file = (c.piece >= 0 && c.piece < 4) ? 0 : -1;
            EXPECT_EQ(outcome->error.file(), lt::file_index_t(file));
        }
        EXPECT_EQ(hub->readsOfMissingData.load(), c.missingAfter);
    }
    // Failed reads are counted as well. The check comes before the read with an unknown index, so
    // that one is not part of the total.
    EXPECT_EQ(hub->readJobs.load(), std::size(cases));

    // No torrent is registered under index 7; the handler must still be called, with an error.
    auto unknown = read(0, 0, 16384, "", lt::storage_index_t(7));
    ASSERT_TRUE(runUntil([&] { return unknown->done; }));
    EXPECT_EQ(unknown->error.ec, boost::system::errc::no_such_file_or_directory);
}

TEST_F(BoundedDiskIOReadTest, CheckFilesAnswers) {
    openPlain();
    EXPECT_EQ(checkFiles(nullptr), lt::status_t::no_error) << "fresh session directory";

    auto partial = write(3, 0, pattern(0, 16384));
    ASSERT_TRUE(runUntil([&] { return partial->done; }));
    EXPECT_EQ(checkFiles(nullptr), lt::status_t::no_error) << "a filling piece needs no check";

    writeWholePiece(1);
    EXPECT_EQ(checkFiles(nullptr), lt::status_t::need_full_check) << "written piece";
    writeWholePiece(0);
    ASSERT_EQ(store->markAvailable(0), StoreStatus::ok);

    // From here on piece 0 is available, piece 1 written, piece 2 absent and piece 3 filling. With
    // parameters given, only the claimed pieces count: claiming piece 0 alone passes although
    // piece 1 is still unchecked, while a null pointer makes the answer depend on what the store
    // holds.
    struct Case {
        const char* name;
        int bits;
        std::vector<int> have;
        lt::status_t expected;
    };
    const Case cases[] = {
        {"empty bitfield", 0, {}, lt::status_t::no_error},
        {"claims the available piece", 4, {0}, lt::status_t::no_error},
        {"claims a written piece", 4, {0, 1}, lt::status_t::need_full_check},
        {"claims an absent piece", 4, {2}, lt::status_t::need_full_check},
        {"claims nothing", 4, {}, lt::status_t::no_error},
        {"bits beyond the torrent are ignored", 64, {0, 40, 63}, lt::status_t::no_error},
        {"shorter bitfield", 1, {0}, lt::status_t::no_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lt::add_torrent_params params;
        // The size has to be set first, since set_bit needs an index inside the bitfield. In the
        // 64-bit case, bits 40 and 63 lie beyond the four pieces.
        params.have_pieces.resize(c.bits, false);
        for (const int piece : c.have) params.have_pieces.set_bit(lt::piece_index_t(piece));
        EXPECT_EQ(checkFiles(&params), c.expected);
    }
    EXPECT_EQ(checkFiles(nullptr), lt::status_t::need_full_check) << "available piece without resume data";
}

TEST_F(BoundedDiskIOReadTest, ClearPieceDiscardsOnlyAvailablePieces) {
    openPlain();
    writeWholePiece(0);
    ASSERT_EQ(store->markAvailable(0), StoreStatus::ok);
    writeWholePiece(1);

    auto clear = [&](int piece) {
        // -100 means "not answered yet". It cannot be -1, because one of the cases below clears
        // piece -1 and expects that index back.
        auto answered = std::make_shared<int>(-100);
        disk->async_clear_piece(storage, lt::piece_index_t(piece),
                                [answered](lt::piece_index_t p) { *answered = static_cast<int>(p); });
        return answered;
    };

    // An available piece under a read lease: the answer waits for the lease.
    auto lease = store->acquire(0, LeaseKind::read);
    ASSERT_TRUE(lease.has_value());
    auto first = clear(0);
    settle();
    EXPECT_EQ(*first, -100);
    EXPECT_EQ(store->state(0), PieceState::discarding);
    bool released = false;
    // Used as a probe: release answers once the torrent has no outstanding work, so its silence
    // shows that the clear is still being counted.
    disk->async_release_files(storage, [&] { released = true; });
    settle(std::chrono::milliseconds(20));
    EXPECT_FALSE(released) << "the clear counts as outstanding work until the piece is dropped";
    lease.reset();
    ASSERT_TRUE(runUntil([&] { return *first == 0 && released; }));
    EXPECT_EQ(store->state(0), PieceState::absent);

    struct Case {
        int piece;
        PieceState stateAfter;
    };
    // A clear is answered with the piece index it was given, even when there is nothing to drop or
    // the index is outside the torrent. The written piece keeps its data.
    const Case cases[] = {{1, PieceState::written}, {2, PieceState::absent}, {-1, PieceState::absent},
                          {4, PieceState::absent}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        auto answered = clear(c.piece);
        EXPECT_EQ(*answered, -100) << "posted, not called inline";
        ASSERT_TRUE(runUntil([&] { return *answered == c.piece; }));
        EXPECT_EQ(store->state(c.piece), c.stateAfter);
    }
    // The clear under the lease plus the four table cases.
    EXPECT_EQ(hub->clearPieceJobs.load(), 5u);
}

TEST_F(BoundedDiskIOReadTest, FixedAnswersTouchNothing) {
    openPlain();
    writeWholePiece(0);

    bool moved = false;
    // Moving is refused: the status is fatal, the error is ENOTSUP with no file attached, and the
    // path handed back is the one that was asked for.
    disk->async_move_storage(storage, "/elsewhere/x", lt::move_flags_t::always_replace_files,
                             [&](lt::status_t status, const std::string& path, const lt::storage_error& error) {
                                 moved = true;
                                 EXPECT_EQ(status, lt::status_t::fatal_disk_error);
                                 EXPECT_EQ(path, "/elsewhere/x");
                                 EXPECT_EQ(error.ec.value(), ENOTSUP);
                                 EXPECT_EQ(error.file(), lt::file_index_t(-1));
                                 EXPECT_EQ(error.operation, lt::operation_t::unknown);
                             });
    bool renamed = false;
    // Reports success and echoes the new name and file index. The delete below also reports
    // success, and the checks at the end show that the piece and its chunk file are still there.
    disk->async_rename_file(storage, lt::file_index_t(0), "other",
                            [&](const std::string& name, lt::file_index_t file, const lt::storage_error& error) {
                                renamed = true;
                                EXPECT_EQ(name, "other");
                                EXPECT_EQ(file, lt::file_index_t(0));
                                EXPECT_FALSE(error);
                            });
    bool deleted = false;
    disk->async_delete_files(storage, lt::session_handle::delete_files, [&](const lt::storage_error& error) {
        deleted = true;
        EXPECT_FALSE(error);
    });
    bool prioritised = false;
    lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities;
    priorities.push_back(lt::download_priority_t(7));
    disk->async_set_file_priority(
        storage, priorities,
        [&](const lt::storage_error& error, lt::aux::vector<lt::download_priority_t, lt::file_index_t> given) {
            prioritised = true;
            EXPECT_FALSE(error);
            ASSERT_EQ(given.size(), 1u);
            EXPECT_EQ(given[lt::file_index_t(0)], lt::download_priority_t(7));
        });
    // Checked before any handler can run from the event loop, so a flag set here would mean an
    // inline call.
    EXPECT_FALSE(moved || renamed || deleted || prioritised) << "answers are posted";
    ASSERT_TRUE(runUntil([&] { return moved && renamed && deleted && prioritised; }));
    EXPECT_EQ(store->state(0), PieceState::written);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(sessionPath()) / SessionDirectory::chunkName(0)));
}

TEST_F(BoundedDiskIOReadTest, ReleaseAndStopAnswerOnceTheTorrentIsIdle) {
    openPlain();
    bool idle = false;
    disk->async_release_files(storage, [&] { idle = true; });
    EXPECT_FALSE(idle);
    ASSERT_TRUE(runUntil([&] { return idle; }));

    writeWholePiece(0);
    ASSERT_EQ(store->markAvailable(0), StoreStatus::ok);
    // Set only after the piece is written and available, since the writes need the workers too.
    // From here the read stays in progress until the gate opens.
    holdWorkers();
    auto reading = read(0, 0, 16384, "read");
    bool stopped = false;
    disk->async_stop_torrent(storage, [&] {
        stopped = true;
        events.push_back("stopped");
    });
    settle();
    EXPECT_FALSE(stopped) << "a read is in progress";
    gate->open();
    ASSERT_TRUE(runUntil([&] { return stopped; }));
    // The read's handler has to run before the stop is answered, not merely finish its disk work.
    EXPECT_EQ(events, (std::vector<std::string>{"read", "stopped"}));

    // Empty handlers are accepted and nothing is posted for them.
    disk->async_release_files(storage, {});
    disk->async_stop_torrent(storage, {});
    // An unregistered index is accepted as well when there is no handler to answer.
    disk->async_release_files(lt::storage_index_t(9), {});
    settle(std::chrono::milliseconds(20));
}

TEST_F(BoundedDiskIOReadTest, RegistrationReusesFreedIndices) {
    openPlain();
    EXPECT_EQ(static_cast<lt::storage_index_t>(storage), lt::storage_index_t(0));
    // 100000 bytes in pieces of 32768 give three full pieces and a last one of 1696 bytes, hence
    // the piece count of 4 below.
    lt::file_storage other = makeFiles({{100000}}, 32768);
    const std::string second = (scratch.path() / "second").string();
    lt::storage_holder b = registerTorrent(other, second);
    EXPECT_EQ(static_cast<lt::storage_index_t>(b), lt::storage_index_t(1));
    ASSERT_NE(hub->store(second), nullptr);
    EXPECT_NE(hub->store(second), store);
    EXPECT_EQ(hub->store(second)->config().pieceCount, 4);
    EXPECT_EQ(hub->store(second)->config().totalSize, 100000);

    // Releasing the holder frees index 0 while index 1 is still taken, so the next registration
    // must fill the gap instead of getting 2.
    storage.reset();
    lt::storage_holder c = registerTorrent(torrentFiles, sessionPath());
    EXPECT_EQ(static_cast<lt::storage_index_t>(c), lt::storage_index_t(0));
    // The same pointer as before shows that the store belongs to the session path and outlives the
    // torrent's registration.
    EXPECT_EQ(hub->store(sessionPath()), store) << "the same session key finds the same store";
    c.reset();
    b.reset();
    settle(std::chrono::milliseconds(10));
}

TEST_F(BoundedDiskIOReadTest, AbortTwiceAndTheHubConstructor) {
    hub = std::make_shared<DiskHub>(DiskOptions{256 * MiB, 2, 64 * MiB});
    lt::settings_pack settings;
    lt::counters counters;
    // Builds the back end through the hub's factory, with the arguments a libtorrent session
    // passes, instead of calling makeBoundedDiskIO directly.
    disk = hub->constructor()(ioContext, settings, counters);
    ASSERT_NE(disk, nullptr);
    // Repeated calls, waiting or not, must return without hanging, and so must destroying the back
    // end afterwards.
    disk->abort(true);
    disk->abort(true);
    disk->abort(false);
    disk.reset();

    // Without worker threads the back end still answers what needs no disk.
    hub = std::make_shared<DiskHub>(DiskOptions{256 * MiB, 0, 64 * MiB});
    disk = makeBoundedDiskIO(ioContext, hub);
    torrentFiles = makeFiles({{65536}}, 65536);
    storage = registerTorrent(torrentFiles, sessionPath());
    // With zero workers nothing could run a disk job, so getting an answer proves that the
    // start-up check of an empty store is posted straight to the event loop.
    EXPECT_EQ(checkFiles(nullptr), lt::status_t::no_error);
}

}  // namespace
}  // namespace kestrin::test
