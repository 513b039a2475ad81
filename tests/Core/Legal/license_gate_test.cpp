// The agreement gate: the state at launch from the stored record and the
// build's version, and the order of agree(): record saved, then the state,
// then the services, then the held inputs.
#include "Core/Legal/LicenseGate.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <string>

namespace {

// Stored records carry kLaunch and the gate's clock returns kAgreed, so the date of a saved record
// tells whether it was taken from the clock.
const QDateTime kLaunch(QDate(2026, 12, 13), QTime(10, 0), QTimeZone::utc());
const QDateTime kAgreed(QDate(2026, 12, 13), QTime(10, 5), QTimeZone::utc());

// Everything the gate does, in order, with the gate's state at that moment.
struct Journal {
    std::vector<std::string> events;
    // Null while the gate is being built, so an event logged from its constructor reads "?"
    // instead of asking a half-made object for its state.
    LicenseGate* gate = nullptr;

    std::string state() const {
        if (!gate) return "?";
        return gate->isAccepted() ? "accepted" : "required";
    }
    void add(const std::string& what) { events.push_back(what + " [" + state() + "]"); }
};

class RecordingStore : public LicenseAcceptanceStore {
public:
    RecordingStore(Journal& journal, std::optional<AcceptedLicense> stored) : m_journal(journal), stored(std::move(stored)) {}
    std::optional<AcceptedLicense> load() override {
        m_journal.add("load");
        return stored;
    }
    // The event is logged before the record is kept, and the state beside it shows whether the
    // gate had already changed when it called save.
    void save(const AcceptedLicense& record) override {
        m_journal.add("save " + record.version.toStdString());
        stored = record;
        ++saves;
    }

    Journal& m_journal;
    std::optional<AcceptedLicense> stored;
    int saves = 0;
};

// The gate's callbacks and the store refer to the journal inside this object, so a fixture must
// stay where it was built. The journal is declared first and is therefore destroyed last, after
// the gate and the store.
struct Fixture {
    Journal journal;
    std::shared_ptr<RecordingStore> store;
    std::unique_ptr<LicenseGate> gate;

