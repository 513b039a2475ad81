/*
 * Tracks when the user was last active and hides the chrome after a quiet spell. recordActivity()
 * shows it at once, while hiding happens only in evaluate(), so without start() it stays up until
 * setIsVisible(false).
 */
#include "App/Player/PlayerChrome.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

PlayerChrome::Ticker PlayerChrome::timerTicker()
{
    return [](double interval, std::function<void()> tick) -> std::unique_ptr<QObject> {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(static_cast<int>(interval * 1000));
        timer->setTimerType(Qt::CoarseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
        timer->start();
        return timer;
    };
}

PlayerChrome::PlayerChrome(double idleDelay, Async::Clock& clock, Ticker ticker, QObject* parent)
    : QObject(parent), m_idleDelay(idleDelay), m_clock(clock), m_ticker(std::move(ticker))
{
    m_lastActivity = now();
}

PlayerChrome::~PlayerChrome() = default;

double PlayerChrome::now() const
{
    return std::chrono::duration<double>(m_clock.now().time_since_epoch()).count();
}

void PlayerChrome::setIsVisible(bool visible)
{
    if (visible == m_isVisible)
        return;
    m_isVisible = visible;
    emit isVisibleChanged();
}

void PlayerChrome::recordActivity()
{
    m_lastActivity = now();
    setIsVisible(true);
}

void PlayerChrome::start()
{
    // The old tick goes before the new one is made, so the two never overlap.
    m_tick.reset();
    QPointer<PlayerChrome> self(this);
    // The ticker is supplied from outside and may hold the callback longer than this object lives,
    // hence the guarded pointer.
    m_tick = m_ticker(0.25, [self] {
        if (self)
            self->evaluate();
    });
}

void PlayerChrome::stop()
{
    m_tick.reset();
}

void PlayerChrome::evaluate()
{
    // Ending the keep rule does not restart the wait: with a delay of 3 and last activity at 10,
    // releasing it at 20 hides the chrome on the next tick.
    if (m_isVisible && !m_keepsVisible && now() - m_lastActivity >= m_idleDelay)
        setIsVisible(false);
}
