#pragma once

// How many 16 KiB blocks of each piece libtorrent actually downloads: blocks
// that hold only pad-file bytes at the end of a piece are never requested
// nor written, so a piece is complete once its required blocks are written.

#include <vector>

#include <libtorrent/file_storage.hpp>

namespace kestrin {

// One entry per piece of `files`, in piece order. Matches libtorrent's own
// rule: a pad file counts only when it ends on a piece boundary or is the
// last file; its bytes are charged backwards over the pieces it covers; a
// piece with pad bytes requires ceil(pieceLength / 16 KiB) minus its whole
// pad blocks, never more than its block count and never below zero.
std::vector<int> computeRequiredBlocks(const libtorrent::file_storage& files);

}  // namespace kestrin
