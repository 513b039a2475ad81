/*
 * Decides at construction whether the agreement still has to be accepted, and holds opened URLs
 * until it is. initialState reads the store once; after that only agree() changes the state, and
 * receive() follows it.
 */
#include "Core/Legal/LicenseGate.h"

#include "Core/Legal/LicenseCatalog.h"
#include "Core/Legal/LicenseVersion.h"

// The store must not be null. m_state is initialised from m_bundledVersion and m_store, so it has
// to stay declared after them.
LicenseGate::LicenseGate(std::optional<QString> bundledVersion, std::shared_ptr<LicenseAcceptanceStore> store,
                         Action startServices, OpenAction open, Clock now, QObject* parent)
    : QObject(parent),
      m_bundledVersion(std::move(bundledVersion)),
      m_store(std::move(store)),
      m_startServices(std::move(startServices)),
      m_open(std::move(open)),
      m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_state(initialState(m_bundledVersion, *m_store)) {}

std::optional<QString> LicenseGate::shippedVersion(const QString& directory) {
    const std::optional<LicenseCatalog> catalog = LicenseCatalog::read(directory);
    if (!catalog) return std::nullopt;
    const std::optional<LicenseComponent> agreement = catalog->agreement();
    if (!agreement) return std::nullopt;
    return agreement->version;
}

LicenseGate::State LicenseGate::initialState(const std::optional<QString>& bundledVersion,
                                             LicenseAcceptanceStore& store) {
    std::optional<AcceptedLicense> record = store.load();
    // Without a bundled version the gate stays closed for the whole run, because agree() then
    // returns early.
    if (!bundledVersion || !record) return State::required(std::move(record));
    if (LicenseVersion::isOlder(record->version, *bundledVersion)) return State::required(std::move(record));
    return State::accepted();
}

void LicenseGate::agree() {
    if (m_state.isAccepted() || !m_bundledVersion) return;
    m_store->save(AcceptedLicense{*m_bundledVersion, m_now()});
    m_state = State::accepted();
    emit stateChanged();
    if (!m_servicesStarted) {
        m_servicesStarted = true;
        startServices();
    }
    // The state is already accepted, so a URL received while these are being opened goes straight
    // to m_open and does not join the emptied queue.
    const std::vector<QUrl> held = std::exchange(m_queuedInputs, {});
    for (const QUrl& url : held) {
        if (m_open) m_open(url);
    }
}

void LicenseGate::receive(const QUrl& url) {
    if (m_state.isAccepted()) {
        if (m_open) m_open(url);
        return;
    }
    m_queuedInputs.push_back(url);
}
