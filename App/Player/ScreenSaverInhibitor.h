#pragma once

// Keeps the display awake while a video plays: org.freedesktop.ScreenSaver
// Inhibit over the session bus, UnInhibit when released. libVLC does this
// only for its own video windows; ours draws through callbacks. Without a
// session bus or the service nothing happens. Calls are asynchronous; a
// release before the cookie arrives releases it on arrival.
//
// Thread: GUI thread.

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class ScreenSaverInhibitor : public QObject {
    Q_OBJECT

public:
    explicit ScreenSaverInhibitor(QObject* parent = nullptr);
    ~ScreenSaverInhibitor() override; // releases

    // Inhibits (true) or releases (false); repeated calls are ignored.
    void setInhibited(bool inhibited);
    bool isInhibited() const { return m_wanted; }
    // The cookie the service gave, while held.
    std::optional<std::uint32_t> cookie() const { return m_cookie; }

    // The service's bus name (tests point it at their own).
    static QString serviceName();

private:
    void request();
    void release();

    bool m_wanted = false;
    bool m_pending = false;
    std::optional<std::uint32_t> m_cookie;
};
