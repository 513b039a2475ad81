#include "Core/Updates/UpdateController.h"

#include <QCoreApplication>

bool UpdateController::isCommandVisible() const
{
    if (m_state == State::awaitingAgreement)
        return false;
    const std::optional<Unavailable> failure = configurationFailure();
    return failure != Unavailable::offInThisBuild && failure != Unavailable::notAllowedInThisBuild;
}

QString UpdateController::commandTitle() const
{
    return m_reminderVersion ? QCoreApplication::translate("UpdateController", "Update Available…")
                             : QCoreApplication::translate("UpdateController", "Check for Updates…");
}

void UpdateController::agreementAccepted()
{
    if (m_state != State::awaitingAgreement)
        return;
    m_state = configurationFailure() ? State::unavailable : State::ready;
    emit stateChanged();
}
