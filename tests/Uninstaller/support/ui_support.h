// Support for the uninstaller's model, screen and program tests: the widget
// application with its palettes and screenshots (support/widget_appearance.h),
// event pumps, scriptable running instances, a quit-wait clock that can hold
// the engine in its wait, and a model over a fake home.
#pragma once

#include "Uninstaller/UninstallerModel.h"
#include "Uninstaller/support/fakes.h"
#include "support/widget_appearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <functional>

namespace kestrin::test {

inline QApplication& uiApplication() { return widgetApplication(); }

inline bool pumpUntilUi(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

inline void pumpUi(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Running instances by script: `running` instances until `quitAfterRequests`
// quit requests have arrived (never with a negative count).
class FakeProcesses final : public Uninstaller::ProcessControlling {
public:
    std::vector<Uninstaller::RunningInstance> instances() const override
    {
        std::lock_guard lock(m_mutex);
        if (!running || (quitAfterRequests >= 0 && requests >= quitAfterRequests))
            return {};
        return {Uninstaller::RunningInstance{QStringLiteral("fake")}};
    }
    void requestQuit() const override
    {
        std::lock_guard lock(m_mutex);
        ++requests;
    }
    // Safe while a run polls.
    void setRunning(bool value)
    {
        std::lock_guard lock(m_mutex);
        running = value;
    }
    bool running = false;
    int quitAfterRequests = 1;
    mutable int requests = 0;

private:
    mutable std::mutex m_mutex;
};

// A quit-wait clock under the test's hand: virtual time moves by each
// sleep's full duration; while held, a sleep blocks until released or
// cancelled.
class GateClock final : public Uninstaller::UninstallClock {
public:
    TimePoint now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void sleep(Duration duration, std::stop_token stop) const override
    {
        std::unique_lock lock(m_mutex);
        ++m_sleeps;
        m_changed.notify_all();
        std::condition_variable_any& changed = m_changed;
        changed.wait(lock, stop, [this] { return !m_held; });
        m_now += duration;
    }
    void hold(bool held)
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
        m_changed.notify_all();
    }
    int sleeps() const
    {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    mutable TimePoint m_now{std::chrono::hours(1)};
    mutable int m_sleeps = 0;
    bool m_held = false;
};

// A fake home with its services, and models over it.
struct UninstallerFixture {
    FakeHome home;
    std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
    std::shared_ptr<Uninstaller::InstalledAppVerifier> verifier =
        std::make_shared<Uninstaller::InstalledAppVerifier>(testKeys().publicKey);
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<GateClock> clock = std::make_shared<GateClock>();

    Uninstaller::UninstallEngine::Services services() const
    {
        return Uninstaller::UninstallEngine::Services{processes, preferences, verifier, clock};
    }
    Uninstaller::UninstallEngine engine() const { return Uninstaller::UninstallEngine(home.context(), services()); }

    // Everything a user has, with a verified copy of the app.
    void addEverything()
    {
        home.addUserData();
        preferences->setHasKeys(bundleIdentifier, true);
        home.installCopy(home.userApps());
    }
    // A copy of the app that fails verification (no seal).
    void addUnsealedCopy() const { makeInstallTree(home.systemApps() / "Kestrin"); }
};

} // namespace kestrin::test
