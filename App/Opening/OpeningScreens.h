#pragma once

// The pages of the main window's opening phases: the start screen with its
// drop zone, the metadata wait, time-out and no-video screens, and the file
// chooser. Each is made anew when its phase is entered. GUI thread.

#include "App/Opening/RecentlyPlayedView.h"
#include "Core/FileHistoryStatus.h"
#include "Core/FileTree.h"

#include <QElapsedTimer>
#include <QPen>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

class OpeningModel;
class QLabel;
class QTreeView;
class QLineEdit;
class QPushButton;
class QMimeData;
class SettingsModel;

namespace Opening {

class History;
class FileChooserItems;

// The start page: the full drop zone, or (once the history loaded a non-empty
// recents list) the compact zone over the recently played list. The whole
// page accepts drops: a text/uri-list (its first URL), or plain text whose
// trimmed form is an absolute URL. Anything else is refused.
class StartScreen final : public QWidget {
    Q_OBJECT
public:
    enum class Layout { empty, full, compact };

    StartScreen(OpeningModel* model, SettingsModel* settings, QWidget* parent);
    bool isTargeted() const { return m_targeted; }
    Layout currentLayout() const { return m_layout; }
    RecentlyPlayedSection* recents() const { return m_recents; }

    // The URL a drop of `mime` hands to the model, or an empty URL.
    static QUrl droppedURL(const QMimeData* mime);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void setTargeted(bool targeted);
    static QCoro::Task<void> refresh(QPointer<Opening::History> history);

    OpeningModel* m_model;
    SettingsModel* m_settings;
    bool m_targeted = false;
    Layout m_layout = Layout::empty;
    QWidget* m_content = nullptr;
    QPointer<RecentlyPlayedSection> m_recents;
};

// The drop target's outline: a dashed separator-coloured border, or a solid
// accent border over a light accent fill while a drag hovers.
class DropZone : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setTargeted(bool targeted);
    bool isTargeted() const { return m_targeted; }
    // The border's pen (dashes count pen widths).
    QPen outlinePen() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_targeted = false;
};

QWidget* makeFetchingScreen(OpeningModel* model, QWidget* parent);
QWidget* makeTimeoutScreen(OpeningModel* model, QWidget* parent);
QWidget* makeNoVideoScreen(OpeningModel* model, QWidget* parent);

// The all-files tree of the torrent under a header and over a footer that
// names the selected file with its hint, Cancel and Play (or Resume). A file
// selection lives in the model, a picked folder only here; at most one is
// set. Moves land on videos or folders only; Return plays the file or
// toggles the folder; a double click plays a file; a single press on a
// folder row toggles it. While a search is active, folders open and close
// in a set of the chooser's own, so the torrent's remembered layout stays.
class FileChooserView final : public QWidget {
    Q_OBJECT
public:
    FileChooserView(OpeningModel* model, QWidget* parent);
    QTreeView* tree() const { return m_tree; }
    QLineEdit* search() const { return m_search; }
    QPushButton* playButton() const { return m_play; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* selectedNameLabel() const { return m_selectedName; }
    QLabel* selectedHintLabel() const { return m_selectedHint; }
    QLabel* noMatchLabel() const { return m_noMatch; }
    const std::optional<FileTreeID>& pickedFolder() const { return m_pickedFolder; }
    // The table's selection: the picked folder, else the model's file.
    std::optional<FileTreeID> rowSelection() const;
    void setRowSelection(const std::optional<FileTreeID>& id);

    // The search text without the spaces and tabs at its ends; a search is
    // active while that is not empty.
    static QString trimmedQuery(const QString& query);
    bool isSearching() const;
    bool isExpanded(const FileTreeID& folder) const;
    void setExpanded(const FileTreeID& folder, bool open);
    // The contents' entry the model has selected; null when none.
    const TorrentEntry* selected() const;
    // The entry's history status; an unknown one is not watched (a video) or not a video.
    FileHistoryStatus status(const TorrentEntry& entry) const;
    // The footer's hint: the entry's folder path, " · ", its status hint
    // (the status hint alone for a file at the top of the tree).
    QString hint(const TorrentEntry& entry) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void queryChanged();
    void rebuild();
    void scheduleRebuild();
    void syncSelection();
    void updateFooter();
    void fitColumns();
    void placeNoMatch();
    void activate(const QModelIndex& index);
    void moveSelection(std::int64_t target);
    void toggle(const FileTreeID& folder);
    std::vector<FileTreeNode> visibleRows() const;
    void expandFolders(const QModelIndex& parent, const std::vector<FileTreeNode>& rows);
    std::optional<FileTreeID> idAt(const QModelIndex& index) const;
    FileTreeID folderAt(const QModelIndex& index) const;

    OpeningModel* m_model;
    QTreeView* m_tree;
    QLineEdit* m_search;
    QPushButton* m_cancel;
    QPushButton* m_play;
    FileChooserItems* m_items;
    QLabel* m_summary = nullptr;
    QLabel* m_noMatch = nullptr;
    QWidget* m_selectedText = nullptr;
    QLabel* m_selectedName = nullptr;
    QLabel* m_selectedHint = nullptr;
    QSet<FileTreeID> m_searchExpanded;
    std::optional<FileTreeID> m_pickedFolder;
    bool m_syncing = false;
    bool m_rebuildPending = false;
    bool m_columnsFitted = false;
    QElapsedTimer m_lastPress;
    std::optional<FileTreeID> m_lastPressed;
};

} // namespace Opening
