#include "App/Player/HUDTooltip.h"

#include <QWidget>

QString HUDTooltip::hint(const QString& shortcut)
{
    //: Screen reader hint; the argument is a keyboard shortcut such as Ctrl+F
    return tr("Shortcut: %1").arg(shortcut);
}

void HUDTooltip::applyTo(QWidget* control) const
{
    control->setAccessibleName(title);
    control->setAccessibleDescription(hint(shortcut));
    control->setProperty("hudTooltipTitle", title);
    control->setProperty("hudTooltipShortcut", shortcut);
}
