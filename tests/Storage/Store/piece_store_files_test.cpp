// Piece store, file side: block writes, reads, availability, the index file,
// companion files and write failures.

#include "Storage/piece_store.h"

#include "Storage/Store/store_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::kBlock;
using test::kMiB;
using test::makeAvailable;
using test::StoreTest;
using test::writeWholePiece;

// Drives a PieceStore on a real scratch directory and checks both what it reports and what lies on
// disk. A piece usually goes through reserve, a write lease, block writes and markAvailable; the
// tests stop at different points of that path and look at the state, the charges and the chunk
// file. Index tests decode the written file byte by byte with readLE, independent of the store's
// own code. Failure tests inject errno values or damage files behind the store's back, then check
// the status, the counters and the single line on stderr.
template <typename T>
T readLE(const std::string& bytes, std::size_t at)
{
    using U = std::make_unsigned_t<T>;
    // Collected in an unsigned type so that shifting into the top bit is well defined; the cast at
    // the end restores the sign.
    U value = 0;
    // Byte i is worth 256 to the power i: the bytes e8 03 00 00 give 232 + 3 * 256 = 1000. The
    // caller must make sure that `at` plus the size of T lies within the string.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<U>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return static_cast<T>(value);
}

// --- Block writes and reads -------------------------------------------------

TEST_F(StoreTest, BlockWriteValidation)
{
    // Two pieces: 64 KiB and a last piece of 20000 bytes.
    PieceStore& s = open(2, 64 * kMiB, 4 * kBlock, 4 * kBlock + 20000);
    ASSERT_EQ(s.reserve(1), StoreStatus::ok);
    auto lease = s.acquire(1, LeaseKind::write);
    // One byte longer than a block, so the oversized case still points at memory that exists.
    std::vector<char> bytes(kBlock + 1, 'x');
    const struct {
        std::int32_t offset, length;
        StoreStatus expected;
    } cases[] = {
        {kBlock, kBlock, StoreStatus::invalidArgument},  // ends past 20000
        {100, 10, StoreStatus::invalidArgument},         // not on a block boundary
        {-kBlock, 10, StoreStatus::invalidArgument},
        {0, 0, StoreStatus::invalidArgument},
        {0, -1, StoreStatus::invalidArgument},
        {0, kBlock + 1, StoreStatus::invalidArgument},
        {2 * kBlock, 1, StoreStatus::invalidArgument},
        {0, 100, StoreStatus::ok},                       // a short block anywhere
        {kBlock, 3616, StoreStatus::ok},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lease->write(c.offset, bytes.data(), c.length), c.expected) << c.offset << "+" << c.length;
    // Block 0 received only 100 bytes, yet the piece counts as written: a short write marks its
    // whole block.
    EXPECT_EQ(s.state(1), PieceState::written);
    EXPECT_EQ(s.writeBlock(5, 0, bytes.data(), 1), StoreStatus::invalidArgument) << "index out of range";
    EXPECT_EQ(s.writeBlock(1, 0, nullptr, 1), StoreStatus::invalidArgument);
    // Just the two accepted writes are counted. Refused arguments add neither bytes nor I/O
    // errors.
    EXPECT_EQ(s.stats().bytesWritten, 100u + 3616u);
    EXPECT_EQ(s.stats().ioErrors, 0u);
}

TEST_F(StoreTest, ChunkFileHasThePieceSizeAndReadsBackWhatWasWritten)
{
    PieceStore& s = open(4, 64 * kMiB, 16 * kBlock);
    ASSERT_EQ(s.reserve(2), StoreStatus::ok);
    auto lease = s.acquire(2, LeaseKind::write);
    auto block = test::pattern(2, 5 * kBlock, kBlock);
    // Writing block 5 first shows that the file gets its full length at once, with holes where no
    // block has been written.
    ASSERT_EQ(lease->write(5 * kBlock, block.data(), kBlock), StoreStatus::ok);
    EXPECT_EQ(fs::file_size(chunk(2)), static_cast<std::uintmax_t>(16 * kBlock));
    EXPECT_EQ(test::modeOf(chunk(2)), 0600u);
    const auto stats = s.stats();
    EXPECT_EQ(stats.pieceAllocatedBytes, test::allocationOf(chunk(2)));
    EXPECT_LT(stats.pieceAllocatedBytes, 16 * kBlock) << "only written blocks take space";
    EXPECT_EQ(stats.allocationBoundaries, 1u);
    lease.reset();

    // Reading bypasses states (the caller's lease guards the piece).
    std::vector<char> back(kBlock);
    EXPECT_EQ(s.readBytes(2, 5 * kBlock, kBlock, back.data()), StoreStatus::ok);
    EXPECT_EQ(back, block);
    // An empty read succeeds even with a null buffer, and the byte count below stays at one block.
    EXPECT_EQ(s.readBytes(2, 0, 0, nullptr), StoreStatus::ok);
    EXPECT_EQ(s.stats().bytesRead, static_cast<std::uint64_t>(kBlock));
}

