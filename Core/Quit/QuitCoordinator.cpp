#include "Core/Quit/QuitCoordinator.h"

// The least form: prepare, await the release, reply true. The timeline, the
// card and "Quit Now" follow.

QuitCoordinator::QuitCoordinator(Async::Clock& clock, Timing timing, Actions actions, NextStep steps, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_timing(timing)
    , m_actions(std::move(actions))
    , m_steps(std::move(steps))
{
}

QuitCoordinator::~QuitCoordinator() = default;

QuitCoordinator::Request QuitCoordinator::requestQuit(std::function<void(bool)> reply)
{
    if (m_isCleaning) {
        if (m_outcome)
            return Request::terminateNow;
        if (!m_reply)
            m_reply = std::move(reply);
        return Request::terminateLater;
    }
    if (!m_actions.hasWork || !m_actions.hasWork())
        return Request::terminateNow;
    m_reply = std::move(reply);
    m_isCleaning = true;
    emit isCleaningChanged();
    emit changed();
    if (m_actions.prepare)
        m_actions.prepare();
    runRelease(QPointer<QuitCoordinator>(this), m_actions.release); // runs on its own
    return Request::terminateLater;
}

QCoro::Task<void> QuitCoordinator::runRelease(QPointer<QuitCoordinator> self,
                                              std::function<QCoro::Task<void>()> release)
{
    if (release) {
        QCoro::Task<void> job = release();
        co_await std::move(job);
    }
    if (!self)
        co_return;
    self->m_outcome = Outcome::completed;
    if (std::function<void(bool)> reply = std::exchange(self->m_reply, nullptr))
        reply(true);
}

QCoro::Task<bool> QuitCoordinator::shutdownForUpdate()
{
    co_return !m_isCleaning;
}

void QuitCoordinator::abandonCompletedUpdateShutdown() { }

void QuitCoordinator::quitNow() { }
