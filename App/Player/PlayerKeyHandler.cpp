/*
 * Watches the key events of the whole application and turns those meant for the player window into
 * actions. A press can arrive first as ShortcutOverride, where the filter only says whether it
 * would take the key, and then as KeyPress, where it acts. Both passes ask the playlist first and
 * the router second, and they should agree, or a key would be claimed and then not handled. The
 * router's flags come from update(), and origin() tells it where a press came from.
 */
#include "App/Player/PlayerKeyHandler.h"

#include "App/Player/PlayerWindowController.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace {

// Read-only fields do not count, as nothing can be typed there. A spin box is tested itself
// because it holds the focus on behalf of its inner line edit.
bool isTextField(QWidget* widget)
{
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(widget))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
        return !spin->isReadOnly();
    return false;
}

} // namespace

PlayerKeyHandler::PlayerKeyHandler(PlayerWindowController* window, std::function<void(PlayerKey)> handle,
                                   Hooks hooks, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks))
{
    // The callbacks hold a QPointer, so once the window controller is destroyed they return null
    // or false instead of following a dangling pointer.
    QPointer<PlayerWindowController> controller(window);
    m_router.targetWindow = [controller]() -> QWidget* { return controller ? controller->window() : nullptr; };
    m_router.isFullScreen = [controller] { return controller && controller->isFullScreen(); };
    m_router.perform = std::move(handle);
    qApp->installEventFilter(this);
}

PlayerKeyHandler::~PlayerKeyHandler()
{
    qApp->removeEventFilter(this);
    m_router.isTornDown = true;
}

void PlayerKeyHandler::update(bool isEnabled, bool hasPlaylist, bool hasOpenPopup)
{
    m_router.isEnabled = isEnabled;
    m_router.hasPlaylist = hasPlaylist;
    m_router.hasOpenPopup = hasOpenPopup;
}

PlayerShortcutRouter::Origin PlayerKeyHandler::origin(QObject* receiver) const
{
    PlayerShortcutRouter::Origin result;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (widget == nullptr) {
        // Presses sent to a window handle: the active window's.
        widget = QApplication::activeWindow();
    }
    if (widget == nullptr)
        return result;
    result.window = widget->window();
    QWidget* focus = QApplication::focusWidget();
    // Focus in another window says nothing about this press, so both flags then keep their
    // defaults.
    if (focus != nullptr && focus->window() == result.window) {
        result.textFocused = isTextField(focus);
        result.inPanel = m_hooks.isInPanel(focus);
    }
    return result;
}

// With act false no key is run and the answer is only a forecast for ShortcutOverride. With act
// true the panel's hook runs, and its result decides whether the press stops here or goes on to
// the router.
bool PlayerKeyHandler::playlistTakes(QObject* receiver, const QKeyEvent& event, bool act)
{
    if (!m_router.isEnabled || m_router.isTornDown)
        return false;
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !m_hooks.isInPlaylist(focus))
        return false;
    const auto o = origin(receiver);
    if (o.window == nullptr || o.window != m_router.targetWindow() || o.textFocused)
        return false;
    const auto key = PlayerKeyTable::matchPlaylist(event);
    if (!key)
        return false;
    if (!act) {
        // ← and → may fall through to the player; claim them only as the
        // player would.
        return *key != PlaylistKey::collapse && *key != PlaylistKey::expand;
    }
    return m_hooks.playlistKey(*key);
}

bool PlayerKeyHandler::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    // Only the first delivery of a press counts; propagation to parents and
    // window handles repeat it.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr)
        return false;
    auto& key = static_cast<QKeyEvent&>(*event);
    if (type == QEvent::ShortcutOverride) {
        if (playlistTakes(watched, key, false)
            || m_router.decide(PlayerKeyTable::match(key), key.isAutoRepeat(), origin(watched))
                != PlayerShortcutRouter::Verdict::refuse) {
            // Accepting the override makes Qt deliver the key as a normal KeyPress instead of
            // firing a matching shortcut.
            event->accept();
            return true;
        }
        return false;
    }
    if (playlistTakes(watched, key, true))
        return true;
    return m_router.route(PlayerKeyTable::match(key), key.isAutoRepeat(), origin(watched));
}
