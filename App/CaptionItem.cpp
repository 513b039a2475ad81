#include "App/CaptionItem.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>

#include <utility>

CaptionItem::CaptionItem(QString text, QFont font)
    : m_text(std::move(text))
    , m_font(std::move(font))
{
}

QSize CaptionItem::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    return {metrics.horizontalAdvance(m_text), metrics.height()};
}

QSize CaptionItem::maximumSize() const
{
    // As wide as the layout allows (the text stays at the left), as high as a line.
    return {QLAYOUTSIZE_MAX, sizeHint().height()};
}

void CaptionItem::paint(QPainter& painter, const QColor& color) const
{
    painter.save();
    painter.setFont(m_font);
    painter.setPen(color);
    painter.drawText(m_geometry, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text);
    painter.restore();
}
