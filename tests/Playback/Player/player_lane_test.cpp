// The player lane: order, its thread, awaited values and the off-lane stop.
#include "player_test_support.h"

#include "Playback/Player/PlayerLane.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using namespace player_test;

// These tests hand jobs to a PlayerLane from the test thread and check where, in what order and
// with what outcome they ran. Results come back through onLane's future or, for the coroutine,
// through a shared vector filled while the event loop is pumped. Locals captured by reference are
// read only after such a wait, since the lane's thread writes them.
TEST(PlayerLane, RunsJobsOneAtATimeInSubmissionOrderOnItsNamedThread)
{
    PlayerLane lane;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    for (int i = 0; i < 200; ++i) {
        lane.submit([&, i] {
            // fetch_add returns the old count, so anything but 0 means another job is still
            // inside.
            if (running.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            {
                std::lock_guard guard(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    }
    char name[32] = {};
    // Submitted last, this job also acts as a barrier: once it returns, the 200 before it are done
    // and order can be read without the mutex.
    const bool ranOnLane = onLane(lane, [&] {
        pthread_getname_np(pthread_self(), name, sizeof name);
        return lane.isCurrent();
    });
    EXPECT_TRUE(ranOnLane);
    EXPECT_FALSE(lane.isCurrent());
    EXPECT_STREQ(name, "Kestrin.player");
    EXPECT_EQ(lane.name(), "Kestrin.player");
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(PlayerLane, AThrowingJobDoesNotStopTheLane)
{
    PlayerLane lane;
    lane.submit([] { throw std::runtime_error("job failure"); });
    EXPECT_EQ(onLane(lane, [] { return 7; }), 7);
}

// Both parameters are taken by value, so the coroutine frame keeps its own share of the vector
// across suspensions.
QCoro::Task<void> awaitValues(PlayerLane* lane, std::shared_ptr<std::vector<std::string>> out)
{
    // 41 becomes "42" below; off the lane, -1 would become "0".
    const int value = co_await lane->value([lane] { return lane->isCurrent() ? 41 : -1; });
    out->push_back(std::to_string(value + 1));
    try {
        co_await lane->value([]() -> int { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error& error) {
        out->push_back(error.what());
    }
    out->push_back(QThread::currentThread() == QCoreApplication::instance()->thread() ? "gui" : "other");
}

TEST(PlayerLane, ValueResumesTheAwaiterOnItsThreadWithTheResultOrTheError)
{
    app();
    PlayerLane lane;
    auto out = std::make_shared<std::vector<std::string>>();
    awaitValues(&lane, out);
    ASSERT_TRUE(pumpUntil([&] { return out->size() == 3; }));
    EXPECT_EQ(*out, (std::vector<std::string>{"42", "refused", "gui"}));
}

TEST(PlayerLaneDeathTest, AnEngineOperationOffTheLaneStopsTheProcess)
{
    // Other tests of this program leave threads running: re-execute rather
    // than fork mid-flight.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PlayerLane lane;
    // The statement runs in a child process, so this process and its lane survive for the next
    // call.
    EXPECT_DEATH(lane.requireCurrent("PlaybackEngine::open"), "PlaybackEngine::open called off the player lane");
    // On the lane it passes.
    onLane(lane, [&] { lane.requireCurrent("PlaybackEngine::open"); });
}

} // namespace
