#include "Streaming/swarm_network.h"

#include "Streaming/loopback_settings.h"

#include <algorithm>

#include <libtorrent/address.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>

namespace kestrin {

namespace lt = libtorrent;

lt::alert_category_t streamerAlertMask() {
    return lt::alert_category::error | lt::alert_category::storage | lt::alert_category::connect
        | lt::alert_category::status | lt::alert_category::piece_progress;
}

lt::settings_pack swarmSettings(const SwarmNetwork& network, lt::alert_category_t alerts) {
    lt::settings_pack pack;
    if (network.loopbackOnly) {
        pack = loopbackSessionSettings(network.listenPort);
        pack.set_bool(lt::settings_pack::enable_dht, network.loopbackDHT);
        pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
        pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
        pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
        pack.set_int(lt::settings_pack::min_reconnect_time, 1);
    } else {
        const std::string port = std::to_string(network.listenPort);
        pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:" + port + ",[::]:" + port);
        pack.set_bool(lt::settings_pack::enable_dht, true);
    }
    // libtorrent connects hand-added peers, hands out bandwidth and requests
    // deadline pieces on its tick; at the default 500 ms a stream's first
    // byte and every seek wait up to half a second for nothing.
    pack.set_int(lt::settings_pack::tick_interval, 100);
    // A streamed torrent is "finished" whenever every piece wanted so far is
    // there, which happens each time the read-ahead window is complete. With
    // this setting on, libtorrent then drops every seed and, when the next
    // read wants more, tells every peer NOT_INTERESTED (its upload-only
    // notice); rtorrent and aria2 answer with a choke that lasts until their
    // next choke round. (In loopback mode it also keeps one seeding test
    // process from closing the connections of another.)
    pack.set_bool(lt::settings_pack::close_redundant_connections, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(alerts)));
    return pack;
}

void applySwarmPolicy(lt::add_torrent_params& params, const SwarmNetwork& network) {
    const lt::address loopback = lt::make_address_v4("127.0.0.1");
    for (std::int32_t port : network.peerPorts)
        params.peers.emplace_back(loopback, static_cast<std::uint16_t>(port));

    if (!network.magnet.empty()) {
        lt::error_code ec;
        lt::add_torrent_params parsed = lt::parse_magnet_uri(network.magnet, ec);
        if (!ec) {
            params.peers.insert(params.peers.end(), parsed.peers.begin(), parsed.peers.end());
            for (const std::string& tracker : parsed.trackers) {
                if (std::find(params.trackers.begin(), params.trackers.end(), tracker) == params.trackers.end())
                    params.trackers.push_back(tracker);
            }
        }
    }

    if (params.ti && params.ti->priv())
        params.flags |= lt::torrent_flags::disable_dht | lt::torrent_flags::disable_lsd | lt::torrent_flags::disable_pex;
}

}  // namespace kestrin
