// Bounds on waits for real work (libVLC, swarms, the real program) grow by
// KESTRIN_TEST_TIME_SCALE, which ctest sets in sanitized builds, where the
// code runs several times slower. A bound only ends a wait that failed, so a
// longer one changes nothing when the code is right.
#pragma once

#include <chrono>
#include <cstdlib>

namespace kestrin::test {

inline int timeScale()
{
    static const int scale = [] {
        const char* text = std::getenv("KESTRIN_TEST_TIME_SCALE");
        const int value = text ? std::atoi(text) : 1;
        return value >= 1 ? value : 1;
    }();
    return scale;
}

template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> bound)
{
    return bound * timeScale();
}

} // namespace kestrin::test
