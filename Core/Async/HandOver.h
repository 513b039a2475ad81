#pragma once

// Marks for ThreadSanitizer where work passes between threads through Qt's own
// queues (the thread pool's task queue, a posted event). Qt is not built with
// the sanitizer and its QMutex waits on futexes the sanitizer cannot see, so
// without these marks everything written before such a hand-over looks
// unordered with the reads of the thread that runs the work. In other builds
// the marks compile to nothing.
//
//   Async::publishHandOver(task);  // sending thread, after its last write
//   pool->start(task);             // Qt queues it
//   Async::receiveHandOver(this);  // running thread, before its first read

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define KESTRIN_HAND_OVER_MARKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRIN_HAND_OVER_MARKS 1
#endif
#endif

#ifdef KESTRIN_HAND_OVER_MARKS
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace Async {

// Every write this thread made so far happens before a later
// receiveHandOver(key) on another thread.
inline void publishHandOver([[maybe_unused]] const void* key) noexcept
{
#ifdef KESTRIN_HAND_OVER_MARKS
    __tsan_release(const_cast<void*>(key));
#endif
}

// Orders this thread after the publishHandOver(key) calls made before it.
inline void receiveHandOver([[maybe_unused]] const void* key) noexcept
{
#ifdef KESTRIN_HAND_OVER_MARKS
    __tsan_acquire(const_cast<void*>(key));
#endif
}

// A callable handed to another thread inside a Qt-owned object (the functor
// of QMetaObject::invokeMethod): each move publishes the new copy, and the
// copy is received before it is called or destroyed. A call publishes it
// again when it ends, since Qt may destroy it on the thread that queued it.
// Its address is the key, so the last move (into Qt's object) must be the one
// that is queued.
template <class Function>
class HandedOver {
public:
    explicit HandedOver(Function function) : m_function(std::move(function)) { publishHandOver(this); }
    HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<Function>)
        : m_function(std::move(other.m_function))
    {
        publishHandOver(this);
    }
    HandedOver(const HandedOver& other) : m_function(other.m_function) { publishHandOver(this); }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { receiveHandOver(this); }

    decltype(auto) operator()()
    {
        receiveHandOver(this);
        const Republish republish{this};
        return m_function();
    }

private:
    struct Republish {
        const void* key;
        ~Republish() { publishHandOver(key); }
    };

    Function m_function;
};

} // namespace Async
