#pragma once

// The application's window appearance: the Fusion style with a light or a
// dark palette, or the style and palette the platform gave at start
// ("system"). GUI thread, with a QApplication.

#include "App/Settings/SettingsModel.h"

#include <QPalette>

class ApplicationAppearance final : public AppearanceTarget {
public:
    // The process's one target. The first call captures the platform's
    // style and palette; make it before anything changes them.
    static ApplicationAppearance& shared();

    void applyAppearance(AppearancePreference preference) override;

    static QPalette lightPalette();
    static QPalette darkPalette();

private:
    ApplicationAppearance();

    QString m_systemStyle;
    QPalette m_systemPalette;
};
