#pragma once

// Keeps the first use behind the end-user agreement. The state is computed
// once at construction from the stored record and the build's agreement
// version; `agree()` records the acceptance, starts the application's
// services once and releases the inputs held meanwhile, in arrival order.
//
// Thread: the GUI thread only.

#include "Core/Legal/AcceptedLicense.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LicenseGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAccepted READ isAccepted NOTIFY stateChanged)

public:
    struct State {
        enum class Kind { required, accepted };
        Kind kind = Kind::required;
        std::optional<AcceptedLicense> previous;  // only for `required`: the record found at launch

        static State required(std::optional<AcceptedLicense> previous) { return {Kind::required, std::move(previous)}; }
        static State accepted() { return {Kind::accepted, std::nullopt}; }
        bool isAccepted() const { return kind == Kind::accepted; }
        friend bool operator==(const State&, const State&) = default;
    };

    using Clock = std::function<QDateTime()>;
    using Action = std::function<void()>;
    using OpenAction = std::function<void(const QUrl&)>;

    // `startServices` and `open` should hold their owner weakly (a QPointer)
    // and do nothing once it is gone. `now` defaults to the system clock.
    LicenseGate(std::optional<QString> bundledVersion, std::shared_ptr<LicenseAcceptanceStore> store,
                Action startServices, OpenAction open, Clock now = {}, QObject* parent = nullptr);

    // The version of the agreement in the catalog at `directory`, if any.
    static std::optional<QString> shippedVersion(const QString& directory);

    const State& state() const { return m_state; }
    bool isAccepted() const { return m_state.isAccepted(); }
    const std::optional<QString>& bundledVersion() const { return m_bundledVersion; }
    const std::vector<QUrl>& queuedInputs() const { return m_queuedInputs; }
    LicenseAcceptanceStore& store() const { return *m_store; }
    std::shared_ptr<LicenseAcceptanceStore> sharedStore() const { return m_store; }

    // Used by the delegate at the end of launching: when accepted and not yet
    // started, it marks the services started and starts them.
    bool servicesStarted() const { return m_servicesStarted; }
    void markServicesStarted() { m_servicesStarted = true; }
    void startServices() { if (m_startServices) m_startServices(); }

    // The user accepted. Nothing when already accepted or without a version.
    void agree();
    // One opened file or URL: opened now when accepted, else held.
    void receive(const QUrl& url);

signals:
    void stateChanged();

private:
    static State initialState(const std::optional<QString>& bundledVersion, LicenseAcceptanceStore& store);

    std::optional<QString> m_bundledVersion;
    std::shared_ptr<LicenseAcceptanceStore> m_store;
    Action m_startServices;
    OpenAction m_open;
    Clock m_now;
    State m_state;
    std::vector<QUrl> m_queuedInputs;
    bool m_servicesStarted = false;
};
