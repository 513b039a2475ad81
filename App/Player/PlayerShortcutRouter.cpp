/*
 * Sorts a key press into refuse, swallow or perform through a chain of checks where the first
 * match settles the verdict. route() asks decide() for it and sets state or runs the callback only
 * on perform. The default targetWindow returns null, so every press is refused until it is
 * replaced.
 */
#include "App/Player/PlayerShortcutRouter.h"

#include <QApplication>

PlayerShortcutRouter::PlayerShortcutRouter() : keyWindow([] { return QApplication::activeWindow(); }) {}

PlayerShortcutRouter::Verdict PlayerShortcutRouter::decide(std::optional<PlayerKey> action, bool isRepeat,
                                                          const Origin& origin) const
{
    if (!isEnabled || !action || isTornDown)
        return Verdict::refuse;
    QWidget* target = targetWindow();
    if (target == nullptr || origin.window == nullptr || origin.window != target)
        return Verdict::refuse;
    QWidget* key = keyWindow();
    if (key == nullptr || key != target || origin.textFocused)
        return Verdict::refuse;
    if (origin.inPanel) {
        const bool panelKey = *action == PlayerKey::playlist || *action == PlayerKey::info
            || *action == PlayerKey::tracks || *action == PlayerKey::exitFullScreen;
        if (!hasOpenPopup || !panelKey)
            return Verdict::refuse;
    }
    if (*action == PlayerKey::playlist && !hasPlaylist)
        return Verdict::refuse;
    // In full screen a first press performs and repeats are swallowed; in a window it needs an
    // open popup and then follows the repeat table below.
    if (*action == PlayerKey::exitFullScreen) {
        if (isFullScreen())
            return isRepeat ? Verdict::swallow : Verdict::perform;
        if (!hasOpenPopup)
            return Verdict::refuse;
    }
    if (isRepeat && PlayerKeyTable::row(*action).repeat == PlayerKeyTable::Repeat::swallow)
        return Verdict::swallow;
    return Verdict::perform;
}

bool PlayerShortcutRouter::route(std::optional<PlayerKey> action, bool isRepeat, const Origin& origin)
{
    const Verdict verdict = decide(action, isRepeat, origin);
    if (verdict == Verdict::refuse)
        return false;
    if (verdict == Verdict::perform) {
        // Set before the callback runs, so a press arriving while Stop is being performed is
        // already refused.
        if (*action == PlayerKey::stop)
            isTornDown = true;
        perform(*action);
    }
    return true;
}
