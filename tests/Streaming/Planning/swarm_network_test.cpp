/*
 * Checks what a SwarmNetwork turns into: the settings pack of a session, and the peers, trackers
 * and flags of a torrent about to be added. The two mode tests hand their packs to expectExactly,
 * which compares the listed values and then looks for settings that should have been left alone.
 * The policy tests fill add_torrent_params, apply the policy and compare the fields with what they
 * held before or should hold now. The last test starts a real session from such a pack and learns
 * from its alerts where it listens.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_flags.hpp>

#include "Streaming/swarm_network.h"
#include "test_torrent.h"

namespace kestrin {
namespace {

namespace lt = libtorrent;
using SP = lt::settings_pack;

// The name is a plain int because libtorrent keeps string, bool and int settings in separate
// enums. Text values are written as std::string in the tables: under older variant rules a bare
// literal would turn into a bool.
struct Setting {
    int name;
    std::variant<std::string, bool, int> value;
};

void expectExactly(const SP& pack, const std::vector<Setting>& settings, const char* mode) {
    for (const Setting& s : settings) {
        // Checked before the value, so a setting left out is reported as missing and not as a
        // wrong value. The assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(pack.has_val(s.name)) << mode << ": " << lt::name_for_setting(s.name);
        if (auto* text = std::get_if<std::string>(&s.value)) {
            EXPECT_EQ(pack.get_str(s.name), *text) << mode;
        } else if (auto* flag = std::get_if<bool>(&s.value)) {
            EXPECT_EQ(pack.get_bool(s.name), *flag) << mode << ": " << lt::name_for_setting(s.name);
        } else {
            EXPECT_EQ(pack.get_int(s.name), std::get<int>(s.value)) << mode << ": " << lt::name_for_setting(s.name);
        }
    }
    // Nothing else is set: everything else keeps libtorrent's defaults.
    for (int name : {int(SP::outgoing_interfaces), int(SP::dht_bootstrap_nodes), int(SP::enable_outgoing_utp),
                     int(SP::enable_incoming_utp), int(SP::allow_multiple_connections_per_ip),
                     int(SP::close_redundant_connections), int(SP::min_reconnect_time), int(SP::user_agent),
                     int(SP::connections_limit), int(SP::upload_rate_limit)}) {
        // Names the caller listed were compared above and are skipped here. Loopback mode lists
        // seven of these ten, so three must be unset; normal mode lists only
        // close_redundant_connections, so nine must be.
        const bool listed = std::any_of(settings.begin(), settings.end(), [&](const Setting& s) { return s.name == name; });
        if (!listed) {
            EXPECT_FALSE(pack.has_val(name)) << mode << ": " << lt::name_for_setting(name);
        }
    }
}

TEST(SwarmSettings, LoopbackModeConfinesTheSessionTo127001) {
    // Port 0 leaves the choice to the system and has to reach the listen string as it is. The two
    // rows also show that the DHT follows loopbackDHT in this mode.
    const struct { bool dht; int port; std::string listen; } cases[] = {
        {false, 0, "127.0.0.1:0"},
        {true, 7000, "127.0.0.1:7000"},
    };
    for (const auto& c : cases) {
        SwarmNetwork network;
        network.loopbackOnly = true;
        network.loopbackDHT = c.dht;
        network.listenPort = c.port;
        const SP pack = swarmSettings(network, streamerAlertMask());
        expectExactly(pack,
                      {{SP::listen_interfaces, c.listen}, {SP::outgoing_interfaces, std::string("127.0.0.1")},
                       {SP::enable_dht, c.dht}, {SP::dht_bootstrap_nodes, std::string()},
                       {SP::enable_outgoing_utp, false}, {SP::enable_incoming_utp, false},
                       {SP::allow_multiple_connections_per_ip, true}, {SP::close_redundant_connections, false},
                       {SP::min_reconnect_time, 1}, {SP::enable_lsd, false}, {SP::enable_upnp, false},
                       {SP::enable_natpmp, false}, {SP::alert_mask, 0x400069}, {SP::tick_interval, 100}},
                      "loopback");
    }
}

TEST(SwarmSettings, NormalModeListensEverywhereWithTheDHT) {
    SwarmNetwork network;
    network.loopbackOnly = false;
    network.listenPort = 6881;
    network.loopbackDHT = false;  // ignored outside loopback mode
    // A mask other than the streamer's shows that the pack takes it from the argument. With every
    // bit set it doesn't fit a positive int, so the expected value below is cast through uint32_t
    // to int.
    const SP pack = swarmSettings(network, lt::alert_category::all);
    expectExactly(pack,
                  {{SP::listen_interfaces, std::string("0.0.0.0:6881,[::]:6881")}, {SP::enable_dht, true},
                   {SP::close_redundant_connections, false}, {SP::tick_interval, 100}, {SP::enable_lsd, false}, {SP::enable_upnp, false}, {SP::enable_natpmp, false},
                   {SP::alert_mask, static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::all))}},
                  "normal");
}

// The loopback test expects the same number in its pack, so a change of the mask has to be made in
// both places.
TEST(SwarmSettings, StreamerAlertMask) {
    EXPECT_EQ(static_cast<std::uint32_t>(streamerAlertMask()), 0x400069u);
}

// Keeps order and duplicates, so comparing the result also checks that local peers come before
// those of the magnet link.
std::vector<std::string> peersOf(const lt::add_torrent_params& p) {
    std::vector<std::string> out;
    for (const auto& e : p.peers) out.push_back(e.address().to_string() + ":" + std::to_string(e.port()));
    return out;
}

// Each row starts from fresh params. The truncation row gives 65536 + 7001 = 72537, whose low 16
// bits are 7001. In the bad magnet row the hash can't be parsed, so the tracker next to it must
// not be taken over either.
TEST(SwarmPolicy, PeersTrackersAndPrivacy) {
    const std::string hash = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
    const struct {
        const char* name;
        std::vector<std::int32_t> ports;
        std::string magnet;
        std::vector<std::string> trackersBefore;
        std::vector<std::string> peers;
        std::vector<std::string> trackers;
    } cases[] = {
        {"local peers in order", {7001, 7002}, "", {}, {"127.0.0.1:7001", "127.0.0.1:7002"}, {}},
        {"port truncated to 16 bits", {65536 + 7001}, "", {}, {"127.0.0.1:7001"}, {}},
        {"magnet peers after local ones", {7001}, hash + "&x.pe=10.0.0.2:6881&tr=http%3A%2F%2Ft.example%2Fa", {},
         {"127.0.0.1:7001", "10.0.0.2:6881"}, {"http://t.example/a"}},
        {"no duplicate tracker", {}, hash + "&tr=http%3A%2F%2Ft.example%2Fa&tr=http%3A%2F%2Ft.example%2Fb",
         {"http://t.example/a"}, {}, {"http://t.example/a", "http://t.example/b"}},
        {"bad magnet changes nothing", {}, "magnet:?xt=urn:btih:nothex&tr=http%3A%2F%2Ft.example%2Fa",
         {"http://keep.example/"}, {}, {"http://keep.example/"}},
        {"not a magnet", {}, "http://example.com/", {}, {}, {}},
    };
    for (const auto& c : cases) {
        lt::add_torrent_params params;
        // Set before the policy runs, to show that trackers are added to those already there and
        // that one already present isn't added twice.
        params.trackers = c.trackersBefore;
        // Default params already carry flags, so the test compares with these and not with zero.
        const auto flagsBefore = params.flags;
        SwarmNetwork network;
        network.peerPorts = c.ports;
        network.magnet = c.magnet;
        applySwarmPolicy(params, network);
        EXPECT_EQ(peersOf(params), c.peers) << c.name;
        EXPECT_EQ(params.trackers, c.trackers) << c.name;
        EXPECT_EQ(params.flags, flagsBefore) << c.name;
        // These params have no torrent_info: the policy must manage with a null ti and leave it
        // null.
        EXPECT_FALSE(params.ti) << c.name;
    }
}

TEST(SwarmPolicy, PrivateTorrentsTurnOffDhtLsdAndPex) {
    const lt::torrent_flags_t privacy = lt::torrent_flags::disable_dht | lt::torrent_flags::disable_lsd
        | lt::torrent_flags::disable_pex;
    for (bool isPrivate : {false, true}) {
        lt::add_torrent_params params;
        params.ti = testing::makeTorrent(isPrivate);
        const auto before = params.flags;
        SwarmNetwork network;
        network.loopbackOnly = false;  // a session with the DHT on
        applySwarmPolicy(params, network);
        // Equality covers both directions: a public torrent gains no flag, and a private one gains
        // exactly these three on top of the defaults.
        EXPECT_EQ(params.flags, isPrivate ? (before | privacy) : before) << isPrivate;
    }
}

TEST(SwarmSettings, LoopbackSessionListensOnlyOn127001) {
    SwarmNetwork network;  // loopback only, system-chosen port, no DHT
    // libtorrent posts the listen alerts awaited below only if their categories, status and error,
    // are in the mask.
    lt::session session(lt::session_params(swarmSettings(network, lt::alert_category::status | lt::alert_category::error)));
    std::vector<std::string> listening;
    bool failed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Other alerts can end a wait early, so the rounds alone don't measure time; the clock caps
    // the whole at about 10 s. One success or failure ends the loop.
    for (int i = 0; i < 100 && listening.empty() && !failed && std::chrono::steady_clock::now() < deadline; ++i) {
        session.wait_for_alert(std::chrono::milliseconds(100));
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        for (lt::alert* a : alerts) {
            if (auto* ok = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
                // Copied as text because the alerts belong to the session and last only until the
                // next pop_alerts.
                listening.push_back(ok->address.to_string());
                // Port 0 was asked for, so the alert has to name the port the system chose.
                EXPECT_NE(ok->port, 0);
            }
            if (lt::alert_cast<lt::listen_failed_alert>(a)) failed = true;
        }
    }
    EXPECT_FALSE(failed);
    // Without this, the loop below would pass on an empty list.
    ASSERT_FALSE(listening.empty());
    for (const auto& address : listening) EXPECT_EQ(address, "127.0.0.1");
    EXPECT_FALSE(session.is_dht_running());
}

}  // namespace
}  // namespace kestrin
