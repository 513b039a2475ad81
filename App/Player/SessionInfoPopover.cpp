/*
 * Builds the session panel once and afterwards only changes texts, visibility and the bar. The
 * constructor lays out empty label pairs, rows turns a status into titles and values in the same
 * order, and setStatus writes one into the other by index. Without a status the waiting line takes
 * the place of the rows.
 */
#include "App/Player/SessionInfoPopover.h"

#include "App/Player/PlayerPanelLook.h"
#include "App/Player/SessionStatusText.h"
#include "Core/Format/Format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>


SessionInfoPopover::SessionInfoPopover(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sessionInfo"));
    setAccessibleName(tr("Session info"));
    PlayerPanelLook::setUp(this, 290);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 14, 16, 14);
    m_column->setSpacing(9);

    auto* header = new QLabel(tr("Session"), this);
    QFont bold = header->font();
    bold.setWeight(QFont::DemiBold);
    header->setFont(bold);
    header->setAccessibleDescription(tr("Heading"));
    m_column->addWidget(header);

    m_waiting = PlayerPanelLook::secondaryText(tr("Waiting for the session…"), 0, false, this);
    m_column->addWidget(m_waiting);

    m_rows = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(9);
    // Four rows, then the cache block: its row with the bar 6 below.
    auto* cacheBlock = new QVBoxLayout;
    cacheBlock->setSpacing(6);
    // The labels stay empty here; setStatus fills them by index. The order and number of pairs
    // must therefore match what rows returns, with the cache at index 4 because that row shares a
    // tighter layout with the bar.
    for (int index = 0; index < 5; ++index) {
        auto* row = new QWidget(m_rows);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* title = PlayerPanelLook::secondaryText(QString(), 0, false, row);
        auto* value = new QLabel(row);
        // Keeps QLabel from reading a value as rich text.
        value->setTextFormat(Qt::PlainText);
        line->addWidget(title);
        line->addStretch(1);
        line->addWidget(value);
        if (index < 4)
            m_rowsLayout->addWidget(row);
        else
            cacheBlock->addWidget(row);
        m_rowLabels << qMakePair(title, value);
    }
    m_bar = new QProgressBar(m_rows);
    // A thousand steps let the bar show tenths of a percent; setStatus scales the fraction by the
    // same 1000, so the two must change together.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    m_bar->setAccessibleName(tr("Disk cache"));
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,46); border: none;"
                                        " border-radius: 2px; }"
                                        "QProgressBar::chunk { background: #0a84ff; border-radius: 2px; }"));
    cacheBlock->addWidget(m_bar);
    m_rowsLayout->addSpacing(2);
    m_rowsLayout->addLayout(cacheBlock);
    m_column->addWidget(m_rows);

    m_column->addSpacing(2);
    auto* note = PlayerPanelLook::secondaryText(tr("Temporary data is deleted when the session stops."), 0, false, this);
    note->setWordWrap(true);
    QFont caption = note->font();
    caption.setPixelSize(11);
    note->setFont(caption);
    m_column->addWidget(note);
    // Starts in the waiting state. It comes last because setStatus uses the labels, the rows and
    // the bar.
    setStatus(std::nullopt);
}

QList<SessionInfoPopover::Row> SessionInfoPopover::rows(const std::optional<SessionStatus>& status)
{
    // The empty list makes setStatus skip its text loop, so the hidden labels keep their former
    // texts.
    if (!status)
        return {};
    return {
        {tr("Download"), SessionStatusText::downloadRate(*status)},
        {tr("Upload"), SessionStatusText::uploadRate(*status)},
        {tr("Peers"), QLocale().toString(status->peers)},
        {tr("Downloaded ahead"),
         Format::byteCount(status->aheadBytes, Format::ByteCountStyle::file, Format::ZeroByteCount::digits)},
        {tr("Disk cache"), SessionStatusText::cache(*status)},
    };
}

double SessionInfoPopover::cacheFraction(const SessionStatus& status)
{
    // Covers zero and negative budgets, which would otherwise divide by zero or turn the sign
    // around.
    if (status.cacheBudget < 1)
        return 0;
    // 300 used of 1200 gives 0.25, and 1500 of 1200 is held at 1. Converting before dividing
    // avoids integer division.
    return std::clamp(static_cast<double>(status.cacheUsed) / static_cast<double>(status.cacheBudget), 0.0, 1.0);
}

void SessionInfoPopover::setStatus(const std::optional<SessionStatus>& status)
{
    m_waiting->setVisible(!status);
    m_rows->setVisible(status.has_value());
    const auto content = rows(status);
    for (int index = 0; index < content.size() && index < m_rowLabels.size(); ++index) {
        m_rowLabels[index].first->setText(content[index].title);
        m_rowLabels[index].second->setText(content[index].value);
        // The name goes on the row widget, so title and value are read together, for example
        // "Peers, 14".
        m_rowLabels[index].first->parentWidget()->setAccessibleName(content[index].title + QStringLiteral(", ")
                                                                    + content[index].value);
    }
    if (status) {
        // A fraction of 0.25 becomes 250 of the bar's 1000.
        m_bar->setValue(static_cast<int>(std::lround(cacheFraction(*status) * 1000)));
        m_bar->setAccessibleDescription(SessionStatusText::cache(*status));
    }
    // Swapping the waiting line for the rows changes the height the layout asks for, so the panel
    // is resized to fit.
    adjustSize();
}

void SessionInfoPopover::paintEvent(QPaintEvent*)
{
    m_shape.paint(this);
}
