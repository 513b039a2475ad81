/*
 * Exchanges a magnet link for .torrent bytes through a short-lived libtorrent session. start
 * creates the session and keeps the link's trackers; repeated poll calls drain alerts and, once
 * the metadata has arrived, encode it a single time into torrentBytes. Without a session, before
 * start or after stop, poll returns only the stopped text, so the bytes must be taken while the
 * session lives.
 */
#include "Streaming/metadata_resolver.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {
constexpr const char* kStoppedText = "the resolver was stopped";
}

MetadataResolver::MetadataResolver(SwarmNetwork network) : network(std::move(network)) {}

MetadataResolver::~MetadataResolver() {
    stop();
}

bool MetadataResolver::start(const std::string& magnet, std::string& error) {
    lt::error_code ec;
    lt::add_torrent_params params = lt::parse_magnet_uri(magnet, ec);
    if (ec) {
        error = "invalid magnet link: " + ec.message();
        return false;
    }
    if (params.ti) {
        error = "invalid magnet link: unexpected metadata";
        return false;
    }
    // Kept for poll, because `params` is moved into the session below.
    trackers = params.trackers;

    lt::settings_pack pack = swarmSettings(network, lt::alert_category::error | lt::alert_category::status);
    lt::session_params sessionParams(std::move(pack));
    sessionParams.disk_io_constructor = lt::disabled_disk_io_constructor;
    // Assignment alone would construct the new session while the old one was still running.
    session.reset();
    session = std::make_unique<lt::session>(std::move(sessionParams));

    params.save_path = "/var/empty";
    // These flags hold back payload requests, while the metadata exchange with peers still runs.
    params.flags |= lt::torrent_flags::upload_mode | lt::torrent_flags::default_dont_download;
    // Both flags are set by default in add_torrent_params, and a paused torrent would connect to
    // no peer.
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    applySwarmPolicy(params, network);

    handle = session->add_torrent(std::move(params), ec);
    if (ec) {
        session.reset();
        handle = lt::torrent_handle();
        error = "cannot add the magnet link: " + ec.message();
        return false;
    }
    return true;
}

MetadataResolver::Status MetadataResolver::poll() {
    Status status;
    if (!session) {
        status.error = kStoppedText;
        return status;
    }

    std::vector<lt::alert*> alerts;
    session->pop_alerts(&alerts);
    for (lt::alert* alert : alerts) {
        // Alerts stay valid only until the next pop_alerts, so the text is copied. It is reported
        // by later polls too, until a newer error replaces it.
        if (auto* failed = lt::alert_cast<lt::torrent_error_alert>(alert)) lastError = failed->error.message();
    }

    // Without this flag libtorrent leaves torrent_file unset.
    const lt::torrent_status torrentStatus = handle.status(lt::torrent_handle::query_torrent_file);
    status.peers = torrentStatus.num_peers;

    if (torrentBytes.empty() && torrentStatus.has_metadata) {
        // If the weak pointer has expired, torrentBytes stays empty and the next poll tries again.
        if (std::shared_ptr<const lt::torrent_info> info = torrentStatus.torrent_file.lock()) {
            lt::add_torrent_params out;
            out.ti = std::make_shared<lt::torrent_info>(*info);
            // Trackers lie outside the info dictionary that peers send, so the link's own are put
            // back.
            out.trackers = trackers;
            // Piece layers of v2 torrents are not in the info dictionary either; the flag lets the
            // file be written without them.
            torrentBytes = lt::write_torrent_file_buf(out, lt::write_flags::allow_missing_piece_layer);
        }
    }

    status.hasTorrent = !torrentBytes.empty();
    status.torrent = torrentBytes;
    status.error = lastError;
    return status;
}

void MetadataResolver::stop() {
    if (!session) return;
    // remove_torrent throws on an invalid handle, and the destructor also comes through here.
    if (handle.is_valid()) session->remove_torrent(handle);
    handle = lt::torrent_handle();
    session.reset();
}

}  // namespace kestrin
