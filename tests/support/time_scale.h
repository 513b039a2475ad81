// Bounds on waits for real work (libVLC, swarms, the real program) grow by
// KESTRIN_TEST_TIME_SCALE, which ctest sets in sanitized builds, where the
// code runs several times slower. A bound only ends a wait that failed, so a
// longer one changes nothing when the code is right.
#pragma once

#include <chrono>
#include <cstdio>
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

// Whether the engine's figures are judged: how many bytes came twice, how
// deep a peer's queue grew, its rate against plain libtorrent's, how soon a
// late block was asked again. In a sanitized build the network thread runs
// several times slower, reads its sockets late, and takes that for the
// path's round trip, so those figures describe the build, not the engine;
// they are printed there but not judged. What was fetched, and whether every
// byte is right, is judged in every build. A check that is not judged says
// so, with the scale that turned it off: a scale left exported in a shell
// turns the checks off in any build. `what`: the check, as the output names
// it.
inline bool figuresJudged(char const* what)
{
    if (timeScale() == 1) return true;
    std::printf("[ not judged ] %s: KESTRIN_TEST_TIME_SCALE=%d turns the figure checks off\n", what, timeScale());
    std::fflush(stdout);
    return false;
}

} // namespace kestrin::test
