#pragma once

// The gate run's slow consumer: a second HTTP reader of the range server
// that reads the served file from a start fraction to its end at a low
// rate, stops reading now and then while holding its connection open, and
// compares every 16 KiB with the fixture. Its counters are the only state
// it shares.
//
// Thread: its own std::jthread; the counters are read from any thread under
// their lock; cancel() from any thread.

#include "Harness/GateConfiguration.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class GateSlowConsumerStats {
public:
    // "bytes", "mismatches", "stalls", "connections" and "errors", each 0.
    GateSlowConsumerStats();

    void add(const std::string& key, std::int64_t amount);
    std::map<std::string, std::int64_t> values() const;
    // The counter, 0 when absent.
    std::int64_t value(const std::string& key) const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::int64_t> m_values; // guarded by m_lock
};

// The slow consumer's time limits; tests shorten them.
struct GateSlowConsumerTiming {
    std::chrono::milliseconds stallAfter{std::chrono::seconds(45)};
    std::chrono::milliseconds stallFor{std::chrono::seconds(12)};
    std::chrono::milliseconds retryAfterStatus{std::chrono::seconds(2)};
    std::chrono::milliseconds retryAfterError{std::chrono::seconds(1)};
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(600)};
    std::chrono::milliseconds totalTimeout{std::chrono::seconds(10800)};
};


class GateSlowConsumer {
public:
    static constexpr std::int64_t chunkBytes = 16384;

    using Timing = GateSlowConsumerTiming;

    // Starts reading `url` (a file of `total` bytes) at once. A start
    // fraction outside 0…1 is clamped to the file.
    GateSlowConsumer(GateSlowConsumerPlan plan, std::string url, std::int64_t total, std::string fixture,
                     std::shared_ptr<GateSlowConsumerStats> stats, Timing timing = {});
    // Cancels and waits for the thread.
    ~GateSlowConsumer();
    GateSlowConsumer(const GateSlowConsumer&) = delete;
    GateSlowConsumer& operator=(const GateSlowConsumer&) = delete;

    // Cancels the reading; the thread ends soon after (closing the fixture).
    void cancel();
    // Waits for the thread to end (for tests).
    void join();

    // The first byte the consumer asks for.
    static std::int64_t startOffset(double startFraction, std::int64_t total);

private:
    static void run(std::stop_token stop, GateSlowConsumerPlan plan, std::string url, std::int64_t total,
                    std::string fixture, std::shared_ptr<GateSlowConsumerStats> stats, Timing timing);

    std::jthread m_thread;
};
