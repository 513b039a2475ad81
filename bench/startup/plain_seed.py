#!/usr/bin/python3
"""A plain libtorrent seeder (Debian's python3-libtorrent, unpatched) on
127.0.0.1, for the slow-swarm bench.

    plain_seed.py --torrent F --save DIR

Seeds the torrent F whose content is in DIR (seed mode: no hash check) and
prints its listen port on one line once it seeds. Runs until SIGTERM.
"""

import argparse
import signal
import sys
import time

import libtorrent as lt

from plain_session import loopback_session


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--torrent", required=True)
    parser.add_argument("--save", required=True)
    args = parser.parse_args()

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    session = loopback_session()
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(args.torrent)
    params.save_path = args.save
    params.flags |= lt.torrent_flags.seed_mode
    params.flags &= ~lt.torrent_flags.auto_managed
    params.flags &= ~lt.torrent_flags.paused
    handle = session.add_torrent(params)
    deadline = time.monotonic() + 30
    while not handle.status().is_seeding or session.listen_port() == 0:
        if time.monotonic() > deadline:
            print("the torrent did not start seeding", file=sys.stderr)
            return 1
        time.sleep(0.02)
    print(session.listen_port())
    sys.stdout.flush()
    while not stop:
        session.pop_alerts()
        time.sleep(0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
