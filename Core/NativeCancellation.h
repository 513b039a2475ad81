#pragma once

// The token a running lane job's work can observe. Plain C++ (no Qt).
// Thread: every member may be called from any thread.

#include <functional>
#include <mutex>
#include <vector>

class NativeCancellation {
public:
    NativeCancellation() = default;
    NativeCancellation(const NativeCancellation&) = delete;
    NativeCancellation& operator=(const NativeCancellation&) = delete;

    // Sets the token once and runs each registered handler once, in
    // registration order, on the calling thread, holding no lock. Later calls
    // do nothing.
    void cancel();

    // Whether cancel() has been called. Work that can stop early reads it
    // between its steps.
    bool cancelled() const;

    // Registers a handler for cancel(). On a token already cancelled the
    // handler runs at once, on the calling thread.
    void addHandler(std::function<void()> handler);

private:
    mutable std::mutex lock;
    bool m_cancelled = false;                   // guarded by lock; once true stays true
    std::vector<std::function<void()>> handlers; // guarded by lock; emptied by cancel()
};
