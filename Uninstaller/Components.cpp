/*
 * Builds the widgets of the screens from nested box layouts, with colors, fonts and symbols taken
 * from Style. The header and the path row assemble their children once in the constructor and keep
 * no pointers to them; Qt's parent ownership frees them. The card starts empty, takes rows later
 * and paints its own rounded panel behind them. Object names and a dynamic property let other code
 * find the parts and their state.
 */
#include "Uninstaller/Components.h"

#include "Uninstaller/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace Uninstaller {

namespace {

// Changes only WindowText, the role a QLabel draws its text with, in a copy of the label's
// palette; the other roles stay as they were.
void setForeground(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* wrappingLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Without this QLabel guesses the format, and a path or text that looks like markup would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Vertically the size hint becomes the lower bound, so the layout does not squeeze a wrapped
    // text below it.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

} // namespace

Header::Header(const QString& title, const QString& detail, std::optional<HeaderSymbol> symbol, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("header"));
    setAccessibleName(title);
    setAccessibleDescription(detail);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->setAlignment(Qt::AlignTop);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("headerIcon"));
    icon->setFixedSize(56, 56);
    // The size is in logical pixels: at a device ratio of 2 the icon is rendered with up to 112 x
    // 112 real pixels and stays sharp in its 56 x 56 label.
    icon->setPixmap(Style::applicationIcon().pixmap(QSize(56, 56), devicePixelRatioF()));
    icon->setScaledContents(true);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    // Without a symbol nothing is reserved for it and the title starts at the left edge of the
    // line.
    if (symbol) {
        auto* mark = Style::symbolLabel(symbol->name, symbol->color, 20, this);
        mark->setObjectName(QStringLiteral("headerSymbol"));
        mark->setPixmap(Style::symbol(symbol->name, symbol->color, 20));
        mark->setAlignment(Qt::AlignCenter);
        titleLine->addWidget(mark, 0, Qt::AlignVCenter);
    }
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("headerTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = font();
    // Relative to the widget's font, so a base of 10 pt gives a title of 13.5 pt.
    titleFont.setPointSizeF(font().pointSizeF() * 1.35);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    titleLine->addWidget(titleLabel, 1, Qt::AlignVCenter);
    texts->addLayout(titleLine);

    auto* detailLabel = wrappingLabel(detail, QStringLiteral("headerDetail"), this);
    setForeground(detailLabel, Style::secondary(palette()));
    texts->addWidget(detailLabel);
    row->addLayout(texts, 1);
}

Card::Card(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("card"));
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch(1); // a card taller than its rows keeps them at the top
}

void Card::addRow(QWidget* row)
{
    // The size hint becomes the upper bound of the height, so spare space goes to the stretch and
    // not into the rows.
    row->setSizePolicy(row->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    // The stretch must stay the last item. In an empty card count() is 1 and the row goes to index
    // 0; the next one finds 2 items and goes to index 1.
    m_rows->insertWidget(m_rows->count() - 1, row);
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centered on its path. Moved in by half a pixel, the edges of a 100 px wide
    // card lie at 0.5 and 99.5, so the line fills whole pixels and is not cut off at the border.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(box, 10, 10);
    // Filled before the outline is drawn, otherwise the fill would cover the inner half of the
    // line.
    painter.fillPath(outline, Style::controlBackground(palette()));
    painter.setPen(QPen(Style::separator(palette()), 1.0));
    painter.drawPath(outline);
}

PathRow::PathRow(const QString& symbol, const QString& title, const QStringList& paths,
                 std::optional<QString> trailing, std::optional<QString> reason, bool warning, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pathRow"));
    setProperty("warning", warning);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    const QColor secondary = Style::secondary(palette());
    // A warning turns the symbol and the reason orange; the paths and the trailing note keep the
    // secondary color.
    row->addWidget(Style::symbolLabel(symbol, warning ? Style::systemOrange : secondary, 18, this), 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Wraps: a translated title can be longer than the row.
    auto* titleLabel = wrappingLabel(title, QStringLiteral("rowTitle"), this);
    QFont titleFont = font();
    titleFont.setWeight(QFont::Medium);
    titleLabel->setFont(titleFont);
    texts->addWidget(titleLabel);
    // One label per path, so each wraps and is selected on its own; an empty list leaves just the
    // title.
    for (const QString& path : paths) {
        auto* pathLabel = wrappingLabel(path, QStringLiteral("rowPath"), this);
        pathLabel->setFont(Style::captionFont(font(), true));
        pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        pathLabel->setCursor(Qt::IBeamCursor);
        setForeground(pathLabel, secondary);
        texts->addWidget(pathLabel);
    }
    if (reason) {
        auto* reasonLabel = wrappingLabel(*reason, QStringLiteral("rowReason"), this);
        reasonLabel->setFont(Style::captionFont(font()));
        setForeground(reasonLabel, warning ? Style::systemOrange : secondary);
        texts->addWidget(reasonLabel);
    }
    // The stretch gives the texts the spare width, which pushes the trailing note to the right
    // edge.
    row->addLayout(texts, 1);
    row->addSpacing(8);
    if (trailing) {
        auto* note = new QLabel(*trailing, this);
        note->setObjectName(QStringLiteral("rowTrailing"));
        note->setFont(Style::captionFont(font()));
        setForeground(note, secondary);
        row->addWidget(note, 0, Qt::AlignTop | Qt::AlignRight);
    }
}

} // namespace Uninstaller
