#pragma once

// The last section of the Settings window, "Playback History": how many
// files the history keeps and how many the recently-played list shows, and
// the two clearings behind their confirmations. Clear List empties the
// list (watched markers and positions stay); Clear History removes the
// markers and positions of every file, then the open torrent's file
// statuses are read again. A failed clearing shows a warning row until the
// next one succeeds. Neither stops a playback.
//
// GUI thread. The recorder outlives the section.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class PlaybackHistoryRecorder;
class QLabel;

class QPushButton;

class PlaybackHistorySection : public QWidget {
    Q_OBJECT

public:
    // `refreshFileStatuses`: after Clear History; may be empty.
    PlaybackHistorySection(PlaybackHistoryRecorder& history, std::function<QCoro::Task<void>()> refreshFileStatuses,
                           QWidget* parent = nullptr);

    // The recently-played row's tint while a reveal highlights it.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    void focusClearList();

    // For tests.
    QPushButton* clearHistoryButton() const { return m_clearHistory; }
    QPushButton* clearListButton() const { return m_clearList; }
    QLabel* fileCountLabel() const { return m_fileCount; }
    QLabel* recentCountLabel() const { return m_recentCount; }
    QWidget* recentRow() const { return m_recentRow; }
    QWidget* failureRow() const { return m_failureRow; }
    QMessageBox* confirmation() const { return m_confirmation; }
    bool didFail() const { return m_didFail; }

signals:
    // A clearing ended (tests wait for it).
    void clearingFinished();

private:
    void refreshCounts();
    void confirmClearHistory();
    void confirmClearList();
    // A window-modal question: Return chooses `action`, Escape cancels.
    QMessageBox* makeConfirmation(const QString& title, const QString& message, const QString& action, bool destructive,
                                  std::function<void()> confirmed);
    void finishClearing(bool succeeded);
    static QCoro::Task<void> clearListTask(QPointer<PlaybackHistorySection> section, QPointer<PlaybackHistoryRecorder> history);
    static QCoro::Task<void> clearHistoryTask(QPointer<PlaybackHistorySection> section,
                                              QPointer<PlaybackHistoryRecorder> history,
                                              std::function<QCoro::Task<void>()> refreshFileStatuses);

    PlaybackHistoryRecorder& m_history;
    std::function<QCoro::Task<void>()> m_refreshFileStatuses;
    QLabel* m_fileCount = nullptr;
    QLabel* m_recentCount = nullptr;
    QWidget* m_recentRow = nullptr;
    QWidget* m_failureRow = nullptr;
    QPushButton* m_clearHistory = nullptr;
    QPushButton* m_clearList = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_highlighted = false;
    bool m_didFail = false;
};