TEST_F(StoreTest, ReadFailuresAndBadRanges)
{
    // Three full pieces and a last one of 100 bytes, so a read of 51 bytes at offset 50 ends one
    // byte too far.
    PieceStore& s = open(4, 64 * kMiB, 4 * kBlock, 3 * 4 * kBlock + 100);
    std::vector<StoreHook> events;
    s.setHook([&](StoreHook hook, int) { events.push_back(hook); });
    char buffer[200];
    const struct {
        std::int32_t piece, offset, length;
        StoreStatus expected;
    } cases[] = {
        {0, -1, 10, StoreStatus::invalidArgument},
        {0, 0, -1, StoreStatus::invalidArgument},
        {3, 50, 51, StoreStatus::invalidArgument},  // past the short last piece
        {9, 0, 1, StoreStatus::invalidArgument},
        {0, 0, 10, StoreStatus::failed},            // no chunk file
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.readBytes(c.piece, c.offset, c.length, buffer), c.expected) << c.piece << "@" << c.offset;
    // One start and one failure for five reads: bad ranges are refused before the read starts, and
    // only the missing chunk file gets that far.
    EXPECT_EQ(events, (std::vector<StoreHook>{StoreHook::readStart, StoreHook::readFailed}));

    // A chunk shorter than the range (truncated behind the store's back).
    ASSERT_EQ(makeAvailable(s, 3), StoreStatus::ok);
    // The store still takes the piece for 100 bytes long, so the short file is noticed only by the
    // read itself.
    fs::resize_file(chunk(3), 40);
    auto lease = s.acquire(3, LeaseKind::read);
    EXPECT_EQ(lease->read(0, 100, buffer), StoreStatus::failed);
    // The same damaged piece still serves a range that lies wholly inside the 40 bytes left.
    EXPECT_EQ(lease->read(0, 40, buffer), StoreStatus::ok);
}

TEST_F(StoreTest, WriteIntoAnUnreservedPieceCreatesNoFile)
{
    PieceStore& s = open(4);
    auto bytes = test::pattern(1, 0, kBlock);
    // The state is checked before the chunk is opened, so a refused write leaves no empty file
    // behind.
    EXPECT_EQ(s.writeBlock(1, 0, bytes.data(), kBlock), StoreStatus::wrongState);
    EXPECT_FALSE(fs::exists(chunk(1)));
    EXPECT_EQ(s.stats().pieceAllocatedBytes, 0);
}

TEST_F(StoreTest, RewritingABlockCountsItOnce)
{
    PieceStore& s = open(2);
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    auto lease = s.acquire(0, LeaseKind::write);
    auto bytes = test::pattern(0, 0, kBlock);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(lease->write(0, bytes.data(), kBlock), StoreStatus::ok);
    // One block of four is present. Had each write been counted, three rewrites and one more block
    // would already look complete.
    EXPECT_EQ(s.state(0), PieceState::filling);
    for (std::int32_t b = 1; b < 4; ++b)
        ASSERT_EQ(lease->write(b * kBlock, bytes.data(), kBlock), StoreStatus::ok);
    EXPECT_EQ(s.state(0), PieceState::written);
    ASSERT_EQ(lease->write(0, bytes.data(), kBlock), StoreStatus::ok);
    EXPECT_EQ(s.state(0), PieceState::written) << "a rewrite after a failed hash stays written";
}

