#pragma once

// The startup buffer: before the player opens a torrent file, wait until
// enough bytes from the start position are cached that the first minutes
// play without a stall. The container's index turns the target media time
// into a byte range (bounded by a share of the cache budget), a hold asks
// the engine to fetch that range first, and the cached prefix is polled
// until the range is complete, nothing new arrived for too long, or the
// engine reports that it cannot store what arrives (a full disk).
//
// Thread: run() is a coroutine on the awaiting thread (the GUI thread); it
// never blocks it: the source does its engine work on its own lane. A
// StartupHold may be released from any thread.

#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Core/Session/CacheBudget.h"
#include "Core/Session/StartupProgress.h"
#include "Playback/Containers/PlayableTimeIndex.h"
#include "Streaming/Values/KestrinError.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Keeps a byte range wanted by the engine until released. release() runs
// the action at most once; dropping the last reference releases too. A hold
// without an action is empty.
class StartupHold {
public:
    using Action = std::function<void()>;

    explicit StartupHold(Action action = {}) : m_action(std::move(action)) {}
    ~StartupHold() { release(); }
    StartupHold(const StartupHold&) = delete;
    StartupHold& operator=(const StartupHold&) = delete;

    void release()
    {
        Action action;
        {
            std::lock_guard guard(m_lock);
            action = std::exchange(m_action, nullptr);
        }
        if (action)
            action();
    }

    bool isHeld() const
    {
        std::lock_guard guard(m_lock);
        return static_cast<bool>(m_action);
    }

private:
    mutable std::mutex m_lock;
    Action m_action; // guarded by m_lock
};

// What the startup buffer reads of the playback session.
class StartupBufferSource {
public:
    virtual ~StartupBufferSource() = default;

    // The range server's URL of the file.
    virtual QUrl url() const = 0;
    // The file's length in bytes.
    virtual std::int64_t fileLength() const = 0;
    // The session's cache budget.
    virtual SessionCacheBudget budget() const = 0;
    // Contiguous cached bytes from `offset` on; 0 when none, when the session
    // has stopped or when cancelled. Never throws.
    virtual QCoro::Task<std::int64_t> verifiedBytes(std::int64_t offset, Async::Cancellation cancellation) = 0;
    // Asks the engine to want [offset, offset + bytes) first; an empty hold
    // when the session cannot serve the request (stopped, cancelled). Never
    // throws.
    virtual QCoro::Task<std::shared_ptr<StartupHold>> openHold(std::int64_t offset, std::int64_t bytes,
                                                               Async::Cancellation cancellation) = 0;
    // The storage or diskFull error every read of the session now meets,
    // once the engine has failed to store its data; nothing until then.
    // Cheap, never blocks, never throws.
    virtual std::optional<KestrinError> storageFailure() { return std::nullopt; }
};

struct StartupBufferPolicy {
    std::int64_t targetMs = 150000;                        // media time to buffer ahead of the start
    double cacheFraction = 0.5;                            // share of the budget the buffer may fill
    std::int64_t fallbackBytes = 67108864;                 // bytes to buffer without a usable index
    std::chrono::milliseconds stallTimeout{45000};         // no growth for this long: give up
    std::chrono::milliseconds indexTimeout{45000};         // longest wait for the container index
    std::chrono::milliseconds pollInterval{250};           // pause between two looks at the cache

    // The values the opening workflow passes (the defaults above).
    static StartupBufferPolicy opening() { return {}; }

    friend bool operator==(const StartupBufferPolicy&, const StartupBufferPolicy&) = default;
};

struct StartupBufferPlan {
    using Limit = StartupBufferLimit;

    std::int64_t startOffset = 0;          // first byte of the range to buffer
    std::int64_t requiredBytes = 1;        // its length, at least 1
    std::int64_t startTimeMs = 0;          // the start position clamped into the duration (0 without index)
    std::optional<std::int64_t> targetMs;  // media time the range covers; absent when 0 or without index
    Limit limit = Limit::noIndex;
    std::optional<PlayableTimeIndex> index;

    friend bool operator==(const StartupBufferPlan&, const StartupBufferPlan&) = default;
};

struct StartupBufferOutcome {
    enum class Kind : std::uint8_t { ready, stalled, failed };

    static StartupBufferOutcome ready() { return {Kind::ready, {}, {}}; }
    static StartupBufferOutcome stalled(StartupProgress last) { return {Kind::stalled, last, {}}; }
    static StartupBufferOutcome failed(StartupProgress last, KestrinError error)
    {
        return {Kind::failed, last, std::move(error)};
    }

    Kind kind = Kind::ready;
    StartupProgress progress;            // the last progress of a stalled or failed run
    std::optional<KestrinError> failure; // the source's storage failure that ended a failed run

    friend bool operator==(const StartupBufferOutcome&, const StartupBufferOutcome&) = default;
};

namespace StartupBuffer {

struct Result {
    StartupBufferOutcome outcome;
    StartupBufferPlan plan;
    std::shared_ptr<StartupHold> hold; // still held; the caller releases it
};

// Reads the container index of the file at a URL: the index, nothing for
// no usable index; throws Async::CancellationError when cancelled (any
// other exception also counts as no index).
using IndexReader = std::function<QCoro::Task<std::optional<PlayableTimeIndex>>(std::string url,
                                                                                 Async::Cancellation cancellation)>;

// The application's reader: ContainerInspection::readIndex over the shared
// loopback session.
IndexReader containerIndexReader();

// The range to buffer, from the index (when there is one) or the fallback.
StartupBufferPlan plan(const std::optional<PlayableTimeIndex>& index, std::int64_t startPositionMs,
                       std::int64_t fileLength, SessionCacheBudget budget, const StartupBufferPolicy& policy);

// The progress of `verified` cached bytes from the plan's start.
StartupProgress progress(const StartupBufferPlan& plan, std::int64_t verified);

// One run: index (bounded by min(stallTimeout, indexTimeout)), plan, hold,
// then polls until ready, stalled or failed (the source's storage failure,
// looked at on every poll). `progress` is called once per poll, on
// the awaiting thread. Cancellation at any point releases the hold and
// throws Async::CancellationError. The stall clock starts before the index
// read; only a cached prefix longer than every earlier reading is growth.
// REQUIRES: `clock` outlives the run; awaited on a thread with an event loop.
QCoro::Task<Result> run(std::shared_ptr<StartupBufferSource> source, std::int64_t startPositionMs,
                        StartupBufferPolicy policy, std::function<void(const StartupProgress&)> progress,
                        Async::Cancellation cancellation, Async::Clock& clock = Async::Clock::continuous(),
                        IndexReader readIndex = containerIndexReader());

} // namespace StartupBuffer
