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

    void sent_cancel(const lt::peer_request& request) override { log("cancel", request); }
    bool on_reject(const lt::peer_request& request) override {
        log("rejected", request);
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
    std::set<int> dropped;  // pieces the peer said DONT_HAVE for, not announced since
};

}  // namespace

std::shared_ptr<lt::peer_plugin> RequestEndLog::new_connection(const lt::peer_connection_handle& handle) {
    return std::make_shared<RequestEndLogPeer>(handle, record, blockSize);
}

}  // namespace kestrin
