#pragma once

// SubtitlePickerSheet: the window-modal sheet in which the user picks one
// subtitle file of the torrent to load. It lists the picker groups ("For
// This Video" first, then one section per folder) in a tree, with a search
// field once there are more than 20 files, shows the load under way or its
// failure, and hands the choice to the subtitle controller, which loads the
// file and closes the sheet. Closing the sheet any other way cancels the
// picker. Names and paths come from the torrent: shown as plain text,
// escaped in tooltips.
//
// Thread: GUI thread. REQUIRES: the controller outlives the sheet.

#include "Core/SubtitleGroups.h"
#include "Playback/Subtitles/SubtitleController.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTreeView;

namespace SubtitleGroupText {
// "<title>, 3 files, expanded" / "…, collapsed".
QString header(const SubtitleSection& section, bool isExpanded);
// "name, French, 12 KB, loaded, in Subs".
QString row(const SubtitleFile& file, const std::optional<QString>& folder, bool isLoaded, const QLocale& locale);
} // namespace SubtitleGroupText

class SubtitlePickerSheet final : public QDialog {
    Q_OBJECT

public:
    explicit SubtitlePickerSheet(SubtitleController* subtitles, QWidget* parent = nullptr);

    // "Try Again" after a failure a retry can cure, for the selected file;
    // "Load Subtitle" otherwise.
    static QString primaryTitle(const SubtitleController::PickerState& picker, std::optional<std::int64_t> selection);
    // A search field above 20 rows.
    static bool showsSearch(const std::optional<SubtitleGroups>& groups);

    // ---- For tests.
    QTreeView* list() const { return m_list; }
    QLineEdit* search() const { return m_search; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* closeButton() const { return m_close; }
    QString statusText() const;
    QString emptyText() const;
    std::optional<std::int64_t> selection() const { return m_selection; }
    void select(std::optional<std::int64_t> fileIndex);
    void setQuery(const QString& query);
    // The file indexes listed, top to bottom (expanded sections only).
    std::vector<std::int64_t> visibleFiles() const;

    void reject() override;

private:
    void rebuildGroups();
    void populate();
    void syncState();
    void choose();
    QSet<std::int64_t> loadedIDs() const;
    QString nameOf(std::int64_t id) const;

    SubtitleController* m_subtitles;
    std::optional<SubtitleGroups> m_groups;
    QSet<SubtitleSectionID> m_expanded;
    std::optional<std::int64_t> m_selection;
    QString m_query;
    bool m_populating = false;

    QStackedWidget* m_pages;
    QLineEdit* m_search;
    QTreeView* m_list;
    QStandardItemModel* m_model;
    QLabel* m_status;
    QLabel* m_empty;
    QPushButton* m_cancel;
    QPushButton* m_primary;
    QPushButton* m_close;
};