TEST_F(StoreTest, AllocationBeyondTheChargeRaisesTheReservation)
{
    // With a 512-byte unit a 1000-byte piece is charged 1024 bytes, but the
    // file system allocates whole blocks of 4096 or more.
    auto config = test::storeConfig(scratch / "s1", 4, 1000, 4000, 64 * kMiB);
    // The small unit makes the charge at reserve time lower than what the file system really
    // takes: 1000 bytes round up to 2 * 512 = 1024.
    config.allocationUnit = 512;
    PieceStore& s = open(std::move(config));
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    EXPECT_EQ(s.reservedBytes(), 1024);
    auto lease = s.acquire(0, LeaseKind::write);
    auto bytes = test::pattern(0, 0, 1000);
    ASSERT_EQ(lease->write(0, bytes.data(), 1000), StoreStatus::ok);
    const std::int64_t allocated = test::allocationOf(chunk(0));
    // A precondition of the test: without a larger allocation there is no overrun to observe.
    ASSERT_GT(allocated, 1024) << "file system allocates less than a page";
    // The new charge is the real allocation rounded up to the 512-byte unit, so 4096 allocated
    // bytes are charged as 4096.
    EXPECT_EQ(s.reservedBytes(), (allocated + 511) / 512 * 512);
    const auto stats = s.stats();
    EXPECT_EQ(stats.reservationOverruns, 1u);
    EXPECT_EQ(stats.pieceAllocatedBytes, allocated);
    lease.reset();
    s.discard(0, {});
    EXPECT_EQ(s.reservedBytes(), 0) << "the raised charge is given back whole";
    EXPECT_EQ(s.stats().pieceAllocatedBytes, 0);
}

TEST_F(StoreTest, ConcurrentBlocksOfOnePiece)
{
    PieceStore& s = open(2, 64 * kMiB, 32 * kBlock);
    ASSERT_EQ(s.reserve(1), StoreStatus::ok);
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            auto lease = s.acquire(1, LeaseKind::write);
            // Thread t writes blocks t, t + 4, t + 8 and so on. No block is written twice, but all
            // four threads hold write leases on the same piece at the same time.
            for (std::int32_t b = t; b < 32; b += 4) {
                auto bytes = test::pattern(1, b * kBlock, kBlock);
                // The worker only counts failures; the test thread checks the total after joining.
                if (!lease || lease->write(b * kBlock, bytes.data(), kBlock) != StoreStatus::ok)
                    ++failures;
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    // Reached only if the block marks set by all four threads were combined. One lost mark would
    // leave the piece filling.
    EXPECT_EQ(s.state(1), PieceState::written);
    // The writers' leases ended with their threads. A write lease still held would make this call
    // fail.
    ASSERT_EQ(s.markAvailable(1), StoreStatus::ok);
    auto lease = s.acquire(1, LeaseKind::read);
    std::vector<char> back(32 * kBlock);
    ASSERT_EQ(lease->read(0, 32 * kBlock, back.data()), StoreStatus::ok);
    // Each block has its own expected content, so data stored at a wrong offset is reported with
    // the block number.
    for (std::int32_t b = 0; b < 32; ++b) {
        auto expected = test::pattern(1, b * kBlock, kBlock);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.begin() + b * kBlock)) << b;
    }
    EXPECT_EQ(fs::file_size(chunk(1)), static_cast<std::uintmax_t>(32 * kBlock));
}

// --- Availability -------------------------------------------------------------

TEST_F(StoreTest, MarkAvailableWaitsForWriteLeases)
{
    PieceStore& s = open(4);
    EXPECT_EQ(s.markAvailable(-1), StoreStatus::invalidArgument);
    EXPECT_EQ(s.markAvailable(0), StoreStatus::wrongState) << "absent";
    ASSERT_EQ(writeWholePiece(s, 0), StoreStatus::ok);
    auto w = s.acquire(0, LeaseKind::write);
    // The piece is complete, but a writer could still change it while the lease exists, even if it
    // writes nothing.
    EXPECT_EQ(s.markAvailable(0), StoreStatus::wrongState);
    // Only the refusal caused by the lease is counted; the bad index and the absent piece above
    // are not.
    EXPECT_EQ(s.stats().markAvailableRefusals, 1u);
    w.reset();
    EXPECT_EQ(s.markAvailable(0), StoreStatus::ok);
    EXPECT_EQ(s.state(0), PieceState::available);
    EXPECT_EQ(s.markAvailable(0), StoreStatus::ok) << "already available";
    EXPECT_FALSE(s.acquire(0, LeaseKind::write)) << "an available piece is never written";
}

