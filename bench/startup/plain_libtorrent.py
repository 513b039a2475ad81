#!/usr/bin/python3
"""Plain libtorrent (Debian's python3-libtorrent, unpatched) fetching pieces
of a torrent from peers on 127.0.0.1, for the slow-swarm and startup benches.

    plain_libtorrent.py --torrent F --save DIR --peer PORT... [--pieces FIRST:LAST]

Adds the torrent with sequential_download and a deadline on its first
wanted piece; with --pieces only FIRST..LAST (inclusive) are wanted, else
all. Connects to every peer, waits until the wanted pieces are there (at
most --timeout seconds) and prints one JSON line: seconds from adding the
torrent, payload downloaded, wanted bytes, whether it finished, and seconds
to the first wanted piece (-1 when it never came).
"""

import argparse
import json
import sys
import time

import libtorrent as lt

from plain_session import loopback_session


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--torrent", required=True)
    parser.add_argument("--save", required=True)
    parser.add_argument("--peer", type=int, action="append", default=[])
    parser.add_argument("--pieces")
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()

    session = loopback_session()
    info = lt.torrent_info(args.torrent)
    pieces = info.num_pieces()
    first, last = 0, pieces - 1
    if args.pieces:
        first, last = (int(x) for x in args.pieces.split(":"))
    wanted = list(range(first, last + 1))

    started = time.monotonic()
    params = lt.add_torrent_params()
    params.ti = info
    params.save_path = args.save
    params.flags |= lt.torrent_flags.sequential_download
    params.flags &= ~lt.torrent_flags.auto_managed
    params.flags &= ~lt.torrent_flags.paused
    params.piece_priorities = [4 if first <= p <= last else 0 for p in range(pieces)]
    handle = session.add_torrent(params)
    handle.set_piece_deadline(first, 0)
    for port in args.peer:
        handle.connect_peer(("127.0.0.1", port))

    done = False
    prefix = first  # the first wanted piece not held yet
    grown = started
    longest_stall = 0.0
    first_piece = -1.0
    while time.monotonic() - started < args.timeout:
        session.pop_alerts()
        now = time.monotonic()
        while prefix <= last and handle.have_piece(prefix):
            prefix += 1
            grown = now
            if first_piece < 0:
                first_piece = now - started
        if prefix <= last:
            longest_stall = max(longest_stall, now - grown)
        # is_finished first: a scan of the wanted pieces every 10 ms would
        # add its own CPU time to the process's.
        if handle.status().is_finished and all(handle.have_piece(p) for p in wanted):
            done = True
            break
        time.sleep(0.01)
    elapsed = time.monotonic() - started
    status = handle.status()
    wanted_bytes = sum(info.piece_size(p) for p in wanted)
    print(json.dumps({"seconds": elapsed, "payload": status.total_payload_download,
                      "wanted": wanted_bytes, "done": done, "longestPrefixStall": longest_stall,
                      "firstPiece": first_piece,
                      "version": lt.__version__}))
    sys.stdout.flush()
    return 0 if done else 1


if __name__ == "__main__":
    sys.exit(main())
