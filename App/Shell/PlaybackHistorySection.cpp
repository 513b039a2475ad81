/*
 * Shows the playback history's two counts and runs its two clearings. Each button builds a
 * confirmation box, and only its action button starts a coroutine, which asks the recorder to
 * clear, waits and reports the result to `finishClearing`. The counts don't depend on that result:
 * the recorder's own change signals drive `refreshCounts`. The coroutines are static and hold
 * guarded pointers, so a clearing that has begun runs on when the section is deleted during the
 * wait.
 */
#include "App/Shell/PlaybackHistorySection.h"

#include "Playback/History/PlaybackHistoryRecorder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

// Text at 85% of the default size, so 10 pt becomes 8.5 pt. A font set in pixels reports a point
// size of -1 and keeps its size, since a scaled negative size would be invalid.
QLabel* caption(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    QFont font = label->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// `second` and `button` may come with another parent: once their layouts belong to the new row, Qt
// makes them its children, so they are shown, hidden and deleted with it.
QWidget* row(const QString& title, QLabel* second, QPushButton* button, QWidget* parent)
{
    auto* made = new QWidget(parent);
    auto* layout = new QHBoxLayout(made);
    layout->setContentsMargins(4, 3, 4, 3);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(new QLabel(title, made));
    text->addWidget(second);
    layout->addLayout(text, 1);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    // The button's own text doesn't say what it clears, so a screen reader also gets the row's
    // title.
    button->setAccessibleDescription(title);
    return made;
}

} // namespace

// Builds both rows and the hidden warning row, then connects the recorder before the first count,
// so the labels are filled once here and follow each later change.
PlaybackHistorySection::PlaybackHistorySection(PlaybackHistoryRecorder& history,
                                               std::function<QCoro::Task<void>()> refreshFileStatuses, QWidget* parent)
    : QWidget(parent)
    , m_history(history)
    , m_refreshFileStatuses(std::move(refreshFileStatuses))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_fileCount = caption(this);
    m_clearHistory = new QPushButton(tr("Clear History…"), this);
    layout->addWidget(row(tr("Watched markers and saved positions"), m_fileCount, m_clearHistory, this));

    m_recentCount = caption(this);
    m_clearList = new QPushButton(tr("Clear List…"), this);
    m_recentRow = row(tr("Recently Played"), m_recentCount, m_clearList, this);
    layout->addWidget(m_recentRow);

    m_failureRow = new QWidget(this);
    auto* failure = new QHBoxLayout(m_failureRow);
    failure->setContentsMargins(4, 0, 4, 0);
    auto* icon = new QLabel(m_failureRow);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    failure->addWidget(icon);
    auto* message = new QLabel(tr("Couldn’t update the history file. Try again."), m_failureRow);
    // A label draws its text in the WindowText role; only that role changes in the copied palette.
    QPalette orange = message->palette();
    orange.setColor(QPalette::WindowText, QColor(0xff, 0x95, 0x00));
    message->setPalette(orange);
    failure->addWidget(message, 1);
    m_failureRow->setAccessibleName(message->text());
    m_failureRow->hide();
    layout->addWidget(m_failureRow);

    connect(m_clearHistory, &QPushButton::clicked, this, &PlaybackHistorySection::confirmClearHistory);
    connect(m_clearList, &QPushButton::clicked, this, &PlaybackHistorySection::confirmClearList);
    // Either signal refreshes both labels, so `refreshCounts` needs no word of which count moved.
    connect(&m_history, &PlaybackHistoryRecorder::fileCountChanged, this, &PlaybackHistorySection::refreshCounts);
    connect(&m_history, &PlaybackHistoryRecorder::recentsChanged, this, &PlaybackHistorySection::refreshCounts);
    refreshCounts();
}

// The plural argument of `tr` is an int while the file count is 64 bits wide, hence the clamp:
// 3,000,000,000 files would show as 2,147,483,647 instead of wrapping to a negative number.
void PlaybackHistorySection::refreshCounts()
{
    // %Ln: the count in the locale's digits, and the plural form it takes.
    m_fileCount->setText(tr("Stored only on this computer · %Ln files", nullptr, int(std::min<qint64>(m_history.fileCount(), INT_MAX))));
    m_recentCount->setText(tr("Shown on the start window · %Ln files", nullptr, int(m_history.recents().size())));
}

