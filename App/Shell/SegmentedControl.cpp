/*
 * Draws a choice as a row of checkable buttons in an exclusive group whose ids are the segment
 * indexes. Clicks and arrow keys both go through `choose`, which checks the range, sets the index
 * and signals a change; `setCurrentIndex` alone is the silent way in for code. `m_current` stays
 * -1 until one of them picks a segment.
 */
#include "App/Shell/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    setFocusPolicy(Qt::StrongFocus);
    // A plain QWidget subclass paints no style sheet border without this, and the focus ring is
    // one.
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(titles[i]);
        button->setAccessibleName(titles[i]);
        button->setCheckable(true);
        // The row itself holds the focus, so the arrow keys reach its `keyPressEvent`.
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setAutoRaise(false);
        m_group->addButton(button, int(i));
        row->addWidget(button);
    }
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idClicked, this, [this](int index) { choose(index); });
}

void SegmentedControl::setCurrentIndex(int index)
{
    // An index without a button leaves the choice as it was.
    if (QAbstractButton* button = m_group->button(index)) {
        button->setChecked(true);
        m_current = index;
    }
    colourSegments();
}

void SegmentedControl::colourSegments()
{
    // The chosen segment in the accent colour: the style's sunken shade alone
    // hardly shows on a dark palette.
    for (QAbstractButton* button : m_group->buttons()) {
        QPalette colours = palette();
        if (button->isChecked()) {
            // The Disabled group is left out, so a disabled control keeps its grey look.
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                colours.setColor(group, QPalette::Button, palette().color(group, QPalette::Highlight));
                colours.setColor(group, QPalette::ButtonText, palette().color(group, QPalette::HighlightedText));
            }
        }
        button->setPalette(colours);
    }
}

void SegmentedControl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The buttons carry palettes of their own, so a theme change has to be copied into them again.
    if (event->type() == QEvent::PaletteChange)
        colourSegments();
}

QAbstractButton* SegmentedControl::segment(int index) const
{
    return m_group->button(index);
}

int SegmentedControl::count() const
{
    return int(m_group->buttons().size());
}

void SegmentedControl::choose(int index)
{
    // No wrapping: Left at index 0 asks for -1 and is ignored. With nothing chosen, Right goes
    // from -1 to 0.
    if (index < 0 || index >= count())
        return;
    const bool changed = index != m_current;
    setCurrentIndex(index);
    if (changed)
        emit activated(index);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        choose(m_current - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Down:
        choose(m_current + 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SegmentedControl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The selector names this class, so the buttons inside get no border.
    setStyleSheet(QStringLiteral("SegmentedControl { border: 2px solid palette(highlight); border-radius: 5px; }"));
}

void SegmentedControl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    setStyleSheet(QString());
}
