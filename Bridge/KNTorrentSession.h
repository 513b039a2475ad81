#pragma once

// A small libtorrent session confined to 127.0.0.1, used by diagnostics to
// download one torrent from one loopback peer and watch its progress.
// Engine side: plain C++, no Qt.
//
// Thread: loopbackSessionWithError, addTorrentMetadata and snapshotWithError
// block and are refused where blocking is not allowed (code 7). The mutex
// serialises add, snapshot and shutdown; any thread otherwise.

#include "Bridge/KNBridgeSupport.h"
#include "Storage/thread_safety.h"

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// One look at the torrent added last.
struct KNTorrentSnapshot {
    double progress = 0;        // 0...1
    std::int64_t totalDone = 0; // bytes
    std::int64_t peerCount = 0;
    bool isFinished = false;
};

class KNTorrentSession {
public:
    // Guarded; then a session started by initStartingSession. Null plus one
    // error on failure.
    static std::shared_ptr<KNTorrentSession> loopbackSessionWithError(KNError* error);

    // Starts the session: listens on 127.0.0.1 (a port of the system's
    // choice), connects out from 127.0.0.1, no DHT, LSD, UPnP or NAT-PMP,
    // several connections per address; libtorrent's defaults otherwise. Not
    // guarded. Null plus one error (exceptions mapped, generic code 2).
    static std::shared_ptr<KNTorrentSession> initStartingSessionWithError(KNError* error);

    ~KNTorrentSession();
    KNTorrentSession(const KNTorrentSession&) = delete;
    KNTorrentSession& operator=(const KNTorrentSession&) = delete;

    // Guarded. Parses the `.torrent` bytes (code 1 when they do not parse)
    // and adds the torrent, saving below `savePath`, with one peer
    // 127.0.0.1:`loopbackPeerPort`; the new torrent replaces any earlier one
    // as the one snapshots describe. Code 8 "Session is shut down" after
    // shutdown; exceptions mapped with generic code 2.
    bool addTorrentMetadata(std::span<const std::uint8_t> torrentData, const std::string& savePath,
                            std::uint16_t loopbackPeerPort, KNError* error);

    // Guarded. Code 8 "Session is shut down" after shutdown, code 9 "No
    // torrent has been added" without a valid torrent; exceptions mapped
    // with generic code 3.
    std::optional<KNTorrentSnapshot> snapshotWithError(KNError* error);

    // Drops the torrent and destroys the session, blocking until libtorrent
    // has shut it down. A second call does nothing. Also run on destruction.
    void shutdown();

private:
    explicit KNTorrentSession(std::unique_ptr<libtorrent::session> session) : m_session(std::move(session)) {}

    kestrin::Mutex m_mutex;
    std::unique_ptr<libtorrent::session> m_session GUARDED_BY(m_mutex);  // empty after shutdown
    libtorrent::torrent_handle m_torrent GUARDED_BY(m_mutex);            // the torrent added last
};
