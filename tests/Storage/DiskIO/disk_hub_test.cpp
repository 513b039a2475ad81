// The disk hub: store registry, callbacks and counters.

#include "Storage/disk_hub.h"
#include "support/loopback_swarm.h"

#include <gtest/gtest.h>

#include <libtorrent/performance_counters.hpp>
#include <libtorrent/settings_pack.hpp>

#include <atomic>
#include <future>
#include <thread>

namespace kestrin::test {
namespace {

// Exercises a DiskHub on its own, with no torrent and no disk job. Most tests build a fresh hub,
// install lambdas that write into locals, call the hub's notify methods directly and compare what
// the lambdas recorded with the hub's counters. configFor gives the registry tests a geometry
// whose total size is always whole pieces of 64 KiB. Two tests are about lifetime: they hold only
// a weak_ptr and watch when the hub lets go of a callback, or a closure lets go of the hub.
StoreConfig configFor(const std::filesystem::path& path, int pieces) {
    StoreConfig config;
    config.path = path;
    config.pieceCount = pieces;
    config.pieceLength = 65536;
    config.totalSize = std::int64_t(pieces) * 65536;
    config.budgetBytes = 64 * 1024 * 1024;
    return config;
}

TEST(DiskHubTest, StoresAreCreatedOncePerKey) {
    ScratchDir scratch("kestrin-hub");
    auto hub = std::make_shared<DiskHub>(DiskOptions{});
    const std::string key = (scratch.path() / "a").string();
    EXPECT_EQ(hub->store(key), nullptr) << "never registered";

    auto first = hub->getOrCreate(key, configFor(key, 8));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(hub->store(key), first);
    // The different piece count is deliberate: the 8 read back below shows that the second config
    // was dropped and the store was not rebuilt.
    auto again = hub->getOrCreate(key, configFor(key, 99));
    EXPECT_EQ(again, first) << "a second registration returns the first store unchanged";
    EXPECT_EQ(again->config().pieceCount, 8);

    const std::string other = (scratch.path() / "b").string();
    EXPECT_NE(hub->getOrCreate(other, configFor(other, 2)), first);
}

TEST(DiskHubTest, OptionsDefaultToTheStreamersValues) {
    const DiskOptions options;
    EXPECT_EQ(options.workerThreads, 4);
    EXPECT_EQ(options.stagingLimit, 67108864);
    // Positional order is budgetBytes, workerThreads, stagingLimit. Three different values make a
    // swapped pair show up.
    DiskHub hub(DiskOptions{123, 2, 99});
    EXPECT_EQ(hub.options().budgetBytes, 123);
    EXPECT_EQ(hub.options().workerThreads, 2);
    EXPECT_EQ(hub.options().stagingLimit, 99);
}

TEST(DiskHubTest, CorruptorAnswersAndCounts) {
    auto hub = std::make_shared<DiskHub>(DiskOptions{});
    EXPECT_FALSE(hub->corruptWrite(3, 0)) << "no corruptor installed";
    EXPECT_EQ(hub->writesCorruptedByInjection.load(), 0u);

    std::vector<std::pair<int, int>> asked;
    hub->setWriteCorruptor([&](int piece, int offset) {
        asked.emplace_back(piece, offset);
        return piece == 3;
    });
    EXPECT_TRUE(hub->corruptWrite(3, 0));
    EXPECT_TRUE(hub->corruptWrite(3, 16384));
    EXPECT_FALSE(hub->corruptWrite(4, 0));
    // The counter counts corrupted writes, not questions: three were asked, and the two for piece
    // 3 were answered true.
    EXPECT_EQ(hub->writesCorruptedByInjection.load(), 2u);
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{3, 0}, {3, 16384}, {4, 0}}));

    // An empty function uninstalls the corruptor. The count so far is kept.
    hub->setWriteCorruptor({});
    EXPECT_FALSE(hub->corruptWrite(3, 0));
    EXPECT_EQ(hub->writesCorruptedByInjection.load(), 2u);
}

