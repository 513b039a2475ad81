/*
 * Switches the whole application between its start-up look and Fusion with a light or dark
 * palette. The constructor records the style's name and the palette, which applyAppearance() later
 * uses to restore "system".
 */
#include "App/Settings/Appearance.h"

#include "App/Settings/FusionPalette.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

// Keeps the name and not the style object, because QApplication deletes the old style when another
// one is set.
ApplicationAppearance::ApplicationAppearance()
    : m_systemStyle(QApplication::style() ? QApplication::style()->name() : QString())
    , m_systemPalette(QApplication::palette())
{
}

ApplicationAppearance& ApplicationAppearance::shared()
{
    static ApplicationAppearance appearance;
    return appearance;
}

QPalette ApplicationAppearance::lightPalette()
{
    return fusionLightPalette();
}

QPalette ApplicationAppearance::darkPalette()
{
    return fusionDarkPalette();
}

void ApplicationAppearance::applyAppearance(AppearancePreference preference)
{
    if (preference == AppearancePreference::system) {
        // An unknown style name yields null; the current style then stays and only the palette is
        // restored.
        if (QStyle* style = QStyleFactory::create(m_systemStyle))
            QApplication::setStyle(style);
        QApplication::setPalette(m_systemPalette);
        return;
    }
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // Set after the style, so the chosen palette is the one that remains.
    QApplication::setPalette(preference == AppearancePreference::dark ? darkPalette() : lightPalette());
}
