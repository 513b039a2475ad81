#pragma once

// PlayerWindowController: the player's hold on its top-level window:
// whether it is in full screen (following WindowStateChange), the
// full-screen toggle, and the pointer's hide and unhide kept paired through
// `isCursorHidden`. The window manager owns the title bar and its buttons:
// in a window they stay while the player's own title and controls fade. In
// full screen only the video and the player's controls show, so the
// window's in-window menu bar is hidden there and shown again when the
// window leaves full screen or the player leaves the window.
//
// Thread: GUI thread.

#include <QObject>
#include <QPointer>
#include <QWidget>

class PlayerWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isFullScreen READ isFullScreen NOTIFY isFullScreenChanged)

public:
    enum class CursorAction { none, hide, unhide };

    // `cursorTarget` is the widget whose cursor hides (the player screen).
    explicit PlayerWindowController(QWidget* cursorTarget, QObject* parent = nullptr);
    ~PlayerWindowController() override;

    // Follows `window` (null: detaches). The same window twice is a no-op.
    void attach(QWidget* window);
    // Settles an outstanding hide and forgets the window.
    void detach();
    QWidget* window() const { return m_window; }

    bool isFullScreen() const { return m_isFullScreen; }
    // Flips the full-screen state, keeping maximised; nothing without a window.
    void toggleFullScreen();
    // Whether the window's menu bar is hidden by the player (full screen).
    bool hidesMenuBar() const { return m_hiddenMenuBar != nullptr; }

    bool isCursorHidden() const { return m_isCursorHidden; }
    void hideCursor();   // only when not hidden
    void unhideCursor(); // only when hidden

    // The pointer's reaction to the chrome showing or hiding: shown, unhide
    // an outstanding hide; hidden, hide in full screen and unhide otherwise.
    static CursorAction cursorAction(bool chromeVisible, bool isFullScreen, bool isCursorHidden);
    void applyCursor(bool chromeVisible);

    // Leaves full screen (a window that left the player returns to normal).
    static void restoreNormal(QWidget* window);

signals:
    void isFullScreenChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setFullScreen(bool value);
    // Hides the window's menu bar in full screen; shows it again otherwise.
    void syncMenuBar();
    void restoreMenuBar();

    QPointer<QWidget> m_cursorTarget;
    QPointer<QWidget> m_window;
    bool m_isFullScreen = false;
    bool m_isCursorHidden = false;
    QPointer<QWidget> m_hiddenMenuBar;
};