void PlaybackHistorySection::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    if (!highlighted) {
        m_recentRow->setAutoFillBackground(false);
        // An empty palette drops the row's own colours, so it inherits from its parent again and
        // follows later theme changes.
        m_recentRow->setPalette(QPalette());
        return;
    }
    QPalette tinted = m_recentRow->palette();
    QColor accent = tinted.color(QPalette::Highlight);
    // The alpha is set, not multiplied, so a second call with true gives the same tint. Auto-fill
    // paints the Window role, which is why the accent goes there.
    accent.setAlphaF(0.14);
    tinted.setColor(QPalette::Window, accent);
    m_recentRow->setPalette(tinted);
    m_recentRow->setAutoFillBackground(true);
}

void PlaybackHistorySection::focusClearList()
{
    m_clearList->setFocus(Qt::OtherFocusReason);
}

// Builds the box without showing it; the caller opens it. One confirmation is kept at a time: an
// earlier one is closed first, and as the box deletes itself on closing, `m_confirmation` is a
// guarded pointer that turns null by itself.
QMessageBox* PlaybackHistorySection::makeConfirmation(const QString& title, const QString& message,
                                                      const QString& action, bool destructive, std::function<void()> confirmed)
{
    if (m_confirmation)
        m_confirmation->close();
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* confirm = box->addButton(action, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Return chooses the action, Escape cancels.
    box->setDefaultButton(confirm);
    box->setEscapeButton(cancel);
    // The box belongs to the top-level window, not to the section. With the section as the
    // connection's context, `confirmed`, which captures the section, can't run after the section
    // is gone.
    connect(box, &QMessageBox::buttonClicked, this, [confirm, confirmed = std::move(confirmed)](QAbstractButton* button) {
        if (button == confirm)
            confirmed();
    });
    m_confirmation = box;
    return box;
}

void PlaybackHistorySection::confirmClearHistory()
{
    QMessageBox* box = makeConfirmation(
        tr("Clear playback history?"),
        tr("Watched markers and saved positions for every file will be removed from this computer. Playback and other "
           "files aren’t affected."),
        tr("Clear History"), true, [this] {
            // The returned task is dropped on purpose of no owner: a QCoro task starts at once and
            // runs to its end without one. Its arguments, the callback included, are copied into
            // the coroutine, so nothing there refers to this lambda or the section's members.
            clearHistoryTask(QPointer<PlaybackHistorySection>(this), QPointer<PlaybackHistoryRecorder>(&m_history),
                             m_refreshFileStatuses);
        });
    // `open` returns at once; the clearing happens later, from the button's handler.
    box->open();
}

void PlaybackHistorySection::confirmClearList()
{
    QMessageBox* box = makeConfirmation(tr("Clear Recently Played?"),
                                        tr("The list on the start window will be emptied and the stored torrent copies "
                                           "removed. Watched markers and saved positions are kept."),
                                        tr("Clear List"), false, [this] {
                                            clearListTask(QPointer<PlaybackHistorySection>(this),
                                                          QPointer<PlaybackHistoryRecorder>(&m_history));
                                        });
    box->open();
}

// The row is updated before the signal, so a listener already sees the new `didFail` and the
// warning row in its final state.
void PlaybackHistorySection::finishClearing(bool succeeded)
{
    m_didFail = !succeeded;
    m_failureRow->setVisible(m_didFail);
    emit clearingFinished();
}

QCoro::Task<void> PlaybackHistorySection::clearListTask(QPointer<PlaybackHistorySection> section,
                                                        QPointer<PlaybackHistoryRecorder> history)
{
    if (!history)
        co_return;
    QCoro::Task<bool> clearing = history->clearRecentList();
    const bool succeeded = co_await std::move(clearing);
    // The section may have been deleted during the wait, so the pointer is tested again after it.
    if (section)
        section->finishClearing(succeeded);
}

QCoro::Task<void> PlaybackHistorySection::clearHistoryTask(QPointer<PlaybackHistorySection> section,
                                                           QPointer<PlaybackHistoryRecorder> history,
                                                           std::function<QCoro::Task<void>()> refreshFileStatuses)
{
    if (!history) {
        if (section)
            section->finishClearing(true);
        co_return;
    }
    QCoro::Task<bool> clearing = history->clearHistory();
    const bool succeeded = co_await std::move(clearing);
    // Runs after a failed clearing too, and also when the section is gone. It comes before
    // `finishClearing`, so `clearingFinished` means the file statuses have been read again as
    // well.
    if (refreshFileStatuses) {
        QCoro::Task<void> refresh = refreshFileStatuses();
        co_await std::move(refresh);
    }
    if (section)
        section->finishClearing(succeeded);
}
