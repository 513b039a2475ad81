#pragma once

// The application's appearance as the harnesses force and report it: the
// Fusion style with a light or a dark palette. GUI thread, with a
// QApplication.

#include <QPalette>
#include <QString>

namespace HarnessAppearance {

// "light" or "dark" (exactly) switch to Fusion with that palette; any other
// text changes nothing. True when it changed the appearance.
bool apply(const QString& name);

// "dark" when the window colour of the palette in force is dark, else "light".
QString effectiveName();

QPalette darkPalette();

} // namespace HarnessAppearance
