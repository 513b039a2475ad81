// Recovery, upload control and the snapshots the application polls. Every
// snapshot is safe from any thread, also after stop.
#include "Streaming/torrent_streamer.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>

namespace kestrin {

namespace lt = libtorrent;

// Every level sends the file priorities again; from reconnect upwards the network side is renewed
// first. sessionMutex is taken before planningMutex, and other code that needs both must keep that
// order.
void TorrentStreamer::recover(RecoveryLevel level) {
    MutexLock sessionLock(sessionMutex);
    if (shuttingDown() || stopping() || !session) return;
    recoveries.fetch_add(1);
    if (level >= RecoveryLevel::reconnect) {
        try {
            session->reopen_network_sockets({});
            // Zero seconds and index -1 ask all trackers for an announce now.
            handle.force_reannounce(0, -1, {});
            handle.force_dht_announce();
            if (level == RecoveryLevel::reconnect) {
                // At the reconnect level the peer list is dropped only when nobody is connected,
                // so working connections survive. Higher levels drop it regardless.
                if (handle.status().num_peers == 0) handle.clear_peers();
            } else {
                handle.clear_peers();
            }
            // These parameters are never added to the session. They just collect the peers that
            // the swarm policy supplies, which are then connected directly, since clear_peers may
            // have removed them.
            lt::add_torrent_params fresh;
            applySwarmPolicy(fresh, options.network);
            for (const lt::tcp::endpoint& peer : fresh.peers) handle.connect_peer(peer);
        } catch (const std::exception&) {
            // A failure in the network part ends the whole recovery, so the priorities are not
            // sent again either.
            return;
        }
    }
    MutexLock planningLock(planningMutex);
    scheduler->requestFilePriorities(filePriorities());
}

// Returns default values when the streamer is shut down, the handle throws or the store is gone,
// so a caller cannot tell these cases from a stream that has not begun.
StreamStatus TorrentStreamer::status() {
    StreamStatus result;
    if (shuttingDown()) return result;
    lt::torrent_status torrentStatus;
    try {
        torrentStatus = handle.status(lt::torrent_handle::query_accurate_download_counters);
    } catch (const std::exception&) {
        return StreamStatus{};
    }
    // The shared pointer keeps the store alive for the walk below, even if another thread lets go
    // of it meanwhile.
    const std::shared_ptr<PieceStore> current = liveStore();
    if (!current) return StreamStatus{};
    result.payloadDownloaded = torrentStatus.total_payload_download;
    result.payloadUploaded = torrentStatus.total_payload_upload;
    result.peers = torrentStatus.num_peers;
    const PieceStore::Stats storeStats = current->stats();
    result.allocatedBytes = storeStats.allocatedNow;
    result.budgetBytes = storeStats.budgetBytes;
    const std::int64_t begin = std::clamp<std::int64_t>(playOffset.load(), 0, fileLength);
    std::int64_t end = begin;
    // Walks forward from the play position to the first piece that is not available. With pieces
    // of 100 bytes aligned to the file, position 250 and pieces 2 and 3 available, the steps are
    // 50 and 100, so aheadBytes is 150.
    while (end < fileLength) {
        const std::int32_t piece = pieceMap->pieceAt(selectedFile, std::max<std::int64_t>(end, 0));
        if (piece < 0 || current->state(piece) != PieceState::available) break;
        const std::int64_t step = pieceMap->remainingInPiece(selectedFile, end);
        // Without progress the loop would never end.
        if (step <= 0) break;
        end += step;
    }
    result.aheadBytes = std::min(fileLength, end) - begin;
    return result;
}

// Three separate atomic loads without a lock, so the values can come from slightly different
// moments.
DemandProgress TorrentStreamer::demandProgress() const {
    if (shutDown.load()) return {};
    return DemandProgress{requiredCount.load(), stats.demandProgress.load(), stats.demandEpoch.load()};
}

// Gives the first file error with the same split between a full disk and other storage failures as
// waitPiece, but without a piece number. A default result means no error is recorded.
ReadResult TorrentStreamer::storageFailure() {
    if (shutDown.load()) return {};
    MutexLock lock(errorMutex);
    if (firstFileError.empty()) return {};
    if (volumeFull.load()) return readFailure(ReadError::diskFull, readmsg::volumeFull(firstFileError));
    return readFailure(ReadError::storageFailed, readmsg::storageFailure(firstFileError));
}

DownloadMap TorrentStreamer::downloadMap() const {
    DownloadMap map;
    if (shutDown.load()) return map;
    const std::shared_ptr<PieceStore> current = liveStore();
    if (!current) return map;
    map.totalBytes = fileLength;
    map.readerOffset = std::clamp<std::int64_t>(playOffset.load(), 0, fileLength);
    const std::vector<PieceState> states = current->states();
    // Also bounded by the number of states, so that a short list is not read past its end.
    for (std::int32_t piece = firstPiece; piece <= lastPiece && piece < static_cast<std::int32_t>(states.size()); ++piece) {
        std::uint8_t kind = 0;
        switch (states[static_cast<std::size_t>(piece)]) {
        case PieceState::reserved:
        case PieceState::filling:
        // Reserved, filling and written pieces are shown alike, since none of them can be read
        // yet.
        case PieceState::written: kind = MapRun::kDownloading; break;
        case PieceState::available: kind = MapRun::kCached; break;
        default: break;
        }
        if (kind == 0) continue;
        // Turns the piece's place in the torrent into a place in the file. With pieces of 100 and
        // a file starting at 250, piece 2 runs from -50 to 50, and the clamps below leave 0 to 50.
        // The piece is widened to 64 bits before the multiplication.
        const std::int64_t start = std::int64_t{piece} * nominalPieceLength - fileOffsetInTorrent;
        // Asks for the real size because the torrent's last piece can be shorter than the nominal
        // length.
        const std::int64_t end = start + info->files().piece_size(lt::piece_index_t(piece));
        const std::int64_t from = std::clamp<std::int64_t>(start, 0, fileLength);
        const std::int64_t to = std::clamp<std::int64_t>(end, 0, fileLength);
        appendRun(map, from, to - from, kind);
    }
    return map;
}

bool TorrentStreamer::isResident(std::int64_t offset) const {
    if (offset < 0 || shutDown.load() || offset >= fileLength) return false;
    const std::shared_ptr<PieceStore> current = liveStore();
    return current && current->state(pieceMap->pieceAt(selectedFile, offset)) == PieceState::available;
}

// Reports the eviction mark alone, not whether the piece is absent now. beginRead also asks the
// store for that.
bool TorrentStreamer::wasEvicted(std::int64_t offset) {
    if (offset < 0 || shuttingDown() || offset >= fileLength) return false;
    const std::int32_t piece = pieceMap->pieceAt(selectedFile, offset);
    if (piece < 0) return false;
    MutexLock lock(planningMutex);
    return evictionMarks[static_cast<std::size_t>(piece)].load() != 0;
}

std::vector<std::int32_t> TorrentStreamer::enginePiecePriorities() {
    std::vector<std::int32_t> result;
    if (shuttingDown()) return result;
    try {
        for (lt::download_priority_t priority : handle.get_piece_priorities())
            result.push_back(static_cast<std::int32_t>(static_cast<std::uint8_t>(priority)));
    } catch (const std::exception&) {
        // A failure gives an empty list rather than a partial one.
        result.clear();
    }
    return result;
}

std::vector<std::int32_t> TorrentStreamer::finishOrder() {
    MutexLock lock(errorMutex);
    return finishOrderList;
}

// Both values are stored before they are applied, so a limit set during a pause is kept. Negative
// limits become 0, which libtorrent takes as unlimited, so stopping uploads needs `paused`.
void TorrentStreamer::setUpload(std::int32_t limit, bool paused) {
    MutexLock lock(sessionMutex);
    if (shuttingDown() || stopping() || !session) return;
    uploadLimit = std::max(0, limit);
    uploadPaused = paused;
    applyUploadRate();
}

// The caller must hold sessionMutex and have checked that the session exists.
void TorrentStreamer::applyUploadRate() {
    // The gate closes before the slots are taken away and opens only after
    // they are given back.
    if (uploadPaused) gateState->gated.store(true);
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::upload_rate_limit, uploadLimit);
    pack.set_int(lt::settings_pack::unchoke_slots_limit, uploadPaused ? 0 : savedUnchokeSlots);
    // Peers may request allowed-fast pieces even while choked, so taking away the unchoke slots
    // alone would not stop uploads. Resuming restores the saved values.
    pack.set_int(lt::settings_pack::allowed_fast_set_size, uploadPaused ? 0 : savedAllowedFast);
    session->apply_settings(std::move(pack));
    if (!uploadPaused) gateState->gated.store(false);
}

// -1 means there is no session to ask, which keeps it apart from 0, the unlimited rate.
std::int32_t TorrentStreamer::uploadRateLimit() {
    MutexLock lock(sessionMutex);
    if (shuttingDown() || !session) return -1;
    return session->get_settings().get_int(lt::settings_pack::upload_rate_limit);
}

std::int32_t TorrentStreamer::unchokeSlots() {
    MutexLock lock(sessionMutex);
    if (shuttingDown() || !session) return -1;
    return session->get_settings().get_int(lt::settings_pack::unchoke_slots_limit);
}

}  // namespace kestrin
