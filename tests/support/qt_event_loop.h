#pragma once

// A QCoreApplication for a test program, and a bounded wait that runs its
// event loop (deferred deletes included, which processEvents alone skips
// outside exec()).

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace kestrin::test {

inline QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "kestrin_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop until `done` holds or `bound` passes; answers `done`.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(20))
{
    application();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs the event loop for `span`.
inline void pumpFor(std::chrono::milliseconds span)
{
    pumpUntil([] { return false; }, span);
}

} // namespace kestrin::test