TEST_F(StoreTest, MarkAvailableSettlesTheChargeToTheAllocation)
{
    // 1 MiB pieces of which only the first block is required.
    auto config = test::storeConfig(scratch / "s1", 2, 64 * kBlock, 128 * kBlock, 64 * kMiB);
    // One block per piece is enough, so a single write completes a piece of 64 blocks and leaves
    // the rest of the file a hole.
    config.requiredBlocks = {1, 1};
    PieceStore& s = open(std::move(config));
    int capacitySignals = 0;
    s.setCapacityFreedHandler([&] { ++capacitySignals; });
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    // The reservation covers the full piece, 64 * 16384 bytes, although one block is all that will
    // come.
    EXPECT_EQ(s.reservedBytes(), kMiB);
    {
        auto w = s.acquire(0, LeaseKind::write);
        auto bytes = test::pattern(0, 0, kBlock);
        ASSERT_EQ(w->write(0, bytes.data(), kBlock), StoreStatus::ok);
    }
    ASSERT_EQ(s.state(0), PieceState::written);
    const std::int64_t allocated = test::allocationOf(chunk(0));
    ASSERT_LT(allocated, kMiB) << "needs a file system with sparse files";
    ASSERT_EQ(s.markAvailable(0), StoreStatus::ok);
    // The allocation rounded up to the charge unit of 4096: 16384 allocated bytes stay 16384, and
    // 16385 would become 20480.
    const std::int64_t settled = (allocated + 4095) / 4096 * 4096;
    EXPECT_EQ(s.reservedBytes(), settled);
    // Settling gives back most of the 1 MiB, and the handler is told once that there is room.
    EXPECT_EQ(capacitySignals, 1);
    const auto stats = s.stats();
    EXPECT_EQ(stats.settledReservations, 1u);
    // The high water keeps the full charge from before settling.
    EXPECT_EQ(stats.reservedHighWater, kMiB);
    EXPECT_EQ(stats.reservationOverruns, 0u);

    s.discard(0, {});
    // Eviction frees the settled charge, not the original 1 MiB, or the total would drop below
    // zero.
    EXPECT_EQ(s.stats().bytesFreedByEviction, settled);
    EXPECT_EQ(s.reservedBytes(), 0);
}

// --- Index file ---------------------------------------------------------------

