/*
 * Follows one window at a time, tracks whether it is full screen, and keeps the menu bar and
 * cursor in step. State changes arrive through eventFilter() or directly from toggleFullScreen(),
 * and both meet in setFullScreen(), which ignores a value already held. What this class hid is
 * remembered, and detach() puts it back before letting the window go.
 */
#include "App/Player/PlayerWindowController.h"

#include <QEvent>
#include <QMainWindow>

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
    // detach() leaves the full-screen flag alone, so setFullScreen() returns early if the new
    // window is in the same state as the last; the separate syncMenuBar() still hides the new bar
    // then.
    setFullScreen(window->windowState().testFlag(Qt::WindowFullScreen));
    syncMenuBar();
}

void PlayerWindowController::detach()
{
    if (m_window)
        m_window->removeEventFilter(this);
    unhideCursor();
    restoreMenuBar();
    m_window = nullptr;
}

void PlayerWindowController::toggleFullScreen()
{
    if (!m_window)
        return;
    // The exclusive or flips the full-screen bit alone, so a maximised window keeps its other bit.
    // The call below updates at once, and a later state event with the same value is ignored.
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
    // With the chrome hidden, the cursor is to be hidden exactly in full screen, so equal flags
    // need no change. Full screen with a visible cursor gives hide; a normal window with a hidden
    // one gives unhide.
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
    // Stored before syncMenuBar(), which reads it; the signal comes last, so listeners find cursor
    // and menu bar already settled.
    m_isFullScreen = value;
    if (!value)
        unhideCursor();
    syncMenuBar();
    emit isFullScreenChanged();
}

void PlayerWindowController::syncMenuBar()
{
    if (!m_isFullScreen) {
        restoreMenuBar();
        return;
    }
    auto* main = qobject_cast<QMainWindow*>(m_window.data());
    QWidget* bar = main != nullptr ? main->menuWidget() : nullptr;
    // A bar hidden by someone else stays as it is, and is not shown later.
    if (bar == nullptr || bar->isHidden() || m_hiddenMenuBar == bar)
        return;
    // The menus' shortcuts live on the window too, so they keep working.
    bar->hide();
    m_hiddenMenuBar = bar;
}

void PlayerWindowController::restoreMenuBar()
{
    // Only a bar that syncMenuBar() hid is recorded here, so a repeated call shows nothing.
    if (QWidget* bar = m_hiddenMenuBar)
        bar->show();
    m_hiddenMenuBar = nullptr;
}
