#pragma once

// The pages of the main window's opening phases: the start screen with its
// drop zone, the metadata wait, time-out and no-video screens, and the file
// chooser. Each is made anew when its phase is entered. GUI thread.

#include "App/Opening/RecentlyPlayedView.h"
#include "Core/FileTree.h"

#include <QElapsedTimer>
#include <QPen>
#include <QPointer>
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

// The all-files tree of the torrent. A file selection lives in the model, a
// picked folder only here; at most one is set. Moves land on videos or
// folders only; Return plays the file or toggles the folder; a double click
// plays a file; a single press on a folder row toggles it.
class FileChooserView final : public QWidget {
    Q_OBJECT
public:
    FileChooserView(OpeningModel* model, QWidget* parent);
    QTreeView* tree() const { return m_tree; }
    QLineEdit* search() const { return m_search; }
    QPushButton* playButton() const { return m_play; }
    const std::optional<FileTreeID>& pickedFolder() const { return m_pickedFolder; }
    // The table's selection: the picked folder, else the model's file.
    std::optional<FileTreeID> rowSelection() const;
    void setRowSelection(const std::optional<FileTreeID>& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void scheduleRebuild();
    void syncSelection();
    void activate(const QModelIndex& index);
    void moveSelection(std::int64_t target);
    void toggle(const FileTreeID& folder);
    bool isSearching() const;
    std::vector<FileTreeNode> visibleRows() const;
    void expandFolders(const QModelIndex& parent, const std::vector<FileTreeNode>& rows);
    std::optional<FileTreeID> idAt(const QModelIndex& index) const;
    FileTreeID folderAt(const QModelIndex& index) const;

    OpeningModel* m_model;
    QTreeView* m_tree;
    QLineEdit* m_search;
    QPushButton* m_play;
    FileChooserItems* m_items;
    QLabel* m_summary = nullptr;
    std::optional<FileTreeID> m_pickedFolder;
    bool m_syncing = false;
    bool m_rebuildPending = false;
    QElapsedTimer m_lastPress;
    std::optional<FileTreeID> m_lastPressed;
};

} // namespace Opening
