/*
 * Works in two passes: the first spreads the bytes of qualifying pad files over the pieces they
 * cover, the second turns each piece's pad bytes into whole blocks and subtracts them.
 */
#include "Storage/required_blocks.h"

#include <algorithm>
#include <cstdint>

namespace kestrin {

namespace {
constexpr std::int64_t blockBytes = 16384;

// Needs value >= 0 and divisor > 0; 16385 bytes make 2 blocks.
std::int64_t ceilDiv(std::int64_t value, std::int64_t divisor) {
    return (value + divisor - 1) / divisor;
}
}  // namespace

std::vector<int> computeRequiredBlocks(const libtorrent::file_storage& files) {
    namespace lt = libtorrent;
    const int pieceCount = files.num_pieces();
    const std::int64_t pieceLength = files.piece_length();
    if (pieceCount <= 0 || pieceLength <= 0) return {};

    std::vector<std::int64_t> padBytes(static_cast<std::size_t>(pieceCount), 0);
    const lt::file_index_t lastFile(files.num_files() - 1);
    for (const lt::file_index_t file : files.file_range()) {
        const std::int64_t size = files.file_size(file);
        if (!files.pad_file_at(file) || size <= 0) continue;
        const lt::peer_request last = files.map_file(file, size - 1, 0);
        // With a piece length of 65536, a pad file whose last byte is at offset 65535 ends on a
        // boundary and counts.
        if ((std::int64_t(last.start) + 1) % pieceLength != 0 && file != lastFile) continue;
        std::int64_t remaining = size;
        for (int piece = static_cast<int>(last.piece); piece >= 0 && remaining > 0; --piece) {
            const std::int64_t here =
                std::min<std::int64_t>(remaining, files.piece_size(lt::piece_index_t(piece)));
            padBytes[static_cast<std::size_t>(piece)] += here;
            remaining -= here;
        }
    }

    std::vector<int> required(static_cast<std::size_t>(pieceCount));
    const std::int64_t nominalBlocks = ceilDiv(pieceLength, blockBytes);
    for (int piece = 0; piece < pieceCount; ++piece) {
        const std::int64_t blocks = ceilDiv(files.piece_size(lt::piece_index_t(piece)), blockBytes);
        const std::int64_t pad = padBytes[static_cast<std::size_t>(piece)];
        std::int64_t count = blocks;
        if (pad != 0) {
            // Starting from the nominal count matters for a short last piece: 20000 bytes are 2
            // blocks, and with 65536-byte pieces and 16384 pad bytes this gives 4 - 1 = 3, capped
            // to 2.
            const std::int64_t whole = nominalBlocks - pad / blockBytes;
            count = whole < 0 ? 0 : std::min(blocks, whole);
        }
        required[static_cast<std::size_t>(piece)] = static_cast<int>(count);
    }
    return required;
}

}  // namespace kestrin
