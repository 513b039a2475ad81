#pragma once

// The libtorrent settings every session that talks to peers on 127.0.0.1
// only starts from (the façade's loopback session, the seeding tool, test
// swarms). Callers add what is their own.

#include <libtorrent/settings_pack.hpp>

#include <string>

namespace kestrin {

// Listens on 127.0.0.1:`port` (0: a free port), connects out from 127.0.0.1,
// and finds no peer by itself: no DHT, local discovery or port mapping. Many
// peers on one address are allowed, since every peer of a loopback swarm has
// the address 127.0.0.1.
inline libtorrent::settings_pack loopbackSessionSettings(int port = 0)
{
    namespace lt = libtorrent;
    lt::settings_pack settings;
    settings.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:" + std::to_string(port));
    settings.set_str(lt::settings_pack::outgoing_interfaces, "127.0.0.1");
    settings.set_bool(lt::settings_pack::enable_dht, false);
    settings.set_bool(lt::settings_pack::enable_lsd, false);
    settings.set_bool(lt::settings_pack::enable_upnp, false);
    settings.set_bool(lt::settings_pack::enable_natpmp, false);
    settings.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    return settings;
}

}  // namespace kestrin
