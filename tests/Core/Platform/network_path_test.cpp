// Network path states from injected reachability and interfaces, and the
// stream over an injected probe.

#include "Core/Platform/NetworkPath.h"

#include <QCoreApplication>

#include "support/qt_event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;
using Reachability = QNetworkInformation::Reachability;

using kestrin::test::pumpFor;
using kestrin::test::pumpUntil;

// Checks the mapping from a reachability and an interface list to a state with a table, then runs
// the update stream over a fake probe. The source builds that probe itself through a factory, so
// the test steers it through a shared struct: it edits the answers there and reaches the live
// probe by the pointer kept in it. A collector coroutine stores what the stream yields while the
// test pumps until the expected count is there. The last test uses the system's own probe.
QCoreApplication& app()
{
    return kestrin::test::application();
}

// The three flags tell a usable interface from the rest: only the loopback sets the last one, and
// the two unusable ones lack the first or the second.
const NetworkInterfaceInfo lo{"lo", true, true, true};
const NetworkInterfaceInfo eth{"eth0", true, true, false};
const NetworkInterfaceInfo wlan{"wlan0", true, true, false};
const NetworkInterfaceInfo down{"eth1", false, false, false};
const NetworkInterfaceInfo notRunning{"eth2", true, false, false};

TEST(NetworkPathState, Table)
{
    struct Case {
        const char* name;
        std::optional<Reachability> reachability;
        QList<NetworkInterfaceInfo> interfaces;
        NetworkPathState expected;
    };
    // The verdict and the signature are worked out apart: "local only" is offline yet still lists
    // eth0. Names come out sorted, once each and without loopback, so {lo, wlan, eth} gives
    // "eth0,wlan0". With an unknown or absent reachability, a usable interface decides.
    const Case cases[] = {
        {"online", Reachability::Online, {lo, wlan, eth}, {true, "eth0,wlan0"}},
        {"site", Reachability::Site, {eth}, {true, "eth0"}},
        {"local only", Reachability::Local, {eth}, {false, "eth0"}},
        {"disconnected", Reachability::Disconnected, {lo}, {false, ""}},
        {"unknown, an interface", Reachability::Unknown, {eth}, {true, "eth0"}},
        {"unknown, loopback only", Reachability::Unknown, {lo}, {false, ""}},
        {"no backend, an interface", std::nullopt, {lo, down, eth}, {true, "eth0"}},
        {"no backend, nothing usable", std::nullopt, {lo, down, notRunning}, {false, ""}},
        {"online without interfaces", Reachability::Online, {}, {true, ""}},
        {"duplicate names", std::nullopt, {eth, eth}, {true, "eth0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(networkPathState(c.reachability, c.interfaces), c.expected);
    }
}

class FakeProbe final : public NetworkPathProbe {
public:
    struct Shared {
        std::optional<Reachability> reachability = Reachability::Online;
        QList<NetworkInterfaceInfo> interfaces{eth};
        // Goes up in the constructor and down in the destructor, so 0 proves that the probe was
        // released.
        int alive = 0;
        // Null before a probe is built and after it is gone, so poke through it only while a
        // stream is running.
        FakeProbe* current = nullptr;
    };
    explicit FakeProbe(std::shared_ptr<Shared> shared) : m_shared(std::move(shared))
    {
        ++m_shared->alive;
        m_shared->current = this;
    }
    ~FakeProbe() override
    {
        --m_shared->alive;
        m_shared->current = nullptr;
    }
    std::optional<Reachability> reachability() override { return m_shared->reachability; }
    QList<NetworkInterfaceInfo> interfaces() override { return m_shared->interfaces; }
    void poke() { emit changed(); }

private:
    std::shared_ptr<Shared> m_shared;
};

struct Collector {
    std::vector<NetworkPathState> states;
    bool ended = false;
};

// The collector is held by value because the coroutine still writes to it after the stream is
// gone. The stream is not touched again once next() gives nothing.
QCoro::Task<void> collect(Async::Stream<NetworkPathState>& stream, std::shared_ptr<Collector> out)
{
    while (std::optional<NetworkPathState> state = co_await stream.next())
        out->states.push_back(*state);
    out->ended = true;
}

TEST(SystemNetworkPath, YieldsChangesFromSignalsAndPolls)
{
    app();
    auto shared = std::make_shared<FakeProbe::Shared>();
    SystemNetworkPath source([shared] { return std::make_unique<FakeProbe>(shared); }, 50ms);
    auto out = std::make_shared<Collector>();
    {
        Async::Stream<NetworkPathState> stream = source.updates();
        collect(stream, out);
        ASSERT_TRUE(pumpUntil([&] { return out->states.size() == 1; }));
        EXPECT_EQ(out->states[0], (NetworkPathState{true, "eth0"}));

        // A signal with nothing changed yields nothing; a change does.
        shared->current->poke();
        shared->reachability = Reachability::Disconnected;
        shared->current->poke();
        ASSERT_TRUE(pumpUntil([&] { return out->states.size() == 2; }));
        // A repeat yielded for the first poke would sit at this index and fail the check.
        EXPECT_EQ(out->states[1], (NetworkPathState{false, "eth0"}));

        // Interfaces change without any signal: the poll sees it.
        shared->reachability = Reachability::Online;
        shared->interfaces = {eth, wlan};
        ASSERT_TRUE(pumpUntil([&] { return out->states.size() == 3; }));
        EXPECT_EQ(out->states[2], (NetworkPathState{true, "eth0,wlan0"}));
        EXPECT_EQ(shared->alive, 1);
    }
    // Dropping the stream ends the pending next and releases the probe.
    ASSERT_TRUE(pumpUntil([&] { return out->ended && shared->alive == 0; }));
    EXPECT_EQ(out->states.size(), 3u);
}

TEST(SystemNetworkPath, TheSystemProbeGivesAState)
{
    app();
    SystemNetworkPath source;
    auto out = std::make_shared<Collector>();
    Async::Stream<NetworkPathState> stream = source.updates();
    collect(stream, out);
    ASSERT_TRUE(pumpUntil([&] { return !out->states.empty(); }));
    // Split first, so that a name such as "wlo1" is not mistaken for "lo".
    EXPECT_FALSE(out->states[0].signature.split(QLatin1Char(',')).contains(QStringLiteral("lo")));
}

} // namespace
