#pragma once

// Tells the event log when a request we sent ends without its block: a
// CANCEL we sent (the block came from another peer, or the request was no
// longer wanted), a REJECT the peer sent, or a CHOKE from a peer without the
// fast extension, which drops every request. With the "blockRequested" and
// "block" events this shows what each peer still owes at any time.
//
// libtorrent tells no one when it drops a request it has picked but not yet
// sent (the peer's unsent request queue: a cancel, a choke, a disconnect),
// so those ends are not logged.
//
// Also logs what changes which pieces a peer may be asked for: a REJECT we
// sent ("rejectSent": a request for a piece we forgot), a DONT_HAVE the peer
// sent ("dontHave", block -1) and its next HAVE of that piece ("haveAgain").
//
// Added only while the event log is on. Thread: the plugins run on
// libtorrent's network thread and call `record` there.

#include <functional>
#include <memory>
#include <string>

#include <libtorrent/extensions.hpp>

namespace kestrin {

class RequestEndLog final : public libtorrent::torrent_plugin {
public:
    // event: "cancel", "rejected", "choked", "rejectSent", "dontHave" or
    // "haveAgain"; peer: "ADDRESS:PORT" as in the block events.
    using Record = std::function<void(const char* event, int piece, int block, const std::string& peer)>;

    RequestEndLog(Record record, int blockSize) : record(std::move(record)), blockSize(blockSize) {}
    std::shared_ptr<libtorrent::peer_plugin> new_connection(const libtorrent::peer_connection_handle& handle) override;

private:
    Record record;
    int blockSize;
};

}  // namespace kestrin
