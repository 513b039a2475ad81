#pragma once

// The recently played list under the start screen's compact drop zone:
// RecentlyPlayedSection (a header with its settings button over a card of
// rows) and RecentRow (one entry). Both only call OpeningModel; the list
// changes when the history republishes its recents. A row's texts come from
// RecentRowContent, computed anew on every show and repaint, so relative
// dates follow the clock. GUI thread.

#include "Core/History/RecentEntry.h"
#include "App/Opening/OpeningLabels.h"
#include "Core/History/RecentRowContent.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>

class OpeningModel;
class QMenu;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class SettingsModel;

namespace Opening {

// The row is the row button itself: a click or Return opens the entry.
class RecentRow final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Focus { row, link, remove };

    struct Actions {
        std::function<void()> open;
        std::function<void()> showAllFiles;
        std::function<void()> remove;
    };

    RecentRow(RecentEntry entry, Actions actions, QWidget* parent = nullptr);

    const RecentEntry& entry() const { return m_entry; }
    RecentRowContent content() const;
    bool hasLink() const;
    bool isHovered() const { return m_hovered; }
    std::optional<Focus> focused() const;
    bool isHighlighted() const { return m_hovered || focused().has_value(); }

    QToolButton* linkButton() const { return m_link; }
    QToolButton* removeButton() const { return m_remove; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* detailLabel() const { return m_detail; }
    QLabel* stateLabel() const { return m_state; }
    QLabel* dateLabel() const { return m_date; }
    // The remove button is drawn (its opacity is 1).
    bool showsRemove() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void updateHighlight();

    RecentEntry m_entry;
    Actions m_actions;
    bool m_hovered = false;
    QLabel* m_icon;
    ElidedLabel* m_name;
    QWidget* m_secondLine;
    QToolButton* m_link;
    QLabel* m_state;
    ElidedLabel* m_detail;
    QProgressBar* m_progress;
    QLabel* m_date;
    QToolButton* m_remove;
    QString m_symbol;
};

class RecentlyPlayedSection final : public QWidget {
    Q_OBJECT
public:
    RecentlyPlayedSection(OpeningModel* model, SettingsModel* settings, QWidget* parent = nullptr);

    void setEntries(const std::vector<RecentEntry>& entries);
    QList<RecentRow*> rows() const;
    int dividerCount() const;
    QToolButton* settingsButton() const { return m_gear; }
    // The context menu of `row`, built as it would be shown.
    QMenu* menuFor(RecentRow* row);

private:
    OpeningModel* m_model;
    SettingsModel* m_settings;
    QToolButton* m_gear;
    QWidget* m_card;
    QVBoxLayout* m_list;
};

} // namespace Opening
