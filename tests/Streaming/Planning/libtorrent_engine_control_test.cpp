#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "Streaming/libtorrent_engine_control.h"
#include "Streaming/piece_scheduler.h"
#include "Streaming/swarm_network.h"
#include "test_torrent.h"

namespace kestrin {
namespace {

namespace lt = libtorrent;

// A real session on 127.0.0.1 with one torrent and no peers: the control's
// calls must reach libtorrent's piece picker as the scheduler meant them.
class LibtorrentControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("kestrin-control-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        session = std::make_unique<lt::session>(lt::session_params(swarmSettings(SwarmNetwork{}, streamerAlertMask())));
        lt::add_torrent_params params;
        params.ti = testing::makeTorrent(false, 6);
        params.save_path = dir.string();
        params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        params.file_priorities = {lt::download_priority_t(4)};
        params.piece_priorities.assign(6, lt::dont_download);
        handle = session->add_torrent(params);
    }

    void TearDown() override {
        session.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::vector<int> piecePriorities() {
        std::vector<int> out;
        for (auto p : handle.get_piece_priorities()) out.push_back(static_cast<int>(static_cast<std::uint8_t>(p)));
        return out;
    }

    // Waits, bounded, for libtorrent to confirm file priorities.
    bool waitForFilePriorities() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < 100 && std::chrono::steady_clock::now() < deadline; ++i) {
            session->wait_for_alert(std::chrono::milliseconds(100));
            std::vector<lt::alert*> alerts;
            session->pop_alerts(&alerts);
            for (lt::alert* a : alerts)
                if (lt::alert_cast<lt::file_prio_alert>(a)) return true;
        }
        return false;
    }

    std::filesystem::path dir;
    std::unique_ptr<lt::session> session;
    lt::torrent_handle handle;
};

TEST_F(LibtorrentControlTest, PiecePrioritiesAndDeadlinesReachThePicker) {
    LibtorrentControl control(&handle);
    control.setPiecePriorities({{1, 5}, {3, 1}, {1, 6}});  // applied in order: 1 ends at 6
    EXPECT_EQ(piecePriorities(), (std::vector<int>{0, 6, 0, 1, 0, 0}));
    control.setDeadline(4, 100);
    EXPECT_EQ(piecePriorities()[4], 7);
    control.resetDeadline(4);
    control.setPiecePriorities({{4, 0}});
    EXPECT_EQ(piecePriorities(), (std::vector<int>{0, 6, 0, 1, 0, 0}));
}

TEST_F(LibtorrentControlTest, FilePrioritiesAreConfirmedByAnAlert) {
    LibtorrentControl control(&handle);
    control.setFilePriorities({0});
    ASSERT_TRUE(waitForFilePriorities());
    const auto files = handle.get_file_priorities();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(static_cast<int>(static_cast<std::uint8_t>(files[0])), 0);
}

// File priorities reset every piece priority inside libtorrent; the scheduler's
// resync after the confirmation must bring the picker back to the plan.
TEST_F(LibtorrentControlTest, SchedulerResyncRestoresThePlanAfterFilePriorities) {
    LibtorrentControl control(&handle);
    PieceScheduler scheduler(control, 0, 5);
    DemandBook::Plan plan;
    plan.wanted = {{1, 7, 0, true, false}, {2, 5, -1, false, false}, {3, 2, -1, false, false}};
    const std::vector<int> expected{0, 7, 5, 2, 0, 0};
    scheduler.apply(plan, {});
    EXPECT_EQ(piecePriorities(), expected);

    scheduler.requestFilePriorities({1});
    ASSERT_TRUE(waitForFilePriorities());
    EXPECT_EQ(piecePriorities(), (std::vector<int>(6, 1)));  // what the scheduler must undo
    scheduler.apply(plan, {});  // still pending: deferred
    EXPECT_EQ(scheduler.deferredApplies, 1u);
    scheduler.onFilePrioritiesApplied();
    scheduler.apply(plan, {});
    EXPECT_EQ(piecePriorities(), expected);
}

// Records the picker's priorities as each deadline reaches it. The engine
// cancels the requests in flight when its first deadline after none arrives,
// and peers pick again at once from what it wants at that moment.
class DeadlineWatch final : public EngineControl {
public:
    explicit DeadlineWatch(LibtorrentControl& inner) : inner(inner) {}
    void setFilePriorities(const std::vector<int>& p) override { inner.setFilePriorities(p); }
    void setPiecePriorities(const std::vector<std::pair<int, int>>& p) override { inner.setPiecePriorities(p); }
    void setDeadline(int piece, int milliseconds) override {
        std::vector<int> seen;
        for (auto p : inner.handle->get_piece_priorities())
            seen.push_back(static_cast<int>(static_cast<std::uint8_t>(p)));
        atDeadline.push_back(std::move(seen));
        inner.setDeadline(piece, milliseconds);
    }
    void resetDeadline(int piece) override { inner.resetDeadline(piece); }
    void setWaitedPieces(const std::vector<int>& p) override { inner.setWaitedPieces(p); }

    LibtorrentControl& inner;
    std::vector<std::vector<int>> atDeadline;
};

// A reader that moved from piece 1 to piece 4: when the new position's first
// deadline reaches the engine (and cancels the old position's requests), the
// engine must already want none of the old position, or peers ask for those
// blocks again while the cancelled ones are still on their way. Afterwards the
// old pieces stay at 0: dropping a deadline sets a piece back to low priority
// inside libtorrent, so a 0 sent before it would be undone.
TEST_F(LibtorrentControlTest, AReaderThatMovedAwayLeavesTheOldPositionUnwantedBeforeTheNewDeadlines) {
    LibtorrentControl libtorrentControl(&handle);
    DeadlineWatch control(libtorrentControl);
    PieceScheduler scheduler(control, 0, 5);
    DemandBook::Plan before;
    before.wanted = {{1, 7, 0, true, false}, {2, 7, 20, true, false}, {3, 5, -1, false, false}};
    scheduler.apply(before, {});
    ASSERT_EQ(piecePriorities(), (std::vector<int>{0, 7, 7, 5, 0, 0}));

    control.atDeadline.clear();
    DemandBook::Plan after;
    after.wanted = {{4, 7, 0, true, false}, {5, 5, -1, false, false}};
    scheduler.apply(after, {});
    EXPECT_EQ(scheduler.deadlineRestarts, 1u);
    ASSERT_EQ(control.atDeadline.size(), 1u);
    const std::vector<int>& seen = control.atDeadline.front();
    EXPECT_EQ(seen[1], 0);
    EXPECT_EQ(seen[2], 0);
    EXPECT_EQ(seen[3], 0);
    EXPECT_NE(seen[4], 0) << "the engine would want nothing between the two";
    EXPECT_EQ(piecePriorities(), (std::vector<int>{0, 0, 0, 0, 7, 5}));
}

}  // namespace
}  // namespace kestrin
