#pragma once

// The application's windows by identifier ("main", "license-agreement",
// "about", "licenses", "settings"). Each identifier has a factory and at
// most one live window: opening it again brings that window forward. A
// window is deleted when it closes. A guard may turn an opening away (the
// agreement gate does).
//
// GUI thread.

#include "App/Legal/LegalWindowServices.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class WindowRegistry : public QObject, public WindowOpener {
    Q_OBJECT

public:
    // Makes a new top-level window (the registry owns it).
    using Factory = std::function<QWidget*()>;
    // Answers whether `identifier` may open now; may open others instead.
    using Guard = std::function<bool(const QString& identifier)>;

    using QObject::QObject;
    ~WindowRegistry() override;

    void add(const QString& identifier, Factory factory);
    void setGuard(Guard guard) { m_guard = std::move(guard); }

    // Creates the window when none lives, then shows, raises and activates it.
    void openWindow(const QString& identifier) override;
    // Closes the window, if one lives.
    void dismiss(const QString& identifier);
    // The live window, or null.
    QWidget* window(const QString& identifier) const;
    // Every live window.
    QList<QWidget*> windows() const;

signals:
    void windowCreated(const QString& identifier, QWidget* window);

private:
    QHash<QString, Factory> m_factories;
    QHash<QString, QPointer<QWidget>> m_windows;
    Guard m_guard;
};
