#pragma once

// Carries a page request to the licence window: a sender stores the target,
// then opens the window "licenses"; the window takes the request out (setting
// it back to nothing) and applies it. At most one request is pending; a later
// one replaces it.
//
// Thread: the GUI thread.

#include <QObject>

#include <optional>

enum class LicensesTarget { agreement, thirdParty };

class LicensesRouter : public QObject {
    Q_OBJECT

public:
    // Created on first use, never released.
    static LicensesRouter& shared();

    const std::optional<LicensesTarget>& request() const { return m_request; }
    void setRequest(std::optional<LicensesTarget> request);
    // The pending request, leaving none.
    std::optional<LicensesTarget> take();

signals:
    void requestChanged();

private:
    std::optional<LicensesTarget> m_request;
};
