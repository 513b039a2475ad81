// Two changes of ours to libtorrent's piece picker, driven directly here as
// a peer with every piece (one seeder) asks it for blocks.
//
// Partial pieces: the picker serves partly downloaded pieces first once there
// are more of them than 1.5 per peer. After a seek, the pieces started for
// the old position are partial at a low priority while the pieces the reader
// waits for are at the top one; partial pieces now go first only among
// pieces of their own priority or lower (in both modes that follow
// priorities).
//
// Sequential mode: pieces by priority, then by index within a priority, so a
// read-ahead window at falling priorities fills from the reader forwards.
#include <libtorrent/download_priority.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/piece_picker.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace lt = libtorrent;

constexpr int kPieceSize = 256 * 1024;
constexpr int kBlocksPerPiece = kPieceSize / lt::default_block_size;
constexpr int kPieces = 64;

struct PickerCase {
    std::string name;
    lt::picker_options_t options;

    friend void PrintTo(const PickerCase& c, std::ostream* os) { *os << c.name; }
};

class PartialPiecesTest : public ::testing::TestWithParam<PickerCase> {
protected:
    lt::piece_picker picker{std::int64_t(kPieces) * kPieceSize, kPieceSize};
    lt::typed_bitfield<lt::piece_index_t> seederHas{kPieces, true};
    lt::counters counters;

    PartialPiecesTest()
    {
        picker.inc_refcount_all(nullptr);  // one seeder
        for (lt::piece_index_t p{0}; p < lt::piece_index_t{kPieces}; ++p)
            picker.set_piece_priority(p, lt::dont_download);
    }

    // `pieces` wanted at `priority`, each with its first block requested.
    void startPieces(int first, int count, lt::download_priority_t priority)
    {
        for (int p = first; p < first + count; ++p) {
            picker.set_piece_priority(lt::piece_index_t{p}, priority);
            ASSERT_TRUE(picker.mark_as_downloading({lt::piece_index_t{p}, 0}, nullptr));
        }
    }

    std::vector<lt::piece_block> pick(int blocks)
    {
        std::vector<lt::piece_block> picked;
        picker.pick_pieces(seederHas, picked, blocks, 0, nullptr, GetParam().options, {}, 1, counters);
        return picked;
    }
};

std::vector<int> piecesOf(const std::vector<lt::piece_block>& blocks)
{
    std::vector<int> pieces;
    for (const auto& b : blocks)
        if (pieces.empty() || pieces.back() != static_cast<int>(b.piece_index))
            pieces.push_back(static_cast<int>(b.piece_index));
    return pieces;
}

TEST_P(PartialPiecesTest, PiecesOfTheNewPositionComeBeforeTheOldPositionsPartialOnes)
{
    startPieces(0, 10, lt::low_priority);                       // the old window, dropped to 1
    picker.set_piece_priority(lt::piece_index_t{40}, lt::top_priority);  // what the reader waits for
    picker.set_piece_priority(lt::piece_index_t{41}, lt::download_priority_t{6});

    // Enough blocks for both new pieces and then some: the old partial pieces
    // follow in their turn, each block once.
    const auto picked = pick(2 * kBlocksPerPiece + 5);
    ASSERT_EQ(picked.size(), std::size_t(2 * kBlocksPerPiece + 5));
    const auto order = piecesOf(picked);
    const std::vector<int> lead{40, 41};
    ASSERT_GT(order.size(), lead.size());
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + std::ptrdiff_t(lead.size())), lead);
    EXPECT_LT(order[lead.size()], 10);
    std::set<std::pair<int, int>> seen;
    for (const auto& b : picked) {
        EXPECT_TRUE(seen.emplace(static_cast<int>(b.piece_index), b.block_index).second)
            << "block " << b.block_index << " of piece " << static_cast<int>(b.piece_index) << " picked twice";
        EXPECT_FALSE(static_cast<int>(b.piece_index) < 10 && b.block_index == 0) << "a requested block picked again";
    }
}

TEST_P(PartialPiecesTest, PartialPiecesStillGoFirstAmongTheirOwnPriority)
{
    startPieces(0, 4, lt::top_priority);
    picker.set_piece_priority(lt::piece_index_t{40}, lt::top_priority);
    const auto order = piecesOf(pick(kBlocksPerPiece));
    ASSERT_FALSE(order.empty());
    EXPECT_LT(order.front(), 4);
    EXPECT_EQ(std::count(order.begin(), order.end(), 40), 0);
}

TEST_P(PartialPiecesTest, OnlyPartialPiecesWantedAreAllPicked)
{
    startPieces(0, 3, lt::low_priority);
    const auto picked = pick(3 * kBlocksPerPiece);
    EXPECT_EQ(picked.size(), std::size_t(3 * (kBlocksPerPiece - 1)));
    EXPECT_EQ(piecesOf(picked), (std::vector<int>{0, 1, 2}));
}

// The reader is at piece 30: 30 and 31 at the top priority, a read-ahead
// window 32..39 at falling priorities (two pieces a level), an MP4's index
// at 60 at 6, and a piece far behind at 1.
TEST(SequentialPicking, GoesByPriorityThenPieceOrder)
{
    lt::piece_picker picker{std::int64_t(kPieces) * kPieceSize, kPieceSize};
    picker.inc_refcount_all(nullptr);
    for (lt::piece_index_t p{0}; p < lt::piece_index_t{kPieces}; ++p)
        picker.set_piece_priority(p, lt::dont_download);
    const std::vector<std::pair<int, int>> wanted{{5, 1},  {39, 3}, {38, 3}, {37, 4}, {36, 4}, {35, 5}, {34, 5},
                                                  {60, 6}, {33, 6}, {32, 6}, {31, 7}, {30, 7}};
    for (const auto& [piece, priority] : wanted)
        picker.set_piece_priority(lt::piece_index_t{piece}, lt::download_priority_t(std::uint8_t(priority)));

    lt::typed_bitfield<lt::piece_index_t> seederHas{kPieces, true};
    lt::counters counters;
    std::vector<lt::piece_block> picked;
    picker.pick_pieces(seederHas, picked, int(wanted.size()) * kBlocksPerPiece, 0, nullptr,
                       lt::piece_picker::sequential, {}, 1, counters);
    EXPECT_EQ(piecesOf(picked), (std::vector<int>{30, 31, 32, 33, 60, 34, 35, 36, 37, 38, 39, 5}));
    EXPECT_EQ(picked.size(), wanted.size() * std::size_t(kBlocksPerPiece));
}

INSTANTIATE_TEST_SUITE_P(PickerModes, PartialPiecesTest,
                         ::testing::Values(PickerCase{"rarestFirst", lt::piece_picker::rarest_first},
                                           PickerCase{"sequential", lt::piece_picker::sequential}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
