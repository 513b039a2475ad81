#include "Core/Async/Cancellation.h"

namespace Async {

struct Cancellation::Link {
    struct Forward {
        std::stop_source child;
        void operator()() const noexcept { child.request_stop(); }
    };
    std::stop_callback<Forward> callback;
    // The parent's own link, so that a chain of children stays connected.
    std::shared_ptr<Link> parent;
};

Cancellation::Cancellation() = default;

void Cancellation::cancel() const noexcept
{
    // request_stop is logically const: the state is shared by every copy.
    std::stop_source source = m_source;
    source.request_stop();
}

bool Cancellation::isCancelled() const noexcept
{
    return m_source.stop_requested();
}

void Cancellation::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

Cancellation Cancellation::child() const
{
    Cancellation result;
    // A stop_callback cannot move: build the link in place.
    result.m_link.reset(new Link{
        std::stop_callback<Link::Forward>(m_source.get_token(), Link::Forward{result.m_source}), m_link});
    return result;
}

} // namespace Async
