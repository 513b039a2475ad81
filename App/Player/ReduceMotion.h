#pragma once

// ReduceMotion: whether the desktop asks for less motion. Qt 6.4 has no such
// setting, so it reads GNOME's "enable-animations" through the desktop
// portal's Settings.Read and follows SettingChanged. Without a portal
// motion is on. Tests and callers may force a value.
//
// Thread: GUI thread.

#include <QDBusVariant>
#include <QObject>

#include <optional>

class ReduceMotion final : public QObject {
    Q_OBJECT

public:
    // The process's one instance; queries the portal on first use.
    static ReduceMotion& shared();

    bool isReduced() const { return m_forced.value_or(m_system); }
    // A value that wins over the desktop's; nothing follows the desktop.
    void force(std::optional<bool> reduced);

    // The desktop's answer arrived or changed (for tests: as if it had).
    void setSystemValue(bool reduced);

signals:
    void changed();

private slots:
    void settingChanged(const QString& space, const QString& key, const QDBusVariant& value);

private:
    ReduceMotion();
    void query();

    bool m_system = false;
    std::optional<bool> m_forced;
};
