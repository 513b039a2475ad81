#include "App/Player/PlayerTitleText.h"

PlayerTitleText::PlayerTitleText(const QString& name, QWidget* parent) : ElidedLabel(parent)
{
    setObjectName(QStringLiteral("playerTitle"));
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setColor(QColor::fromRgbF(1, 1, 1, 0.92));
    setText(name);
    setChromeVisible(true);
}

void PlayerTitleText::setChromeVisible(bool visible)
{
    setToolTip(visible ? text().toHtmlEscaped() : QString());
}

void PlayerTitleText::setInsets(PlayerTitleLayout::Insets insets)
{
    m_insets = insets;
    setAlignment(insets.leading == insets.trailing ? Qt::AlignHCenter | Qt::AlignVCenter
                                                   : Qt::AlignLeft | Qt::AlignVCenter);
}

void PlayerTitleText::place(int width)
{
    // As wide as the name it shows, within the insets: the title is drawn
    // over every video frame, and the empty rest of the band cost as much
    // to blend as the name.
    const int left = static_cast<int>(m_insets.leading);
    const int right = static_cast<int>(m_insets.trailing);
    const int available = std::max(0, width - left - right);
    const int needed = std::max(0, shownWidth(available));
    const bool centred = m_insets.leading == m_insets.trailing;
    setGeometry(centred ? left + (available - needed) / 2 : left, 0, needed, 52);
}
