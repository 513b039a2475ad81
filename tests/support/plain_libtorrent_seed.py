#!/usr/bin/python3
"""Plain libtorrent (Debian's python3-libtorrent, unpatched) seeding one v1
torrent on 127.0.0.1 for loopback swarm tests (support/foreign_seeder.h).

    plain_libtorrent_seed.py --torrent F --data DIR --port P [--upload-rate B]

Seeds the files under DIR without checking them (seed mode: a piece is
hashed when it is first sent) with DHT, LSD, UPnP/NAT-PMP and uTP off, and
runs until SIGTERM.
"""

import argparse
import signal
import sys
import time

import libtorrent as lt


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--torrent", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--upload-rate", type=int, default=0)
    args = parser.parse_args()

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    session = lt.session({
        "listen_interfaces": "127.0.0.1:%d" % args.port,
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_outgoing_utp": False,
        "enable_incoming_utp": False,
        "allow_multiple_connections_per_ip": True,
        "upload_rate_limit": args.upload_rate,
        "alert_mask": 0,
    })
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(args.torrent)
    params.save_path = args.data
    params.flags |= lt.torrent_flags.seed_mode
    params.flags &= ~lt.torrent_flags.auto_managed
    params.flags &= ~lt.torrent_flags.paused
    session.add_torrent(params)
    print("seeding on 127.0.0.1:%d" % args.port, flush=True)
    while not stopping:
        time.sleep(0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
