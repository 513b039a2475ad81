#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/settings_pack.hpp>

namespace kestrin {

// How one engine session meets the swarm: normally (all interfaces, DHT on)
// or confined to 127.0.0.1 with a given set of local peers.
struct SwarmNetwork {
    bool loopbackOnly = true;
    std::int32_t listenPort = 0;           // 0 lets the system choose
    bool loopbackDHT = false;              // loopback mode only
    std::vector<std::int32_t> peerPorts;   // each becomes the peer 127.0.0.1:<port>
    std::string magnet;                    // peers and trackers of this link are added
};

// The alert categories the streamer asks for: error, storage, connect, status
// and piece_progress (0x400069).
libtorrent::alert_category_t streamerAlertMask();

// Session settings for `network`. Starts from an empty pack, so everything not
// set here keeps libtorrent's defaults. LSD, UPnP and NAT-PMP are always off.
libtorrent::settings_pack swarmSettings(const SwarmNetwork& network, libtorrent::alert_category_t alerts);

// Amends `params`: local peers first, then the magnet's peers and trackers
// (trackers without duplicates), then DHT/LSD/PEX off for a private torrent.
// A magnet link that does not parse is ignored; ports are truncated to 16 bits.
void applySwarmPolicy(libtorrent::add_torrent_params& params, const SwarmNetwork& network);

}  // namespace kestrin
