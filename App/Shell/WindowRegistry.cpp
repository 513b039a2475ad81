/*
 * Keeps a factory and a guarded pointer per identifier. Opening passes the guard first, then
 * reuses the live window or makes one, and finally brings it forward. A closed window deletes
 * itself, which nulls its pointer, so the next opening runs the factory again.
 */
#include "App/Shell/WindowRegistry.h"

WindowRegistry::~WindowRegistry()
{
    // Pointers of closed windows are null, and deleting null does nothing.
    for (const QPointer<QWidget>& window : std::as_const(m_windows))
        delete window.data();
}

void WindowRegistry::add(const QString& identifier, Factory factory)
{
    m_factories.insert(identifier, std::move(factory));
}

void WindowRegistry::openWindow(const QString& identifier)
{
    if (m_guard && !m_guard(identifier))
        return;
    QPointer<QWidget>& slot = m_windows[identifier];
    if (!slot) {
        const auto factory = m_factories.constFind(identifier);
        if (factory == m_factories.constEnd() || !*factory)
            return;
        QWidget* made = (*factory)();
        if (!made)
            return;
        made->setAttribute(Qt::WA_DeleteOnClose);
        made->setObjectName(identifier);
        slot = made;
        // Sent before the first show, so listeners meet the window while it is still hidden.
        emit windowCreated(identifier, made);
    }
    QWidget* window = slot.data();
    // show alone would leave a minimized window minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

void WindowRegistry::dismiss(const QString& identifier)
{
    if (QWidget* live = window(identifier))
        live->close();
}

QWidget* WindowRegistry::window(const QString& identifier) const
{
    // An unknown identifier yields a default, null pointer.
    return m_windows.value(identifier).data();
}

QList<QWidget*> WindowRegistry::windows() const
{
    QList<QWidget*> live;
    for (const QPointer<QWidget>& window : m_windows) {
        if (window)
            live.append(window.data());
    }
    return live;
}
