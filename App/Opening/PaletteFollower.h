#pragma once

// Colours the opening screens derive from the palette (secondary text, tinted
// symbols) are applied again whenever the widget's palette changes, so a live
// switch between light and dark leaves nothing in the old colours. GUI thread.

#include <QWidget>

#include <functional>

namespace Opening {

// Runs `apply` on `widget` now and after every palette change it receives
// (its own setPalette calls inside `apply` do not run it again).
void followPalette(QWidget* widget, std::function<void(QWidget*)> apply);

// The widget's text (WindowText and ButtonText) at `opacity` of the text
// colour it inherits, kept so across palette changes.
void useSecondaryText(QWidget* widget, double opacity = 0.6);

// The text colour `widget` inherits from its parent (or the application).
QColor inheritedText(const QWidget* widget);

} // namespace Opening
