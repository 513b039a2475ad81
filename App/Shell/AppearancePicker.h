#pragma once

// The Settings window's "Window appearance" choice: one button per
// appearance (Auto, Light, Dark), each a thumbnail of miniature windows in
// that appearance with its title below, the chosen one ringed in the accent
// colour and titled in semibold. The row is one accessible group; each
// button carries its title and reports its checked state.
//
// GUI thread.

#include "Core/Settings/SettingsPolicies.h"

#include <QAbstractButton>
#include <QList>

class AppearanceOption : public QAbstractButton {
    Q_OBJECT

public:
    AppearanceOption(AppearancePreference preference, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont captionFont(bool chosen) const;

    QPixmap m_thumbnail;
};

class AppearancePicker : public QWidget {
    Q_OBJECT

public:
    explicit AppearancePicker(AppearancePreference current, QWidget* parent = nullptr);

    // Without a signal.
    void setCurrent(AppearancePreference preference);
    QList<QAbstractButton*> buttons() const { return m_buttons; }

signals:
    // The user chose `preference`.
    void chosen(AppearancePreference preference);

private:
    QList<QAbstractButton*> m_buttons;
};
