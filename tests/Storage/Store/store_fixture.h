/*
 * Builds a PieceStore in a scratch directory and brings pieces into a written or available state
 * through its public calls. A piece is reserved, filled block by block under a write lease and
 * then marked available, in that order. Test classes derive from the fixture, which owns both the
 * directory and the store.
 */
#pragma once

// Small helpers for piece store tests: a store in a scratch directory and
// pieces driven into a given state through the public operations.

#include "Storage/piece_store.h"

#include "Storage/Store/scratch_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestrin::test {

constexpr std::int32_t kBlock = 16384;
constexpr std::int64_t kMiB = 1024 * 1024;

inline StoreConfig storeConfig(const std::filesystem::path& path, std::int32_t pieceCount,
                               std::int32_t pieceLength, std::int64_t totalSize,
                               std::int64_t budgetBytes)
{
    StoreConfig config;
    config.path = path;
    config.pieceCount = pieceCount;
    config.pieceLength = pieceLength;
    config.totalSize = totalSize;
    config.budgetBytes = budgetBytes;
    return config;
}

// Bytes of a block that tell pieces and offsets apart.
inline std::vector<char> pattern(std::int32_t piece, std::int32_t offset, std::int32_t length)
{
    // Byte 2 of piece 1 at offset 0 is 131 + 14 = 145. The index restarts with each call, so
    // expected bytes must be requested with the same block offsets as were written.
    std::vector<char> bytes(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < length; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((piece * 131 + offset + i * 7) & 0xff);
    return bytes;
}

// Writes every block of `piece` through a write lease.
inline StoreStatus writeWholePiece(PieceStore& store, std::int32_t piece)
{
    if (StoreStatus s = store.reserve(piece); s != StoreStatus::ok)
        return s;
    auto lease = store.acquire(piece, LeaseKind::write);
    if (!lease)
        return StoreStatus::wrongState;
    const std::int64_t size = store.pieceSize(piece);
    for (std::int64_t offset = 0; offset < size; offset += kBlock) {
        // The last block may be short: 40000 bytes are written as 16384, 16384 and 7232.
        const auto length = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, size - offset));
        auto bytes = pattern(piece, static_cast<std::int32_t>(offset), length);
        if (StoreStatus s = lease->write(static_cast<std::int32_t>(offset), bytes.data(), length);
            s != StoreStatus::ok)
            return s;
    }
    return StoreStatus::ok;
}

inline StoreStatus makeAvailable(PieceStore& store, std::int32_t piece)
{
    if (StoreStatus s = writeWholePiece(store, piece); s != StoreStatus::ok)
        return s;
    // By now writeWholePiece has returned and its write lease has gone out of scope.
    return store.markAvailable(piece);
}

class StoreTest : public ::testing::Test {
protected:
    // A store of `pieceCount` pieces of 64 KiB (4 blocks) with room to spare.
    PieceStore& open(std::int32_t pieceCount = 16, std::int64_t budget = 64 * kMiB,
                     std::int32_t pieceLength = 4 * kBlock, std::int64_t totalSize = -1)
    {
        // A negative total means that all pieces are full; a smaller total gives a short last
        // piece. The cast makes the product 64 bits wide.
        if (totalSize < 0)
            totalSize = static_cast<std::int64_t>(pieceCount) * pieceLength;
        // A second call replaces the store, and references returned earlier are then dangling.
        store = std::make_unique<PieceStore>(
            storeConfig(scratch / "s1", pieceCount, pieceLength, totalSize, budget));
        return *store;
    }
    PieceStore& open(StoreConfig config)
    {
        store = std::make_unique<PieceStore>(std::move(config));
        return *store;
    }
    std::filesystem::path chunk(std::int32_t piece) const
    {
        return scratch / "s1" / SessionDirectory::chunkName(piece);
    }

    // Declared first, so the store is destroyed before its directory is deleted.
    ScratchDir scratch;
    std::unique_ptr<PieceStore> store;
};

}  // namespace kestrin::test
