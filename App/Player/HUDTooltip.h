#pragma once

// HUDTooltip: the name and keyboard shortcut of one control of the control
// bar. It gives the control its accessible name (the title) and the
// description "Shortcut: <shortcut>".

#include <QCoreApplication>
#include <QString>

class QWidget;

struct HUDTooltip {
    Q_DECLARE_TR_FUNCTIONS(HUDTooltip)

public:
    QString title;
    QString shortcut;

    // "Shortcut: %1".
    static QString hint(const QString& shortcut);
    void applyTo(QWidget* control) const;

    friend bool operator==(const HUDTooltip&, const HUDTooltip&) = default;
};
