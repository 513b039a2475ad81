/*
 * Rewrites a window's flags from the wanted buttons, then freezes its size.
 */
#include "App/Shell/WindowChrome.h"

#include <QWidget>

void WindowChrome::apply(QWidget* window) const
{
    if (!window)
        return;
    Qt::WindowFlags flags = window->windowFlags();
    // The window type is a multi-bit value, so the old one is cleared before another is merged in.
    flags &= ~Qt::WindowType_Mask;
    flags |= isDialog ? Qt::Dialog : Qt::Window;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
        | Qt::WindowMinimizeButtonHint;
    flags &= ~Qt::WindowMaximizeButtonHint; // no zoom
    if (removing.testFlag(Button::closable))
        flags &= ~Qt::WindowCloseButtonHint;
    if (removing.testFlag(Button::miniaturizable))
        flags &= ~Qt::WindowMinimizeButtonHint;
    // setWindowFlags hides a visible window, so this belongs before show.
    window->setWindowFlags(flags);
    // A fixed size keeps window managers from offering zoom (and resizing).
    window->adjustSize();
    // Takes the larger value per dimension: 300x200, 320x150 and 310x220 give 320x220.
    window->setFixedSize(window->sizeHint().expandedTo(window->minimumSizeHint()).expandedTo(window->size()));
}
