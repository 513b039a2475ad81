/*
 * Handlers are moved out or checked under the lock but called after it is released, so a handler
 * may use the same token without deadlocking.
 */
#include "Core/NativeCancellation.h"

void NativeCancellation::cancel()
{
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard guard(lock);
        if (m_cancelled)
            return;
        m_cancelled = true;
        taken.swap(handlers);
    }
    for (auto& handler : taken)
        handler();
}

bool NativeCancellation::cancelled() const
{
    std::lock_guard guard(lock);
    return m_cancelled;
}

void NativeCancellation::addHandler(std::function<void()> handler)
{
    {
        std::lock_guard guard(lock);
        if (!m_cancelled) {
            // Checked and stored under one lock, so cancel() either takes this handler or has
            // already set the flag.
            handlers.push_back(std::move(handler));
            return;
        }
    }
    handler();
}
