#pragma once

// WindowChrome: takes buttons off a window's title bar. Applied before the
// window is shown (window managers read the hints when the window maps):
// the removed buttons' hints are cleared, the window gets a fixed size so
// it cannot be zoomed, and a dialog is made a Qt::Dialog window.
//
// GUI thread.

#include <QFlags>

class QWidget;

class WindowChrome {
public:
    enum class Button { closable = 0x2, miniaturizable = 0x4, resizable = 0x8 };
    Q_DECLARE_FLAGS(Buttons, Button)

    WindowChrome(Buttons removing, bool isDialog) : removing(removing), isDialog(isDialog) {}

    // Applies the chrome to `window` (a top-level widget); again does no harm.
    void apply(QWidget* window) const;

    Buttons removing;
    bool isDialog;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(WindowChrome::Buttons)