TEST_F(StoreTest, IndexFileIsWrittenOnTheSixtyFourthChange)
{
    // 80 pieces of 16 KiB, the last one 1000 bytes.
    PieceStore& s = open(80, 64 * kMiB, kBlock, 79 * kBlock + 1000);
    const fs::path index = scratch / "s1/index.v1";
    // Sixty changes, four short of the threshold.
    for (std::int32_t piece = 0; piece < 60; ++piece)
        ASSERT_EQ(makeAvailable(s, piece), StoreStatus::ok);
    for (std::int32_t piece = 0; piece < 10; ++piece)
        s.discard(piece, {});  // frees count as changes but never write
    EXPECT_FALSE(fs::exists(index)) << "70 changes, but no availability since the 64th";
    ASSERT_EQ(s.reserve(70), StoreStatus::ok);  // reserved pieces are listed too
    // This availability is the first one after the count passed 64, so it triggers the write.
    ASSERT_EQ(makeAvailable(s, 79), StoreStatus::ok);
    ASSERT_TRUE(fs::exists(index));
    EXPECT_FALSE(fs::exists(scratch / "s1/index.v1.tmp"));
    EXPECT_EQ(test::modeOf(index), 0600u);

    const std::string bytes = test::readText(index);
    const std::uint32_t entries = 50 + 1 + 1;  // pieces 10..59, 70 and 79
    // A header of 64 bytes and 16 bytes per entry: 64 + 16 * 52 = 896.
    ASSERT_EQ(bytes.size(), 64 + 16 * entries);
    EXPECT_EQ(bytes.substr(0, 8), "KSTRNIDX");
    EXPECT_EQ(readLE<std::uint32_t>(bytes, 8), 1u);
    // From offset 12 on, the header holds the piece count, the piece length, the number of entries
    // and, as 64 bits, the total size.
    EXPECT_EQ(readLE<std::int32_t>(bytes, 12), 80);
    EXPECT_EQ(readLE<std::int32_t>(bytes, 16), kBlock);
    EXPECT_EQ(readLE<std::uint32_t>(bytes, 20), entries);
    EXPECT_EQ(readLE<std::int64_t>(bytes, 24), 79 * kBlock + 1000);
    EXPECT_EQ(bytes.substr(32, 32), std::string(32, '\0'));

    // Entries follow the header without gaps and in piece order, so entry 50 starts at byte 864.
    auto entryAt = [&](std::size_t i) { return 64 + 16 * i; };
    // Pieces 0 to 9 were discarded and are not listed, so the first entry is piece 10.
    EXPECT_EQ(readLE<std::int32_t>(bytes, entryAt(0)), 10);
    EXPECT_EQ(readLE<std::int32_t>(bytes, entryAt(0) + 4), kBlock);
    EXPECT_EQ(bytes[entryAt(0) + 8], static_cast<char>(PieceState::available));
    // This byte is 1 for an available piece and 0 for one that is only reserved, as entry 50 shows
    // below.
    EXPECT_EQ(bytes[entryAt(0) + 9], 1);
    EXPECT_EQ(bytes.substr(entryAt(0) + 10, 2), std::string(2, '\0'));
    // The allocation is stored in units of 1024 bytes. A reserved piece has no chunk file yet and
    // gets 0.
    EXPECT_EQ(readLE<std::uint32_t>(bytes, entryAt(0) + 12),
              static_cast<std::uint32_t>(test::allocationOf(chunk(10)) / 1024));
    EXPECT_EQ(readLE<std::int32_t>(bytes, entryAt(50)), 70);
    EXPECT_EQ(bytes[entryAt(50) + 8], static_cast<char>(PieceState::reserved));
    EXPECT_EQ(bytes[entryAt(50) + 9], 0);
    EXPECT_EQ(readLE<std::uint32_t>(bytes, entryAt(50) + 12), 0u);
    EXPECT_EQ(readLE<std::int32_t>(bytes, entryAt(51)), 79);
    // An entry carries the piece's real length, here the short last piece.
    EXPECT_EQ(readLE<std::int32_t>(bytes, entryAt(51) + 4), 1000);

    auto stats = s.stats();
    EXPECT_EQ(stats.indexWrites, 1u);
    EXPECT_EQ(stats.metadataAllocated,
              test::allocationOf(index) + test::allocationOf(scratch / "s1/.kestrin-session"));
    EXPECT_GE(stats.allocatedHighWaterAtBoundaries, stats.allocatedNow);

    // The count starts again from 0: 52 more changes write nothing.
    const auto written = fs::last_write_time(index);
    // Just 51 of these 63 pieces are held: 10 to 59, and 70. With piece 75 below that makes 52
    // changes. If discarding an absent piece counted, the sum would be 64 and the index would be
    // written again.
    for (std::int32_t piece = 10; piece < 73; ++piece)
        s.discard(piece, {});
    ASSERT_EQ(makeAvailable(s, 75), StoreStatus::ok);
    EXPECT_EQ(s.stats().indexWrites, 1u);
    EXPECT_EQ(fs::last_write_time(index), written);
}

TEST_F(StoreTest, IndexListsAtMostMaxIndexEntries)
{
    // 1 MiB pieces that need one block each settle at one block's charge, so
    // far more pieces are held than the index has entries for.
    auto config = test::storeConfig(scratch / "s1", 40, 64 * kBlock, 40 * 64 * kBlock, 8 * kMiB);
    // Needed to hold 20 pieces at once: at the full charge of 1 MiB each they would not fit in a
    // budget of 8 MiB.
    config.requiredBlocks.assign(40, 1);
    PieceStore& s = open(std::move(config));
    ASSERT_EQ(s.maxIndexEntries(), 9);
    auto bytes = test::pattern(0, 0, kBlock);
    for (std::int32_t piece = 0; piece < 20; ++piece) {
        ASSERT_EQ(s.reserve(piece), StoreStatus::ok) << piece;
        // The lease is a temporary and ends with this statement, so it does not block
        // markAvailable on the next line.
        s.acquire(piece, LeaseKind::write)->write(0, bytes.data(), kBlock);
        ASSERT_EQ(s.markAvailable(piece), StoreStatus::ok) << piece;
    }
    // Twenty availabilities are far below 64 changes, so the index has to be written on request.
    ASSERT_EQ(s.flushIndex(), StoreStatus::ok);
    const std::string index = test::readText(scratch / "s1/index.v1");
    ASSERT_EQ(readLE<std::uint32_t>(index, 20), 9u);
    ASSERT_EQ(index.size(), 64u + 16 * 9);
    // Nine entries hold pieces 0 to 8; the other eleven held pieces are left out without an error.
    EXPECT_EQ(readLE<std::int32_t>(index, 64 + 16 * 8), 8) << "the lowest pieces, in order";
}

