// The alert thread of the torrent streamer: the only consumer of the
// session's alerts.
#include "Streaming/torrent_streamer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/session.hpp>

#include <nlohmann/json.hpp>

namespace kestrin {

namespace lt = libtorrent;

void TorrentStreamer::alertLoop() {
    std::vector<lt::alert*> alerts;
    while (!stopping()) {
        ownSession().wait_for_alert(lt::milliseconds(50));
        ownSession().pop_alerts(&alerts);
        for (lt::alert* alert : alerts) handleAlert(alert);
    }
}

void TorrentStreamer::onPieceFinished(int piece) {
    const bool inTorrent = piece >= 0 && piece < numPieces;
    if (inTorrent && requiredFlags[static_cast<std::size_t>(piece)].load()) stats.demandProgress.fetch_add(1);
    // A piece downloaded again is counted before it becomes readable: a
    // reader that gets it sees it counted.
    bool redownloaded = false;
    if (inTorrent) {
        MutexLock lock(planningMutex);
        if (evictionMarks[static_cast<std::size_t>(piece)].load() == 1) {
            evictionMarks[static_cast<std::size_t>(piece)].store(2);
            stats.redownloadedPieces.fetch_add(1);
            redownloaded = true;
        }
    }
    // Refused while a write lease is still held (a late duplicate block):
    // the piece stays written and the policy thread retries it.
    const bool refused = store->markAvailable(piece) == StoreStatus::wrongState &&
                         store->state(piece) == PieceState::written;
    stats.piecesFinished.fetch_add(1);
    wake->signal();
    if (piece < firstPiece || piece > lastPiece) stats.piecesFinishedOutsideFile.fetch_add(1);
    if (inTorrent) {
        MutexLock lock(errorMutex);
        hashFailures[static_cast<std::size_t>(piece)] = 0;
        if (finishOrderList.size() <= 65535) finishOrderList.push_back(piece);
    }
    {
        MutexLock lock(planningMutex);
        if (refused) unmarkedPieces.insert(piece);
        if (eventsOn())
            event("finished", {{"piece", piece}, {"play", pieceOfOffset(playOffset.load())}});
        if (redownloaded && eventsOn()) event("redownloaded", {{"piece", piece}});
    }
    { MutexLock lock(arrivalMutex); }
    arrivalCv.notify_all();
}

void TorrentStreamer::recoverDroppedPieceAlerts() {
    if (!handle.is_valid()) return;
    const lt::torrent_status status = handle.status(lt::torrent_handle::query_pieces);
    int recovered = 0;
    for (int piece = 0; piece < numPieces && piece < status.pieces.size(); ++piece) {
        // A piece whose alert was lost has every block written and waits
        // for the verification it already passed.
        if (!status.pieces[lt::piece_index_t(piece)] || store->state(piece) != PieceState::written) continue;
        onPieceFinished(piece);
        ++recovered;
    }
    stats.droppedPieceAlertsRecovered.fetch_add(recovered);
    if (eventsOn()) event("droppedAlertsRecovered", {{"pieces", recovered}});
}

void TorrentStreamer::blockEvent(const lt::alert* alert) {
    if (!eventsOn()) return;
    const auto* block = static_cast<const lt::peer_alert*>(alert);
    lt::piece_index_t piece{};
    int index = 0;
    if (const auto* requested = lt::alert_cast<lt::block_downloading_alert>(alert)) {
        piece = requested->piece_index;
        index = requested->block_index;
    } else if (const auto* received = lt::alert_cast<lt::block_finished_alert>(alert)) {
        piece = received->piece_index;
        index = received->block_index;
    }
    std::ostringstream peer;
    peer << block->endpoint;
    const std::int64_t atUs = postedAtUs(*alert);
    event(alert->type() == lt::block_finished_alert::alert_type ? "block" : "blockRequested",
          {{"atMs", atUs / 1000},
           {"atUs", atUs},
           {"piece", static_cast<int>(piece)},
           {"block", index},
           {"peer", peer.str()}});
}

void TorrentStreamer::handleAlert(lt::alert* alert) {
    if (trace) {
        // Milliseconds since the streamer started, taken when libtorrent posted the alert.
        const double atMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startTime).count() -
                            std::chrono::duration<double, std::milli>(lt::clock_type::now() - alert->timestamp()).count();
        std::fprintf(stderr, "[%s] trace %9.1f: %s\n", options.label.c_str(), atMs, alert->message().c_str());
    }

