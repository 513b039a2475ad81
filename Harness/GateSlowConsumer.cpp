/*
 * Reads the served file at a limited rate on a thread of its own and compares it, chunk by chunk,
 * with a local copy. The constructor starts run(), which opens one connection after another, each
 * asking for everything from the current offset on. Only a compared chunk moves the offset, so a
 * broken transfer resumes at a chunk boundary. Results go into mutex-guarded counters shared with
 * the owner, readable during and after the run. A stop request wakes the pauses and ends the loop,
 * which keeps destruction from waiting for the whole file.
 */
#include "Harness/GateSlowConsumer.h"

#include "Playback/Containers/InspectionURL.h"
#include "Playback/Containers/LoopbackRangeClient.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Steady = std::chrono::steady_clock;

// Sleeps unless stopped; false when stopped.
bool pause(std::stop_token stop, Steady::duration duration)
{
    if (duration <= Steady::duration::zero())
        return !stop.stop_requested();
    // Nothing notifies this local condition; only the timeout or a stop request ends the wait, and
    // the false predicate sends spurious wake-ups back to sleep. A plain sleep would hold up
    // join() for its full length.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

// Reads `size` bytes at `offset` into `into` (zeroed first); the count read.
std::int64_t readAt(int fd, std::int64_t offset, std::uint8_t* into, std::size_t size)
{
    std::memset(into, 0, size);
    std::size_t done = 0;
    while (done < size) {
        // pread may return less than asked, so the loop continues from what has arrived. End of
        // file or an error ends it with a short count, which the caller treats as a mismatch.
        const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + std::int64_t(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace

// Presetting the keys makes each of these counters show up as 0 even when its event never happens.
GateSlowConsumerStats::GateSlowConsumerStats()
    : m_values{{"bytes", 0}, {"mismatches", 0}, {"stalls", 0}, {"connections", 0}, {"errors", 0}}
{
}

void GateSlowConsumerStats::add(const std::string& key, std::int64_t amount)
{
    std::lock_guard guard(m_lock);
    m_values[key] += amount;
}

// Copies under one lock, so the counters belong to the same moment; separate value() calls may
// not.
std::map<std::string, std::int64_t> GateSlowConsumerStats::values() const
{
    std::lock_guard guard(m_lock);
    return m_values;
}

std::int64_t GateSlowConsumerStats::value(const std::string& key) const
{
    std::lock_guard guard(m_lock);
    const auto found = m_values.find(key);
    return found == m_values.end() ? 0 : found->second;
}

// The thread gets its own copies of the arguments and shares only the counters.
GateSlowConsumer::GateSlowConsumer(GateSlowConsumerPlan plan, std::string url, std::int64_t total,
                                   std::string fixture, std::shared_ptr<GateSlowConsumerStats> stats, Timing timing)
    : m_thread(&GateSlowConsumer::run, plan, std::move(url), total, std::move(fixture), std::move(stats), timing)
{
}

GateSlowConsumer::~GateSlowConsumer()
{
    cancel();
    join();
}

void GateSlowConsumer::cancel() { m_thread.request_stop(); }

void GateSlowConsumer::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Truncates, so half of 1001 bytes is 500. NaN is caught first because clamp would pass it on to
// the integer conversion. A fraction of 1 gives `total`, and run() then reads nothing.
std::int64_t GateSlowConsumer::startOffset(double startFraction, std::int64_t total)
{
    if (total <= 0 || std::isnan(startFraction))
        return 0;
    const double fraction = std::clamp(startFraction, 0.0, 1.0);
    const double offset = std::trunc(static_cast<double>(total) * fraction);
    return offset >= static_cast<double>(total) ? total : static_cast<std::int64_t>(offset);
}

void GateSlowConsumer::run(std::stop_token stop, GateSlowConsumerPlan plan, std::string url, std::int64_t total,
                           std::string fixture, std::shared_ptr<GateSlowConsumerStats> stats, Timing timing)
{
    const int fd = ::open(fixture.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        stats->add("errors", 1);
        return;
    }
    const auto parsed = InspectionURL::parse(url);
    // The floor of 1 KiB/s keeps the divisor in the pacing sum above zero.
    const double bytesPerSecond = std::max(1.0, plan.kibPerSecond) * 1024.0;
    std::int64_t offset = startOffset(plan.startFraction, total);
    std::vector<std::uint8_t> received;
    received.reserve(chunkBytes);
    std::vector<std::uint8_t> expected(chunkBytes);

    while (!stop.stop_requested() && offset < total) {
        if (!parsed) {
            stats->add("errors", 1);
            break;
        }
        stats->add("connections", 1);
        received.clear();
        const std::int64_t connectionStart = offset;
        // A new pacing window for each connection, so time lost between connections is not made up
        // by a burst.
        Steady::time_point windowStart = Steady::now();
        Steady::time_point stallClock = windowStart;
        double windowBytes = 0;
        bool badStatus = false;

        // Compares one received chunk (a whole one, or the file's short
        // tail), paces and stalls; false ends the transfer.
        const auto consume = [&]() -> bool {
            const auto size = received.size();
            // Counts one mismatch per chunk, however many bytes differ, and reading goes on.
            if (readAt(fd, offset, expected.data(), size) != std::int64_t(size) ||
                std::memcmp(expected.data(), received.data(), size) != 0)
                stats->add("mismatches", 1);
            offset += std::int64_t(size);
            stats->add("bytes", std::int64_t(size));
            received.clear();
            if (stop.stop_requested())
                return false;
            // Measured from the window's start, so small delays don't add up. At 64 KiB/s, 128 KiB
            // including this chunk are due at 2 s; after 1.5 s it sleeps 0.5 s. When behind, it
            // doesn't sleep.
            const double lead = (windowBytes + double(chunkBytes)) / bytesPerSecond -
                                std::chrono::duration<double>(Steady::now() - windowStart).count();
            if (lead > 0 && !pause(stop, std::chrono::duration_cast<Steady::duration>(
                                              std::chrono::duration<double>(lead))))
                return false;
            if (Steady::now() - stallClock > timing.stallAfter) {
                stats->add("stalls", 1);
                if (!pause(stop, timing.stallFor))
                    return false;
                // Without this reset the stall would count as lag and be followed by unpaced
                // reading.
                windowStart = stallClock = Steady::now();
                windowBytes = 0;
            } else {
                windowBytes += double(chunkBytes);
            }
            return offset < total;
        };

        LoopbackRangeClient::StreamOptions options;
        options.idleTimeout = timing.idleTimeout;
        options.totalTimeout = timing.totalTimeout;
        const auto result = LoopbackRangeClient::stream(
            *parsed, "bytes=" + std::to_string(offset) + "-", options,
            [&](int status) {
                // Only a partial response starts at the requested offset; a 200 body would start
                // at byte 0 and be compared with the wrong bytes.
                badStatus = status != 206;
                return !badStatus;
            },
            [&](const std::uint8_t* data, std::size_t size) {
                while (size > 0) {
                    // Network blocks don't match chunks, so each is cut to what the current chunk
                    // still lacks.
                    const std::size_t take = std::min(size, std::size_t(chunkBytes) - received.size());
                    received.insert(received.end(), data, data + take);
                    data += take;
                    size -= take;
                    const bool tail = offset + std::int64_t(received.size()) >= total;
                    if ((received.size() == std::size_t(chunkBytes) || tail) && !consume())
                        return false;
                }
                return true;
            },
            stop);

        // Tested before the result, because consume() also ends the transfer on a stop or at the
        // file's end, and neither counts as an error.
        if (stop.stop_requested() || offset >= total)
            break;
        const bool progressed = offset > connectionStart;
        if (badStatus) {
            stats->add("errors", 1);
            if (!pause(stop, timing.retryAfterStatus))
                break;
        } else if (result.error) {
            stats->add("errors", 1);
            if (!pause(stop, timing.retryAfterError))
                break;
        } else if (!progressed && !pause(stop, timing.retryAfterError)) {
            // A body that ended cleanly without one whole chunk: no hot loop.
            break;
        }
        // A body that ended early: the bytes of an unfinished chunk are
        // dropped and the next connection resumes after the last whole one.
    }
    ::close(fd);
}
