/*
 * Styles widgets by taking a copy of their font and palette, changing the needed values and
 * setting the copy back, so the other attributes stay as they were.
 */
#include "App/Player/PlayerPanelLook.h"

#include <QLabel>
#include <QWidget>

namespace PlayerPanelLook {

void setUp(QWidget* panel, int width)
{
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setFixedWidth(width);
    QFont font = panel->font();
    font.setPixelSize(13);
    panel->setFont(font);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.92));
    panel->setPalette(palette);
}

PanelShape::Look shape()
{
    return {0.5, 12, QColor(36, 36, 38, 240), QColor::fromRgbF(1, 1, 1, 0.12), 0.5};
}

QLabel* secondaryText(const QString& text, int pixelSize, bool bold, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a text that looks like markup would be drawn as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    // QFont takes only positive pixel sizes, so 0 or less leaves the font untouched.
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    if (bold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.55));
    label->setPalette(palette);
    return label;
}

} // namespace PlayerPanelLook