    switch (alert->type()) {
    case lt::block_downloading_alert::alert_type:
    case lt::block_finished_alert::alert_type:
        blockEvent(alert);
        break;
    case lt::piece_finished_alert::alert_type:
        onPieceFinished(static_cast<int>(static_cast<lt::piece_finished_alert*>(alert)->piece_index));
        break;
    case lt::alerts_dropped_alert::alert_type:
        // A full alert queue drops alerts. A lost piece_finished would leave
        // a piece libtorrent holds unknown to the store for good: readers
        // would wait on it while libtorrent, having it, never fetches it
        // again. The pieces libtorrent has are compared with the store's.
    {
        const auto& dropped = static_cast<lt::alerts_dropped_alert*>(alert)->dropped_alerts;
        const auto drops = stats.alertDrops.fetch_add(1) + 1;
        if (eventsOn()) {
            // Readers of the log must know it misses events (blocks, ...).
            nlohmann::ordered_json types = nlohmann::ordered_json::array();
            for (std::size_t type = 0; type < dropped.size(); ++type)
                if (dropped.test(type)) types.push_back(lt::alert_name(static_cast<int>(type)));
            event("alertsDropped", {{"types", types}, {"drops", drops}});
        }
        if (dropped.test(static_cast<std::size_t>(lt::piece_finished_alert::alert_type))) recoverDroppedPieceAlerts();
        // A lost file_prio_alert would keep the scheduler waiting for a
        // confirmation that never comes; libtorrent posts it only once the
        // priorities are applied, so every request up to now counts as
        // confirmed (a later alert of one still under way resyncs again).
        if (dropped.test(static_cast<std::size_t>(lt::file_prio_alert::alert_type))) {
            MutexLock lock(planningMutex);
            while (scheduler->pendingFileRequests > 0) scheduler->onFilePrioritiesApplied();
            applyPlan();
        }
        break;
    }
    case lt::hash_failed_alert::alert_type: {
        const int piece = static_cast<int>(static_cast<lt::hash_failed_alert*>(alert)->piece_index);
        stats.hashFailed.fetch_add(1);
        if (piece >= 0 && piece < numPieces) {
            {
                MutexLock lock(errorMutex);
                std::uint8_t& count = hashFailures[static_cast<std::size_t>(piece)];
                if (count != 255) ++count;
            }
            MutexLock lock(planningMutex);
            scheduler->invalidate(piece);
            if (eventsOn()) event("hashFailed", {{"piece", piece}});
        }
        { MutexLock lock(arrivalMutex); }
        arrivalCv.notify_all();
        wake->signal();
        break;
    }
    case lt::file_prio_alert::alert_type: {
        stats.filePriorityAlerts.fetch_add(1);
        MutexLock lock(planningMutex);
        scheduler->onFilePrioritiesApplied();
        applyPlan();
        break;
    }
    case lt::torrent_error_alert::alert_type: {
        stats.torrentErrors.fetch_add(1);
        {
            MutexLock lock(errorMutex);
            if (firstTorrentError.empty()) firstTorrentError = alert->message();
        }
        std::fprintf(stderr, "[%s] alert: %s\n", options.label.c_str(), alert->message().c_str());
        { MutexLock lock(arrivalMutex); }
        arrivalCv.notify_all();
        break;
    }
    case lt::file_error_alert::alert_type: {
        auto* failed = static_cast<lt::file_error_alert*>(alert);
        stats.fileErrors.fetch_add(1);
        // libtorrent reports a failed upload read as a file error (and only
        // rejects that peer's request). Such a read usually misses a piece
        // the cache has just given up; our own readers read the store
        // directly and see real storage faults themselves, so it must not
        // fail the session's reads.
        const bool uploadMiss = failed->op == lt::operation_t::file_read;
        {
            MutexLock lock(errorMutex);
            if (!uploadMiss) {
                if (firstFileError.empty()) firstFileError = alert->message();
                // By condition, not number: only a system error means a full volume.
                const auto& code = failed->error;
                if (code == boost::system::errc::no_space_on_device ||
                    code == boost::system::error_condition(EDQUOT, boost::system::generic_category()))
                    volumeFull.store(true);
            }
        }
        std::fprintf(stderr, "[%s] alert: %s\n", options.label.c_str(), alert->message().c_str());
        { MutexLock lock(arrivalMutex); }
        arrivalCv.notify_all();
        break;
    }
    case lt::torrent_checked_alert::alert_type:
        handle.resume();
        break;
    case lt::peer_connect_alert::alert_type: {
        stats.peerConnects.fetch_add(1);
        if (!eventsOn()) break;
        const auto* connect = static_cast<lt::peer_connect_alert*>(alert);
        std::ostringstream peer;
        peer << connect->endpoint;
        event("peerConnect", {{"atMs", postedAtMs(*alert)},
                              {"peer", peer.str()},
                              {"outgoing", connect->direction == lt::peer_connect_alert::direction_t::out}});
        break;
    }
    case lt::peer_disconnected_alert::alert_type: {
        if (!eventsOn()) break;
        const auto* closed = static_cast<lt::peer_disconnected_alert*>(alert);
        std::ostringstream peer;
        peer << closed->endpoint;
        const std::int64_t atUs = postedAtUs(*alert);
        event("peerClosed",
              {{"atMs", atUs / 1000}, {"atUs", atUs}, {"peer", peer.str()}, {"error", closed->error.message()}});
        break;
    }
    default:
        break;
    }
}

}  // namespace kestrin
