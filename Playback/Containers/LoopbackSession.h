#pragma once

#include <chrono>

// The one configuration of range requests to the local range server: no
// cache, never a proxy (clients connect straight to the URL's host), and
// the request time-outs. Created once, on first use, and read-only after;
// each inspection opens its own LoopbackRangeClient from it and closes it
// when done, so no connection outlives an inspection.
class LoopbackSession {
public:
    struct Configuration {
        // Limit on establishing the connection.
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(60)};
        // Limit on each request: no progress (sending, or receiving any
        // bytes of the answer) for this long fails it as timed out.
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(180)};
    };

    LoopbackSession() = default;
    explicit LoopbackSession(Configuration configuration) : m_configuration(configuration) {}

    // The process-wide session, created on first use (thread-safe).
    static const LoopbackSession& shared();

    const Configuration& configuration() const { return m_configuration; }

private:
    Configuration m_configuration;
};