// --- Companion files ------------------------------------------------------------

TEST_F(StoreTest, CompanionFilesAreStoredOnceAndCharged)
{
    PieceStore& s = open(4);
    fs::path out;
    const std::string text = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";
    ASSERT_EQ(s.writeCompanion(3, "srt", text.data(), text.size(), out), StoreStatus::ok);
    EXPECT_EQ(out, scratch / "s1/t00000003.srt");
    EXPECT_EQ(test::readText(out), text);
    EXPECT_EQ(test::modeOf(out), 0600u);
    // The text is far shorter than 4096 bytes but is charged a whole unit.
    EXPECT_EQ(s.companionCharges(), 4096);
    // The second call reports success although its content differs. The key is the index and the
    // extension, not the text.
    ASSERT_EQ(s.writeCompanion(3, "srt", "other", 5, out), StoreStatus::ok);
    EXPECT_EQ(test::readText(out), text) << "kept, not rewritten";
    EXPECT_EQ(s.companionCharges(), 4096) << "charged once";

    // An empty file is charged one unit, also only once.
    ASSERT_EQ(s.writeCompanion(4, "vtt", nullptr, 0, out), StoreStatus::ok);
    ASSERT_EQ(s.writeCompanion(4, "vtt", nullptr, 0, out), StoreStatus::ok);
    EXPECT_EQ(s.companionCharges(), 8192);

    const struct {
        std::int32_t index;
        const char* extension;
    } refused[] = {{3, "SRT"}, {3, "sub"}, {3, ""}, {3, "srt/x"}, {-1, "srt"}};
    for (const auto& c : refused) {
        // The output path must keep its old value when the call is refused.
        fs::path untouched = "untouched";
        EXPECT_EQ(s.writeCompanion(c.index, c.extension, "x", 1, untouched), StoreStatus::invalidArgument)
            << c.extension;
        EXPECT_EQ(untouched, "untouched");
    }
    const auto stats = s.stats();
    EXPECT_EQ(stats.companionFiles, 2);
    EXPECT_EQ(stats.companionChargedBytes, 8192);
    // No piece is reserved here, so the commitment is just the metadata reserve and the two
    // companions.
    EXPECT_EQ(stats.committedNow, s.metadataReserved() + 8192);
    // Only the two calls that created a file count; repeated and refused ones do not.
    EXPECT_EQ(stats.allocationBoundaries, 2u);
}

TEST_F(StoreTest, CompanionThatDoesNotFitIsRefused)
{
    PieceStore& s = open(4, 219891);  // reservable limit 196608
    ASSERT_EQ(s.reservableLimit(), 196608);
    // Two pieces of 65536 take 131072 of the 196608 bytes, which leaves room for exactly 65536.
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    ASSERT_EQ(s.reserve(1), StoreStatus::ok);
    std::vector<char> big(65536 + 1, 's');
    fs::path out;
    // One byte too many: 65537 bytes round up to 17 units of 4096, or 69632. The same buffer cut
    // to 65536 fits below.
    EXPECT_EQ(s.writeCompanion(0, "ass", big.data(), big.size(), out), StoreStatus::noRoom);
    EXPECT_FALSE(fs::exists(scratch / "s1/t00000000.ass"));
    EXPECT_EQ(s.stats().capacityRefusals, 1u);
    EXPECT_EQ(s.writeCompanion(0, "ass", big.data(), 65536, out), StoreStatus::ok);
}

// --- Write failures -----------------------------------------------------------

