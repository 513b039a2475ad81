// Lock rules the compiler checks: Clang's thread-safety attributes
// (-Wthread-safety) behind macros that are empty under other compilers, and a
// mutex and lock that carry them. A member written `GUARDED_BY(m_mutex)` may
// only be touched while `m_mutex` is held; a function marked `REQUIRES(m)` is
// only called with `m` held. scripts/check-thread-safety compiles the engine
// with clang and fails on any breach.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KESTRIN_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KESTRIN_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) KESTRIN_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY KESTRIN_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) KESTRIN_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) KESTRIN_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KESTRIN_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KESTRIN_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KESTRIN_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KESTRIN_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KESTRIN_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KESTRIN_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KESTRIN_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KESTRIN_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KESTRIN_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace kestrin {

// std::mutex as a capability the analysis follows.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

    // Tells the analysis that the caller holds this mutex (a callback run by
    // code that took it); checks nothing at run time.
    void assertHeld() const KESTRIN_THREAD_ATTRIBUTE(assert_capability(this)) {}

private:
    friend class MutexLock;
    std::mutex m_mutex;
};

// Holds a Mutex for its scope (std::unique_lock underneath), and waits on a
// condition variable with it. A wait gives the mutex up and holds it again
// before it returns, so guarded members read after it are read under the lock;
// a predicate is written as a loop around `wait` in the caller, where the
// analysis sees the lock held.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() ACQUIRE() { m_lock.lock(); }
    void unlock() RELEASE() { m_lock.unlock(); }

    void wait(std::condition_variable& cv) { cv.wait(m_lock); }
    template <typename Rep, typename Period>
    std::cv_status waitFor(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout) {
        return cv.wait_for(m_lock, timeout);
    }
    template <typename Clock, typename Duration>
    std::cv_status waitUntil(std::condition_variable& cv, std::chrono::time_point<Clock, Duration> deadline) {
        return cv.wait_until(m_lock, deadline);
    }

private:
    std::unique_lock<std::mutex> m_lock;
};

}  // namespace kestrin
