/*
 * Paints the picker's file and header rows by hand over a background drawn by the style, and
 * leaves rows of other kinds to the base delegate. What it writes comes from the index's roles, so
 * the model has to fill them before a row is painted. Layout works inward from both edges: the
 * fixed parts are placed first and move a left and a right bound, then the name or title is elided
 * into what remains between them.
 */
#include "App/Player/SubtitleFileRowDelegate.h"

#include "App/Player/PlayerSymbol.h"
#include "App/TabularDigits.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kSpacing = 8;
constexpr int kSymbol = 14;
constexpr int kLoadedSymbol = 12;

QFont captionFont(const QFont& base)
{
    QFont font = base;
    // A font set in pixels reports a point size of -1, so the scaling uses whichever unit the font
    // has: 13 px becomes 13 * 85 / 100 = 11 px, and 9 px is the floor.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    else
        font.setPixelSize(std::max(9, font.pixelSize() * 85 / 100));
    return font;
}

} // namespace

// A text measuring 40 still reserves 52, which keeps the marks to its left at the same x from row
// to row; one measuring 60 reserves 60 and shifts them by 8 in its own row.
int SubtitleFileRowDelegate::sizeColumnWidth(const QFontMetrics& metrics, const QString& text)
{
    return std::max(52, TabularDigits::width(metrics, text));
}

QSize SubtitleFileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Padded by 2 above and below, and room for the symbols.
    size.setHeight(std::max({size.height(), option.fontMetrics.height() + 4, kSymbol + 4}));
    return size;
}

void SubtitleFileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    // An item without this role reads as 0, which is no Kind, so it takes the base painting; the
    // picker's "No files match" row relies on that.
    const auto kind = static_cast<Kind>(index.data(kindRole).toInt());
    if (kind != Kind::file && kind != Kind::videoHeader && kind != Kind::folderHeader) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's background and selection as the style draws them.
    QStyleOptionViewItem panel = option;
    // This call loads the text and icon from the model, so they can be cleared only after it;
    // otherwise the style would draw the name beneath the hand-drawn one.
    initStyleOption(&panel, index);
    panel.text.clear();
    panel.icon = QIcon();
    panel.features &= ~QStyleOptionViewItem::HasDisplay;
    panel.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // Disabled is tested first, so a disabled list in an active window still takes the disabled
    // colours.
    const QPalette::ColorGroup group = !option.state.testFlag(QStyle::State_Enabled) ? QPalette::Disabled
        : option.state.testFlag(QStyle::State_Active)                                  ? QPalette::Active
                                                                                       : QPalette::Inactive;
    const QColor primary = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor secondary = selected ? primary : option.palette.color(group, QPalette::PlaceholderText);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;

    // Both exits below must restore, or the font and pen set here would carry over into the next
    // row.
    painter->save();
    QRect row = option.rect.adjusted(4, 0, -6, 0);
    const QFont caption = captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    // Centres a symbol vertically: in a row 20 high whose top is 100, a symbol of 14 starts at y
    // 103.
    const auto symbolAt = [&](int x, int size) { return QPoint(x, row.top() + (row.height() - size) / 2); };

    if (kind != Kind::file) {
        // Header: [captions mark] title … [count]
        QFont title = caption;
        title.setWeight(QFont::DemiBold);
        int x = row.left();
        if (kind == Kind::videoHeader) {
            const QColor tint = selected ? primary : option.palette.color(group, QPalette::Highlight);
            painter->drawPixmap(symbolAt(x, kSymbol), PlayerSymbol::pixmap(QStringLiteral("captions"), kSymbol, tint, ratio));
            x += kSymbol + 6;
        }
        const QString count = index.data(countRole).toString();
        int right = row.right();
        if (!count.isEmpty()) {
            painter->setFont(caption);
            painter->setPen(secondary);
            // With right at 300 and a count 30 wide, the box spans 270 to 300 and the title's
            // bound becomes 300 - 38 = 262.
            const int width = captionMetrics.horizontalAdvance(count);
            painter->drawText(QRect(right - width, row.top(), width + 1, row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                              count);
            right -= width + kSpacing;
        }
        painter->setFont(title);
        painter->setPen(secondary);
        const QFontMetrics titleMetrics(title);
        const QString text = titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                     std::max(0, right - x));
        painter->drawText(QRect(x, row.top(), std::max(0, right - x), row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          text);
        painter->restore();
        return;
    }

    // File: [doc] name … [language] [✓ Loaded] [size]
    int x = row.left();
    painter->drawPixmap(symbolAt(x, kSymbol), PlayerSymbol::pixmap(QStringLiteral("doc-text"), kSymbol, secondary, ratio));
    x += kSymbol + kSpacing;

    int right = row.right();
    painter->setFont(caption);
    painter->setPen(secondary);
    const QString size = index.data(sizeRole).toString();
    const int sizeWidth = sizeColumnWidth(captionMetrics, size);
    TabularDigits::draw(painter, captionMetrics, size, right, row);
    right -= sizeWidth + kSpacing;

    if (index.data(loadedRole).toBool()) {
        const QString loaded = QCoreApplication::translate("SubtitlePickerSheet", "Loaded");
        // The text goes down first and the check symbol to its left. With right at 240 and a text
        // 40 wide, the text starts at 200, the symbol covers 184 to 196, and the next part must
        // end by 176.
        const int width = captionMetrics.horizontalAdvance(loaded);
        painter->drawText(QRect(right - width, row.top(), width + 1, row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          loaded);
        right -= width + 4 + kLoadedSymbol;
        painter->drawPixmap(symbolAt(right, kLoadedSymbol),
                            PlayerSymbol::pixmap(QStringLiteral("checkmark-circle"), kLoadedSymbol, secondary, ratio));
        right -= kSpacing;
    }
    const QString language = index.data(languageRole).toString();
    if (!language.isEmpty()) {
        const int width = captionMetrics.horizontalAdvance(language);
        painter->drawText(QRect(right - width, row.top(), width + 1, row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          language);
        right -= width + kSpacing;
    }
    // The name comes last because only now is its width known. Font and pen still hold the caption
    // settings, so both are switched; if the bounds have crossed, the width is clamped to 0.
    painter->setFont(option.font);
    painter->setPen(primary);
    const QString name = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                       std::max(0, right - x));
    painter->drawText(QRect(x, row.top(), std::max(0, right - x), row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                      name);
    painter->restore();
}
