#pragma once

// The pages of the main window's opening phases: the start screen with its
// drop zone, the metadata wait, time-out and no-video screens, and the file
// chooser. Each is made anew when its phase is entered. GUI thread.

#include <QUrl>
#include <QWidget>

class OpeningModel;
class QStandardItemModel;
class QTreeView;
class QLineEdit;
class QPushButton;
class QMimeData;

namespace Opening {

// Accepts drops on the start page: a text/uri-list (its first URL), or plain
// text whose trimmed form is an absolute URL. Anything else is refused.
class StartScreen final : public QWidget {
    Q_OBJECT
public:
    StartScreen(OpeningModel* model, QWidget* parent);
    bool isTargeted() const { return m_targeted; }

    // The URL a drop of `mime` hands to the model, or an empty URL.
    static QUrl droppedURL(const QMimeData* mime);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    OpeningModel* m_model;
    bool m_targeted = false;
};

QWidget* makeFetchingScreen(OpeningModel* model, QWidget* parent);
QWidget* makeTimeoutScreen(OpeningModel* model, QWidget* parent);
QWidget* makeNoVideoScreen(OpeningModel* model, QWidget* parent);

// The all-files tree of the torrent; Return or a double click plays the
// selected video, a folder toggles.
class FileChooserView final : public QWidget {
    Q_OBJECT
public:
    FileChooserView(OpeningModel* model, QWidget* parent);
    QTreeView* tree() const { return m_tree; }
    QLineEdit* search() const { return m_search; }
    QPushButton* playButton() const { return m_play; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void syncSelection();
    void activate(const QModelIndex& index);

    OpeningModel* m_model;
    QTreeView* m_tree;
    QLineEdit* m_search;
    QPushButton* m_play;
    QStandardItemModel* m_items;
    bool m_syncing = false;
};

} // namespace Opening
