#include "Streaming/request_end_log.h"

#include <set>
#include <sstream>
#include <utility>

#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {

class RequestEndLogPeer final : public lt::peer_plugin {
public:
    RequestEndLogPeer(const lt::peer_connection_handle& handle, RequestEndLog::Record record, int blockSize)
        : record(std::move(record)), blockSize(blockSize) {
        std::ostringstream name;
        name << handle.remote();
        peer = name.str();
    }

    bool on_handshake(lt::span<char const> reserved) override {
        // (the fast extension, which has the peer answer every request,
        // is bit 0x04 of the last reserved byte)
        fast = reserved.size() >= 8 && (reserved[7] & 0x04) != 0;
        return true;
    }
    bool on_choke() override {
        choked = true;
        return false;
    }
    bool on_unchoke() override {
        choked = false;
        return false;
    }
    void sent_cancel(const lt::peer_request& request) override { log("cancel", request); }
    // Without the fast extension a peer never rejects: libtorrent makes up
    // a reject for every request when the peer chokes us ("choked") and for
    // each request it cancels (logged as the cancel that follows).
    bool on_reject(const lt::peer_request& request) override {
        if (fast) log("rejected", request);
        else if (choked) log("choked", request);
        return false;
    }
    void sent_reject_request(const lt::peer_request& request) override { log("rejectSent", request); }
    bool on_dont_have(lt::piece_index_t piece) override {
        record("dontHave", static_cast<int>(piece), -1, peer);
        dropped.insert(static_cast<int>(piece));
        return false;
    }
    bool on_have(lt::piece_index_t piece) override {
        if (dropped.erase(static_cast<int>(piece)) != 0) record("haveAgain", static_cast<int>(piece), -1, peer);
        return false;
    }

private:
    void log(const char* event, const lt::peer_request& request) {
        record(event, static_cast<int>(request.piece), request.start / blockSize, peer);
    }

    RequestEndLog::Record record;
    int blockSize;
    std::string peer;
    bool fast = false;
    bool choked = true;  // a peer starts out choking us
    std::set<int> dropped;  // pieces the peer said DONT_HAVE for, not announced since
};

}  // namespace

std::shared_ptr<lt::peer_plugin> RequestEndLog::new_connection(const lt::peer_connection_handle& handle) {
    return std::make_shared<RequestEndLogPeer>(handle, record, blockSize);
}

}  // namespace kestrin
