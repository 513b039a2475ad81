/*
 * Runs a libtorrent session that downloads from a single local peer and reports progress.
 * Creation, adding and snapshots first refuse threads that may not block; adding and snapshots
 * then take the mutex and check m_session, whose null value means shut down. Adding stores the
 * handle that later snapshots read, and shutdown clears both under the same mutex.
 */
#include "Bridge/KNTorrentSession.h"

#include "Bridge/KNTorrentBridge.h"
#include "Streaming/loopback_settings.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <filesystem>

namespace lt = libtorrent;

std::shared_ptr<KNTorrentSession> KNTorrentSession::loopbackSessionWithError(KNError* error)
{
    if (!KNRequireBlockingContext(error))
        return nullptr;
    return initStartingSessionWithError(error);
}

std::shared_ptr<KNTorrentSession> KNTorrentSession::initStartingSessionWithError(KNError* error)
{
    return KNWithExceptionMapping(KNTorrentErrorEngineFailure, error, [&]() -> std::shared_ptr<KNTorrentSession> {
        lt::settings_pack settings = kestrin::loopbackSessionSettings();
        auto session = std::make_unique<lt::session>(std::move(settings));
        // Plain new is used because the constructor is private, out of reach of std::make_shared.
        return std::shared_ptr<KNTorrentSession>(new KNTorrentSession(std::move(session)));
    });
}

KNTorrentSession::~KNTorrentSession()
{
    shutdown();
}

bool KNTorrentSession::addTorrentMetadata(std::span<const std::uint8_t> torrentData, const std::string& savePath,
                                          std::uint16_t loopbackPeerPort, KNError* error)
{
    // Tested before locking, so a thread that must not block never waits for the mutex.
    if (!KNRequireBlockingContext(error))
        return false;
    return KNWithExceptionMapping(KNTorrentErrorEngineFailure, error, [&]() -> bool {
        // Held through parsing and adding, so a concurrent shutdown cannot destroy the session
        // midway.
        kestrin::MutexLock lock(m_mutex);
        if (!m_session) {
            KNStoreError(error, KNMakeError(KNTorrentErrorSessionClosed, "Session is shut down"));
            return false;
        }
        // KNParseInfo receives `error` itself, so nothing is stored here; the earlier handle stays
        // in place.
        std::shared_ptr<lt::torrent_info> info = KNParseInfo(torrentData, error);
        if (!info)
            return false;
        lt::add_torrent_params params;
        params.ti = std::move(info);
        params.save_path = std::filesystem::path(savePath).string();
        params.peers.emplace_back(lt::make_address_v4("127.0.0.1"), loopbackPeerPort);
        // If this throws, the assignment does not happen and snapshots keep describing the earlier
        // torrent. On success only the handle is replaced; the earlier torrent is not removed from
        // the session.
        m_torrent = m_session->add_torrent(std::move(params)); // the throwing form
        return true;
    });
}

std::optional<KNTorrentSnapshot> KNTorrentSession::snapshotWithError(KNError* error)
{
    if (!KNRequireBlockingContext(error))
        return std::nullopt;
    return KNWithExceptionMapping(KNTorrentErrorInternal, error, [&]() -> std::optional<KNTorrentSnapshot> {
        kestrin::MutexLock lock(m_mutex);
        if (!m_session) {
            KNStoreError(error, KNMakeError(KNTorrentErrorSessionClosed, "Session is shut down"));
            return std::nullopt;
        }
        // A default-constructed handle is invalid, which covers a session that has had no torrent
        // added.
        if (!m_torrent.is_valid()) {
            KNStoreError(error, KNMakeError(KNTorrentErrorNoTorrent, "No torrent has been added"));
            return std::nullopt;
        }
        // One status call supplies all four values, so they belong to the same moment.
        const lt::torrent_status status = m_torrent.status(lt::status_flags_t::all());
        KNTorrentSnapshot snapshot;
        snapshot.progress = status.progress;
        snapshot.totalDone = status.total_done;
        snapshot.peerCount = status.num_peers;
        snapshot.isFinished = status.is_finished;
        return snapshot;
    });
}

void KNTorrentSession::shutdown()
{
    kestrin::MutexLock lock(m_mutex);
    m_torrent = lt::torrent_handle();
    // The session's destructor blocks while the mutex is held; an add or snapshot waiting
    // meanwhile then finds m_session null and reports the closed session.
    m_session.reset();
}
