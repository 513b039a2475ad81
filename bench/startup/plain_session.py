"""The plain libtorrent session of the startup and slow-swarm benches' scripts: on
127.0.0.1 only, no DHT, LSD, UPnP, NAT-PMP or uTP."""

import libtorrent as lt


def loopback_session():
    return lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_outgoing_utp": False,
        "enable_incoming_utp": False,
        # Every peer of the swarm is on 127.0.0.1.
        "allow_multiple_connections_per_ip": True,
        "alert_mask": 0,
    })
