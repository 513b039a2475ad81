/*
 * Paints each playlist row from the model's roles, by hand rather than through the style. Both row
 * types share the rounded background and the focus outline; a folder is then drawn on one line and
 * returns early, while a file gets an icon chosen by its state and two lines of text. The spinner
 * angle is the one input that doesn't come from the model, the option or the painter, and whoever
 * changes it must also repaint the view.
 */
#include "App/Player/PlaylistRowDelegate.h"

#include "App/Player/ElidedLabel.h"
#include "App/Player/PlayerSymbol.h"
#include "App/Player/PlaylistModel.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QColor secondary()
{
    return QColor::fromRgbF(1, 1, 1, 0.55);
}

QColor primary()
{
    return QColor::fromRgbF(1, 1, 1, 0.92);
}

} // namespace

PlaylistRowDelegate::PlaylistRowDelegate(PlaylistModel* model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

QSize PlaylistRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const bool folder = index.data(PlaylistModel::IsFolderRole).toBool();
    // The height includes the gap below the row. paint() takes the same kSpacing off again, so
    // neighbouring backgrounds don't touch.
    return {100, (folder ? kFolderHeight : kFileHeight) + kSpacing};
}

void PlaylistRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect full = option.rect.adjusted(0, 0, 0, -kSpacing);
    const bool folder = index.data(PlaylistModel::IsFolderRole).toBool();
    const int depth = index.data(PlaylistModel::DepthRole).toInt();
    // −1 for a folder or a file without a state, so neither of them is tinted below.
    const int kind = index.data(PlaylistModel::RowKindRole).toInt();
    const QColor accent = option.palette.color(QPalette::Highlight);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QString name = ElidedLabel::singleLine(index.data(Qt::DisplayRole).toString());
    const QString meta = index.data(PlaylistModel::MetaTextRole).toString();

    QFont base = option.font;
    base.setPixelSize(13);
    QFont small = option.font;
    small.setPixelSize(11);

    const bool tinted = kind == static_cast<int>(PlaylistRow::Kind::nowPlaying)
        || kind == static_cast<int>(PlaylistRow::Kind::starting);
    QPainterPath shape;
    // The half-pixel inset runs the path through pixel centres, and the outline reuses the same
    // path as the fill.
    shape.addRoundedRect(QRectF(full).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The tint takes precedence: a playing or starting row doesn't change under the pointer.
    if (tinted) {
        QColor fill = accent;
        fill.setAlphaF(0.28f);
        painter->fillPath(shape, fill);
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.06));
    }
    // Both flags are required, so a row that is merely selected while the list lacks the focus has
    // no outline.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected)) {
        painter->setPen(QPen(accent, 1.5));
        painter->drawPath(shape);
    }

    if (folder) {
        // Each level indents by 14. At depth 2 the chevron's box starts 34 from the left edge, the
        // folder icon's at 52 and the name at 76.
        int x = full.left() + depth * 14 + 6;
        const int mid = full.center().y();
        const bool expanded = index.data(PlaylistModel::IsExpandedRole).toBool();
        const QPixmap chevron = PlayerSymbol::pixmap(QStringLiteral("chevron-right"), 9, secondary(), dpr);
        painter->save();
        // The origin moves to the chevron's centre so that rotating by 90° turns it downwards in
        // place; the 9-pixel pixmap is therefore drawn from −4.5. The inner save and restore keep
        // the rotation away from the rest of the row.
        painter->translate(x + 6, mid);
        if (expanded)
            painter->rotate(90);
        painter->drawPixmap(QPointF(-4.5, -4.5), chevron);
        painter->restore();
        x += 12 + 6;
        painter->drawPixmap(QPointF(x + 1, mid - 8), PlayerSymbol::pixmap(QStringLiteral("folder"), 16, accent, dpr));
        x += 18 + 6;
        painter->setFont(small);
        // The count is measured first and keeps its full width; the name gets what is left. With
        // `right` at 300, a count 40 wide and x at 76, the name has 300 − 40 − 8 − 76 = 176.
        const int metaWidth = QFontMetrics(small).horizontalAdvance(meta);
        const int right = full.right() - 10;
        const auto* n = m_model->node(index.row());
        // The count takes the accent colour once at least one file in the folder has been played.
        painter->setPen(n && n->playedCount >= 1 ? accent : secondary());
        painter->drawText(QRect(right - metaWidth, full.top(), metaWidth, full.height()),
                          Qt::AlignVCenter | Qt::AlignRight, meta);
        QFont bold = base;
        bold.setWeight(QFont::DemiBold);
        painter->setFont(bold);
        painter->setPen(primary());
        const int nameWidth = std::max(0, right - metaWidth - 8 - x);
        painter->drawText(QRect(x, full.top(), nameWidth, full.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(bold).elidedText(name, Qt::ElideMiddle, nameWidth));
        // Balances the save at the top, which this early return would otherwise leave open.
        painter->restore();
        return;
    }

    int x = full.left() + depth * 14 + 10;
    const int mid = full.center().y();
    const QRectF iconBox(x, mid - 9, 18, 18);
    // A kind of −1 matches no case and falls to the default, so a file without a state looks like
    // one not watched.
    switch (static_cast<PlaylistRow::Kind>(kind)) {
    case PlaylistRow::Kind::nowPlaying:
        painter->drawPixmap(iconBox.topLeft() + QPointF(2, 2), PlayerSymbol::pixmap(QStringLiteral("chart-bar"), 14, accent, dpr));
        break;
    case PlaylistRow::Kind::interrupted:
        painter->drawPixmap(iconBox.topLeft() + QPointF(2, 2), PlayerSymbol::pixmap(QStringLiteral("circle-half"), 14, accent, dpr));
        break;
    case PlaylistRow::Kind::watched:
        painter->drawPixmap(iconBox.topLeft() + QPointF(2, 2),
                            PlayerSymbol::pixmap(QStringLiteral("checkmark-circle"), 14, accent, dpr));
        break;
    case PlaylistRow::Kind::starting: {
        painter->setPen(QPen(primary(), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative start
        // makes a growing angle turn clockwise: 30° gives −480. The span of 270° leaves a quarter
        // open, which makes the turning visible.
        painter->drawArc(iconBox.adjusted(4, 4, -4, -4), -m_angle * 16, 270 * 16);
        break;
    }
    case PlaylistRow::Kind::notWatched:
    default:
        painter->drawPixmap(iconBox.topLeft() + QPointF(2, 2), PlayerSymbol::pixmap(QStringLiteral("film"), 14, secondary(), dpr));
        break;
    }
    x += 18 + 10;
    const int textWidth = std::max(0, full.right() - 10 - x);
    QFont nameFont = base;
    // The weight is set before the metrics are built, so the name is elided at the width it is
    // really drawn with.
    if (kind == static_cast<int>(PlaylistRow::Kind::nowPlaying))
        nameFont.setWeight(QFont::DemiBold);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics metaMetrics(small);
    // Centres the two lines and the 1-pixel gap as one block. With heights 16 and 13 the block is
    // 30 high and starts 15 above the middle.
    const int top = mid - (nameMetrics.height() + 1 + metaMetrics.height()) / 2;
    painter->setFont(nameFont);
    // A watched file's name is dimmed, while its second line takes the accent colour below.
    painter->setPen(kind == static_cast<int>(PlaylistRow::Kind::watched) ? secondary() : primary());
    painter->drawText(QRect(x, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(name, Qt::ElideMiddle, textWidth));
    painter->setFont(small);
    // A starting row is left out: it has the tinted background, but its second line stays in the
    // secondary colour.
    const bool accented = kind == static_cast<int>(PlaylistRow::Kind::nowPlaying)
        || kind == static_cast<int>(PlaylistRow::Kind::interrupted)
        || kind == static_cast<int>(PlaylistRow::Kind::watched);
    painter->setPen(accented ? accent : secondary());
    painter->drawText(QRect(x, top + nameMetrics.height() + 1, textWidth, metaMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, metaMetrics.elidedText(meta, Qt::ElideRight, textWidth));
    painter->restore();
}
