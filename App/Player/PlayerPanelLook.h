#pragma once

// The look the player's in-window panels share (session info, audio and
// subtitles): a fixed width, 13 px text in white at 92 %, a translucent
// dark rounded shape with a thin light border, and secondary texts in
// white at 55 %. GUI thread.

#include <QString>

class QLabel;
class QWidget;

namespace PlayerPanelLook {

// Font, palette, width and a translucent background for `panel`.
void setUp(QWidget* panel, int width);

// Paints the panel's shape over its whole rectangle (from its paintEvent).
void paintBackground(QWidget* panel);

// A plain-text label in the secondary colour; `pixelSize` 0 keeps the
// panel's size.
QLabel* secondaryText(const QString& text, int pixelSize, bool bold, QWidget* parent);

} // namespace PlayerPanelLook
