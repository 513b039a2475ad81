#pragma once

// PlayerTitleText: the file's name in the top band: 13 px semibold, one
// line, elided in the middle, between the insets the screen gives it; its
// tooltip is the whole name (escaped) while the chrome shows.
//
// Thread: GUI thread.

#include "App/Player/ElidedLabel.h"
#include "App/Player/PlayerScreenState.h"

class PlayerTitleText : public ElidedLabel {
    Q_OBJECT

public:
    PlayerTitleText(const QString& name, QWidget* parent = nullptr);

    void setChromeVisible(bool visible);
    void setInsets(PlayerTitleLayout::Insets insets);
    const PlayerTitleLayout::Insets& insets() const { return m_insets; }

    // Places the label in a band `width` wide.
    void place(int width);

private:
    PlayerTitleLayout::Insets m_insets;
};