TEST_F(StoreTest, InjectedWriteFaultsBecomeStatuses)
{
    const struct {
        int error;
        StoreStatus expected;
        std::uint64_t diskFull;
    } cases[] = {
        {ENOSPC, StoreStatus::volumeFull, 1},
        {EDQUOT, StoreStatus::volumeFull, 1},
        {EIO, StoreStatus::failed, 0},
        {EMFILE, StoreStatus::noDescriptors, 0},
        {ENFILE, StoreStatus::noDescriptors, 0},
    };
    for (const auto& c : cases) {
        // The old store goes before its directory is deleted. Each case then starts with zeroed
        // counters and a store that has not printed its error line yet.
        store.reset();
        fs::remove_all(scratch / "s1");
        PieceStore& s = open(4);
        ASSERT_EQ(s.reserve(1), StoreStatus::ok);
        // The fault returns the errno to pretend, or 0 to let the write go ahead.
        s.setWriteFault([&](int piece) { return piece == 1 ? c.error : 0; });
        auto lease = s.acquire(1, LeaseKind::write);
        auto bytes = test::pattern(1, 0, kBlock);

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(lease->write(0, bytes.data(), kBlock), c.expected) << c.error;
        // A second failure raises the counters but must not print again.
        EXPECT_EQ(lease->write(kBlock, bytes.data(), kBlock), c.expected) << c.error;
        const std::string printed = ::testing::internal::GetCapturedStderr();
        const std::string line = "[store] first write error: step 3 errno " + std::to_string(c.error) + " ("
                                 + std::strerror(c.error) + ")\n";
        EXPECT_EQ(printed, line) << "printed once per store";

        EXPECT_EQ(s.state(1), PieceState::reserved) << "a failed write changes no bit";
        auto stats = s.stats();
        EXPECT_EQ(stats.ioErrors, 2u);
        // Both failed writes count as disk full for ENOSPC and EDQUOT, giving 2; for the other
        // errors the product is 0.
        EXPECT_EQ(stats.diskFullErrors, 2 * c.diskFull);
        EXPECT_EQ(stats.lastWriteErrno, c.error);
        EXPECT_EQ(stats.lastWriteErrorStep, 3);
        EXPECT_EQ(stats.bytesWritten, 0u);
        EXPECT_EQ(stats.allocationBoundaries, 2u) << "failed writes are boundaries too";

        // A failure does not stick. With the fault removed, the same lease writes the same block,
        // and one block of four leaves the piece filling.
        s.setWriteFault({});
        EXPECT_EQ(lease->write(0, bytes.data(), kBlock), StoreStatus::ok);
        EXPECT_EQ(s.state(1), PieceState::filling);
    }
}

TEST_F(StoreTest, NoteIoErrorMapsErrnoValues)
{
    PieceStore& s = open(1);
    ::testing::internal::CaptureStderr();
    // The first argument is the step that failed. The printed line keeps this first error, while
    // the statistics below keep the latest one, step 2 with EACCES.
    EXPECT_EQ(s.noteIoError(1, ENOSPC), StoreStatus::volumeFull);
    EXPECT_EQ(s.noteIoError(2, EDQUOT), StoreStatus::volumeFull);
    EXPECT_EQ(s.noteIoError(2, EACCES), StoreStatus::failed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("[store] first write error: step 1 errno ") + std::to_string(ENOSPC) + " ("
                  + std::strerror(ENOSPC) + ")\n");
    const auto stats = s.stats();
    EXPECT_EQ(stats.ioErrors, 3u);
    // ENOSPC and EDQUOT both count as disk full; EACCES is only an I/O error.
    EXPECT_EQ(stats.diskFullErrors, 2u);
    EXPECT_EQ(stats.lastWriteErrno, EACCES);
    EXPECT_EQ(stats.lastWriteErrorStep, 2);
}

TEST_F(StoreTest, ChunkThatCannotBeOpenedIsAStepOneError)
{
    PieceStore& s = open(2);
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    // Something that is not a regular file sits where the chunk belongs.
    fs::create_directory(chunk(0));
    // The lease is granted despite the obstacle, because the chunk is opened only when a block is
    // written.
    auto lease = s.acquire(0, LeaseKind::write);
    auto bytes = test::pattern(0, 0, kBlock);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lease->write(0, bytes.data(), kBlock), StoreStatus::failed);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.stats().lastWriteErrorStep, 1);
    // The store leaves the foreign directory in place instead of clearing the way for its chunk.
    EXPECT_TRUE(fs::is_directory(chunk(0)));
}

}  // namespace
}  // namespace kestrin