TEST(DiskHubTest, CallbacksRunOutsideTheHubLockAndMayReenterIt) {
    auto hub = std::make_shared<DiskHub>(DiskOptions{});
    int pressure = 0;
    std::vector<int> blocks;
    hub->setPressureHandler([&] {
        ++pressure;
        // The first notify adds 1 and swaps the handler while it is running. The second runs the
        // replacement and adds 100, hence 101.
        hub->setPressureHandler([&] { pressure += 100; });  // re-entry must not deadlock
    });
    hub->setBlockObserver([&](int piece) { blocks.push_back(piece); });
    hub->notifyPressure();
    hub->notifyPressure();
    hub->noteBlockArrived(7);
    hub->noteBlockArrived(-1);
    EXPECT_EQ(pressure, 101);
    EXPECT_EQ(blocks, (std::vector<int>{7, -1}));

    // The hooks are empty by default; calling them is harmless.
    hub->runWorkerHook();
    hub->runDrainHook();
    hub->runRetryHook();
    hub->runCancelHook();
    // Each hook adds its own power of ten, so a hook that is skipped or run twice changes its own
    // digit of 1111.
    int hooks = 0;
    hub->setWorkerHook([&] { hooks += 1; });
    hub->setDrainHook([&] { hooks += 10; });
    hub->setRetryHook([&] { hooks += 100; });
    hub->setCancelHook([&] { hooks += 1000; });
    hub->runWorkerHook();
    hub->runDrainHook();
    hub->runRetryHook();
    hub->runCancelHook();
    EXPECT_EQ(hooks, 1111);
}

TEST(DiskHubTest, ReplacedCallbackFinishesTheRunningCall) {
    auto hub = std::make_shared<DiskHub>(DiskOptions{});
    std::promise<void> entered;
    std::promise<void> proceed;
    auto proceedFuture = proceed.get_future().share();
    auto state = std::make_shared<int>(0);  // owned by the old callback only
    std::weak_ptr<int> watch = state;
    // The test keeps only the weak_ptr after this move, so `watch` expires exactly when the last
    // copy of the callback is destroyed. set_value() throws on a second call, so this callback may
    // run only once.
    hub->setBlockObserver([state = std::move(state), &entered, proceedFuture](int piece) {
        entered.set_value();
        proceedFuture.wait();
        *state = piece;
    });
    std::thread caller([&] { hub->noteBlockArrived(5); });
    // Without this wait the replacement below could be installed before the call starts, and block
    // 5 would go to the new callback.
    entered.get_future().wait();

    std::atomic<int> newCalls{0};
    hub->setBlockObserver([&](int) { ++newCalls; });
    EXPECT_FALSE(watch.expired()) << "the running call keeps the old callback alive";
    // Must come before join(), because the caller thread is blocked inside the old callback until
    // then.
    proceed.set_value();
    caller.join();
    EXPECT_TRUE(watch.expired());
    // Only block 6 reaches the new callback, so the count of 1 also shows that block 5 was not
    // delivered twice.
    hub->noteBlockArrived(6);
    EXPECT_EQ(newCalls.load(), 1);
}

TEST(DiskHubTest, HighWaterOnlyRises) {
    std::atomic<std::uint64_t> counter{10};
    // Pairs of offered value and expected counter. The counter carries over from step to step,
    // starting at 10.
    const std::pair<std::uint64_t, std::uint64_t> steps[] = {{5, 10}, {10, 10}, {11, 11}, {0, 11}, {1000, 1000}};
    for (const auto& [value, expected] : steps) {
        DiskHub::raiseHighWater(counter, value);
        EXPECT_EQ(counter.load(), expected) << value;
    }
    std::atomic<std::uint64_t> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread t offers the values that leave remainder t when divided by 4, so no two
            // threads offer the same one. The largest, 9999 * 4 + 3 = 39999, comes from thread 3
            // and must survive whatever the others store late.
            for (std::uint64_t v = 0; v < 10000; ++v) DiskHub::raiseHighWater(shared, v * 4 + std::uint64_t(t));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared.load(), 9999u * 4 + 3);
}

TEST(DiskHubTest, ConstructorNeedsASharedHub) {
    // A hub on the stack has no shared_ptr owner, so there is nothing the closure could share.
    DiskHub unowned(DiskOptions{});
    EXPECT_THROW(unowned.constructor(), std::bad_weak_ptr);

    auto hub = std::make_shared<DiskHub>(DiskOptions{0, 1, 64 * 1024 * 1024});
    std::weak_ptr<DiskHub> watch = hub;
    auto make = hub->constructor();
    hub.reset();
    EXPECT_FALSE(watch.expired()) << "the closure keeps the hub alive";
    lt::io_context ioContext;
    lt::settings_pack settings;
    lt::counters counters;
    auto disk = make(ioContext, settings, counters);
    ASSERT_NE(disk, nullptr);
    // Both the disk object and the closure have to be gone before the hub may be expected to
    // expire.
    disk.reset();
    make = nullptr;
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kestrin::test
