#pragma once

// Cancellation of asynchronous work: an explicit token passed down to every
// cancellable awaitable (lane jobs, sleeps, bounded waits). A copy shares the
// same state. Cancelling is one-way and may happen on any thread.

#include "Core/Async/CancellationError.h"

#include <memory>
#include <stop_token>

namespace Async {

class Cancellation {
public:
    // A fresh token that is not cancelled.
    Cancellation();

    // Cancels this token and every token made from it by child(). Any
    // thread; later calls do nothing.
    void cancel() const noexcept;
    bool isCancelled() const noexcept;

    // Throws CancellationError when cancelled.
    void throwIfCancelled() const;

    // A new token that is cancelled when this one is, and can also be
    // cancelled on its own without touching this one. The link lives as long
    // as any copy of the child.
    Cancellation child() const;

    // For std::stop_callback registrations.
    std::stop_token token() const noexcept { return m_source.get_token(); }

private:
    struct Link;
    std::stop_source m_source;
    std::shared_ptr<Link> m_link; // keeps a child's registration on its parent
};

} // namespace Async
