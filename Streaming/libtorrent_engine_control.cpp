/*
 * Forwards the piece scheduler's requests to a torrent handle, converting plain int piece numbers
 * and priorities to libtorrent's own types on the way.
 */
#include "Streaming/libtorrent_engine_control.h"

#include <libtorrent/download_priority.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {
lt::download_priority_t narrow(int priority) {
    // The cast keeps only the low 8 bits: 256 would become 0, which libtorrent takes as "do not
    // download". Callers must stay within its range of 0 to 7.
    return lt::download_priority_t(static_cast<std::uint8_t>(priority));
}
}  // namespace

void LibtorrentControl::setFilePriorities(const std::vector<int>& priorities) {
    std::vector<lt::download_priority_t> values;
    values.reserve(priorities.size());
    for (int p : priorities) values.push_back(narrow(p));
    handle->prioritize_files(values);
}

void LibtorrentControl::setPiecePriorities(const std::vector<std::pair<int, int>>& priorities) {
    std::vector<std::pair<lt::piece_index_t, lt::download_priority_t>> values;
    values.reserve(priorities.size());
    for (const auto& [piece, priority] : priorities) values.emplace_back(lt::piece_index_t(piece), narrow(priority));
    handle->prioritize_pieces(values);
}

void LibtorrentControl::setDeadline(int piece, int milliseconds) {
    // The empty flags leave out alert_when_available, so libtorrent does not read the piece back
    // and post it as an alert.
    handle->set_piece_deadline(lt::piece_index_t(piece), milliseconds, {});
}

void LibtorrentControl::resetDeadline(int piece) {
    handle->reset_piece_deadline(lt::piece_index_t(piece));
}

void LibtorrentControl::setWaitedPieces(const std::vector<int>& pieces) {
    std::vector<lt::piece_index_t> values;
    values.reserve(pieces.size());
    for (int p : pieces) values.emplace_back(p);
    // An empty list is passed on as well, since it has to replace the previous set.
    handle->set_stream_waited(std::move(values));
}

}  // namespace kestrin
