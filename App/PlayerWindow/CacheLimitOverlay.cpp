/*
 * Turns a cache limit notice into a blocking overlay whose buttons depend on whether a larger
 * budget can still be chosen. The constructor has makeCard() build the card for the base class,
 * then reads the buttons back by position. The order in which makeCard() adds them is therefore a
 * contract between the two.
 */
#include "App/PlayerWindow/CacheLimitOverlay.h"

#include "App/Player/PlayerCard.h"
#include "Core/Session/CacheBudget.h"

#include <QPushButton>

bool CacheLimitOverlay::offersLargerBudget(const CacheLimitNotice& notice)
{
    // Empty when the byte count is not a listed budget, so it is tested before larger()
    // dereferences it.
    const auto budget = cacheBudget(notice.shortfall.budgetBytes);
    return budget && larger(*budget).has_value();
}

PlayerCard* CacheLimitOverlay::makeCard(const CacheLimitNotice& notice, std::function<void()> stop,
                                    std::function<void()> openSettings)
{
    auto* card = new PlayerCard(tr("Cache limit too small"), notice.message());
    card->setObjectName(QStringLiteral("cacheLimitCard"));
    if (offersLargerBudget(notice)) {
        card->addButton(tr("Stop"), PlayerCard::Role::cancel, std::move(stop));
        card->addButton(tr("Open Settings"), PlayerCard::Role::prominent, std::move(openSettings));
    } else {
        card->addButton(tr("Stop"), PlayerCard::Role::prominent, std::move(stop));
    }
    return card;
}

CacheLimitOverlay::CacheLimitOverlay(const CacheLimitNotice& notice, std::function<void()> stop,
                                     std::function<void()> openSettings, QWidget* parent)
    : PlayerOverlay(makeCard(notice, std::move(stop), std::move(openSettings)), parent)
{
    setObjectName(QStringLiteral("cacheLimitOverlay"));
    const auto buttons = card()->buttons();
    // Both branches of makeCard() add Stop first, so index 0 holds it with one button or two.
    m_stop = buttons.value(0);
    if (buttons.size() > 1)
        m_openSettings = buttons.value(1);
}
