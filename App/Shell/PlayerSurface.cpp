/*
 * Follows the opening model's phase and swaps the child screen to match it, on a black background
 * that shows when there is none.
 */
#include "App/Shell/PlayerSurface.h"

#include "App/Opening/OpeningModel.h"

#include <QVBoxLayout>

PlayerSurface::PlayerSurface(OpeningModel& model, ScreenFactory makeScreen, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_makeScreen(std::move(makeScreen))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    connect(&model, &OpeningModel::phaseChanged, this, &PlayerSurface::follow);
    follow();
}

void PlayerSurface::follow()
{
    const Opening::Phase& phase = m_model.phase();
    const bool playing = phase.kind() == Opening::Phase::Kind::playing && phase.entry();
    const std::optional<std::int64_t> entryID = playing ? std::optional<std::int64_t>(phase.entry()->id) : std::nullopt;
    // Nothing to do while the same entry has a live screen or nothing plays as before. Going from
    // entry 7 to 9 replaces the screen; entry 7 again without a screen calls the factory once
    // more.
    if (entryID == m_entryID && (m_screen || !playing))
        return;
    if (m_screen) {
        // Later: the old screen may be inside one of its own handlers.
        m_screen->hide();
        m_screen->deleteLater();
        m_screen = nullptr;
    }
    m_entryID = entryID;
    if (!playing || !m_makeScreen)
        return;
    // The factory may return null, which leaves the surface black.
    m_screen = m_makeScreen(*phase.entry(), this);
    if (m_screen) {
        layout()->addWidget(m_screen);
        m_screen->show();
    }
}

#include "moc_PlayerSurface.cpp"
