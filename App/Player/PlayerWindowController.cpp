#include "App/Player/PlayerWindowController.h"

#include <QEvent>

PlayerWindowController::PlayerWindowController(QWidget* cursorTarget, QObject* parent)
    : QObject(parent), m_cursorTarget(cursorTarget)
{
}

PlayerWindowController::~PlayerWindowController()
{
    detach();
}

void PlayerWindowController::attach(QWidget* window)
{
    if (window == nullptr) {
        if (m_window)
            detach();
        return;
    }
    if (window == m_window)
        return;
    detach();
    m_window = window;
    window->installEventFilter(this);
    setFullScreen(window->windowState().testFlag(Qt::WindowFullScreen));
}

void PlayerWindowController::detach()
{
    if (m_window)
        m_window->removeEventFilter(this);
    unhideCursor();
    m_window = nullptr;
}

void PlayerWindowController::toggleFullScreen()
{
    if (!m_window)
        return;
    m_window->setWindowState(m_window->windowState() ^ Qt::WindowFullScreen);
    setFullScreen(m_window->windowState().testFlag(Qt::WindowFullScreen));
}

void PlayerWindowController::restoreNormal(QWidget* window)
{
    if (window != nullptr && window->windowState().testFlag(Qt::WindowFullScreen))
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
}

void PlayerWindowController::hideCursor()
{
    if (m_isCursorHidden)
        return;
    m_isCursorHidden = true;
    if (m_cursorTarget)
        m_cursorTarget->setCursor(Qt::BlankCursor);
}

void PlayerWindowController::unhideCursor()
{
    if (!m_isCursorHidden)
        return;
    m_isCursorHidden = false;
    if (m_cursorTarget)
        m_cursorTarget->unsetCursor();
}

PlayerWindowController::CursorAction PlayerWindowController::cursorAction(bool chromeVisible, bool isFullScreen,
                                                                          bool isCursorHidden)
{
    if (chromeVisible)
        return isCursorHidden ? CursorAction::unhide : CursorAction::none;
    if (isFullScreen == isCursorHidden)
        return CursorAction::none;
    return isFullScreen ? CursorAction::hide : CursorAction::unhide;
}

void PlayerWindowController::applyCursor(bool chromeVisible)
{
    switch (cursorAction(chromeVisible, m_isFullScreen, m_isCursorHidden)) {
    case CursorAction::hide:
        hideCursor();
        break;
    case CursorAction::unhide:
        unhideCursor();
        break;
    case CursorAction::none:
        break;
    }
}

bool PlayerWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowStateChange)
        setFullScreen(m_window->windowState().testFlag(Qt::WindowFullScreen));
    return QObject::eventFilter(watched, event);
}

void PlayerWindowController::setFullScreen(bool value)
{
    if (value == m_isFullScreen)
        return;
    m_isFullScreen = value;
    if (!value)
        unhideCursor();
    emit isFullScreenChanged();
}
