/*
 * Forces the Fusion style with a light or a dark palette on the running QApplication, and reads
 * back from the palette's window colour which of the two is in force.
 */
#include "Harness/HarnessAppearance.h"

#include "App/Settings/FusionPalette.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace HarnessAppearance {

QPalette darkPalette()
{
    return fusionDarkPalette();
}

bool apply(const QString& name)
{
    if (name != QLatin1String("light") && name != QLatin1String("dark"))
        return false;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    // The style is set first because the light palette is the standard palette of whichever style
    // is then current.
    QApplication::setPalette(name == QLatin1String("dark") ? darkPalette() : QApplication::style()->standardPalette());
    return true;
}

QString effectiveName()
{
    return QApplication::palette().color(QPalette::Window).lightness() < 128 ? QStringLiteral("dark")
                                                                            : QStringLiteral("light");
}

} // namespace HarnessAppearance
