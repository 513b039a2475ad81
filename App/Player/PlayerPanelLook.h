#pragma once

// The look the player's in-window panels share (session info, audio and
// subtitles): a fixed width, 13 px text in white at 92 %, a translucent
// dark rounded shape with a thin light border, and secondary texts in
// white at 55 %. GUI thread.

#include "App/Player/PanelShape.h"

#include <QString>

class QLabel;
class QWidget;

namespace PlayerPanelLook {

// Font, palette, width and a translucent background for `panel`.
void setUp(QWidget* panel, int width);

// The panel's shape over its whole rectangle; each panel keeps one
// PanelShape of this look and paints it from its paintEvent.
PanelShape::Look shape();

// A plain-text label in the secondary colour; `pixelSize` 0 keeps the
// panel's size.
QLabel* secondaryText(const QString& text, int pixelSize, bool bold, QWidget* parent);

} // namespace PlayerPanelLook
