/*
 * Holds the one pending page request and signals each change to it, including the return to none
 * that taking it causes.
 */
#include "App/Legal/LicensesRouter.h"

LicensesRouter& LicensesRouter::shared() {
    static LicensesRouter* router = new LicensesRouter;
    return *router;
}

void LicensesRouter::setRequest(std::optional<LicensesTarget> request) {
    if (m_request == request) return;
    m_request = request;
    emit requestChanged();
}

std::optional<LicensesTarget> LicensesRouter::take() {
    const std::optional<LicensesTarget> request = m_request;
    setRequest(std::nullopt);
    return request;
}