    Fixture(std::optional<QString> bundled, std::optional<AcceptedLicense> stored) {
        store = std::make_shared<RecordingStore>(journal, std::move(stored));
        gate = std::make_unique<LicenseGate>(
            std::move(bundled), store, [this] { journal.add("startServices"); },
            [this](const QUrl& url) { journal.add("open " + url.toString().toStdString()); },
            [] { return kAgreed; });
        journal.gate = gate.get();
        QObject::connect(gate.get(), &LicenseGate::stateChanged, [this] { journal.add("stateChanged"); });
        // Drops what construction logged, such as the load, so that each test's expected list
        // starts with its own first action.
        journal.events.clear();
    }
};

AcceptedLicense record(const char* version) { return {QString::fromUtf8(version), kLaunch}; }

// A stored version equal to or newer than the build's is accepted. An older one, or a build
// version that is absent or does not parse, requires agreement, and the state then carries the
// stored record if there is one. Versions compare by number: 1.9 is older than 1.10, while 1.1 and
// 1.1.0 are equal.
TEST(LicenseGate, InitialState) {
    using State = LicenseGate::State;
    const struct {
        const char* what;
        std::optional<QString> bundled;
        std::optional<AcceptedLicense> stored;
        State state;
    } cases[] = {
        {"first use", QString("1.0"), std::nullopt, State::required(std::nullopt)},
        {"stored 1.0, build 1.1", QString("1.1"), record("1.0"), State::required(record("1.0"))},
        {"stored 1.1, build 1.1.0", QString("1.1.0"), record("1.1"), State::accepted()},
        {"stored 2.0, build 1.5", QString("1.5"), record("2.0"), State::accepted()},
        {"stored 1.9, build 1.10", QString("1.10"), record("1.9"), State::required(record("1.9"))},
        {"same version", QString("1.0"), record("1.0"), State::accepted()},
        {"no build version, no record", std::nullopt, std::nullopt, State::required(std::nullopt)},
        {"no build version, a record", std::nullopt, record("1.0"), State::required(record("1.0"))},
        {"unparsable build version", QString("1.x"), record("9.0"), State::required(record("9.0"))},
    };
    for (const auto& c : cases) {
        Fixture f(c.bundled, c.stored);
        EXPECT_EQ(f.gate->state(), c.state) << c.what;
        EXPECT_TRUE(f.gate->queuedInputs().empty()) << c.what;
        // Holds for the accepted cases too: building the gate does not start the services.
        EXPECT_FALSE(f.gate->servicesStarted()) << c.what;
    }
}

// Two required states are equal only if their records are equal too, and a state without a record
// differs from one with a record.
TEST(LicenseGate, StateEquality) {
    using State = LicenseGate::State;
    EXPECT_EQ(State::accepted(), State::accepted());
    EXPECT_EQ(State::required(std::nullopt), State::required(std::nullopt));
    EXPECT_NE(State::required(std::nullopt), State::required(record("1.0")));
    EXPECT_NE(State::required(record("1.0")), State::required(record("1.0.0")));  // versions compared as text
    EXPECT_NE(State::required(std::nullopt), State::accepted());
}

TEST(LicenseGate, AgreeRecordsStartsServicesThenReleasesHeldInputsOnce) {
    Fixture f(QString("1.0"), std::nullopt);
    // While agreement is required an input is only queued: the three calls leave three entries in
    // the queue and nothing in the journal.
    f.gate->receive(QUrl("magnet:?xt=urn:btih:1"));
    f.gate->receive(QUrl::fromLocalFile("/tmp/a.torrent"));
    f.gate->receive(QUrl("magnet:?xt=urn:btih:1"));  // duplicates kept
    EXPECT_EQ(f.gate->queuedInputs().size(), 3u);
    EXPECT_TRUE(f.journal.events.empty());

    f.gate->agree();
    const std::vector<std::string> expected = {
        "save 1.0 [required]",
        "stateChanged [accepted]",
        "startServices [accepted]",
        "open magnet:?xt=urn:btih:1 [accepted]",
        "open file:///tmp/a.torrent [accepted]",
        "open magnet:?xt=urn:btih:1 [accepted]",
    };
    // The whole list is compared, so it fixes the order as well as the set of events. The save
    // still sees "required", and the inputs open only after the services have started, in the
    // order they arrived.
    EXPECT_EQ(f.journal.events, expected);
    // The record holds the build's version and the time given by the gate's clock.
    EXPECT_EQ(f.store->stored, (AcceptedLicense{"1.0", kAgreed}));
    EXPECT_TRUE(f.gate->queuedInputs().empty());
    EXPECT_TRUE(f.gate->servicesStarted());

    // Later inputs open at once; a second agree() does nothing.
    f.journal.events.clear();
    f.gate->receive(QUrl("magnet:?xt=urn:btih:2"));
    f.gate->agree();
    EXPECT_EQ(f.journal.events, std::vector<std::string>{"open magnet:?xt=urn:btih:2 [accepted]"});
    EXPECT_EQ(f.store->saves, 1);
}

// With no build version there is nothing to record, so agree() leaves the gate required, saves
// nothing and keeps the input in the queue.
TEST(LicenseGate, AgreeWithoutVersionDoesNothing) {
    Fixture f(std::nullopt, std::nullopt);
    f.gate->receive(QUrl("magnet:?xt=urn:btih:1"));
    f.gate->agree();
    EXPECT_TRUE(f.journal.events.empty());
    EXPECT_EQ(f.store->saves, 0);
    EXPECT_FALSE(f.gate->isAccepted());
    EXPECT_EQ(f.gate->queuedInputs().size(), 1u);
}

// Whether an input opens depends on acceptance alone: it goes straight through here although the
// services have not been started.
TEST(LicenseGate, AcceptedFromTheStart) {
    Fixture f(QString("1.0"), record("1.0"));
    EXPECT_TRUE(f.gate->isAccepted());
    f.gate->receive(QUrl("magnet:?xt=urn:btih:3"));
    EXPECT_EQ(f.journal.events, std::vector<std::string>{"open magnet:?xt=urn:btih:3 [accepted]"});
    // The delegate starts the services at the end of launching.
    EXPECT_FALSE(f.gate->servicesStarted());
}

// The older record 1.0 makes the gate start as required, so agree() runs its full path and leaves
// out just the start of the services.
TEST(LicenseGate, ServicesStartOnlyOnce) {
    Fixture f(QString("2.0"), record("1.0"));
    f.gate->markServicesStarted();  // as if the delegate had started them already
    f.gate->agree();
    EXPECT_EQ(f.journal.events, (std::vector<std::string>{"save 2.0 [required]", "stateChanged [accepted]"}));
}

} // namespace
