#pragma once

// The least of the settings model the harness window needs: the section the
// settings window scrolls to when it opens, and the request to open a window
// by its identifier ("settings"). The application shell owns one. GUI thread.

#include <QObject>
#include <QString>

#include <optional>

class SettingsModel : public QObject {
    Q_OBJECT

public:
    enum class Section { cache, recentlyPlayed };

    using QObject::QObject;

    const std::optional<Section>& revealedSection() const { return m_revealedSection; }
    void setRevealedSection(std::optional<Section> section)
    {
        m_revealedSection = section;
        emit revealedSectionChanged();
    }

    // Asks the shell to open the window with `identifier`.
    void openWindow(const QString& identifier) { emit windowRequested(identifier); }

signals:
    void revealedSectionChanged();
    void windowRequested(const QString& identifier);

private:
    std::optional<Section> m_revealedSection;
};
