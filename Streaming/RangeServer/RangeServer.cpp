/*
 * Runs the listening side of the server: it binds a loopback port, takes in connections, rebinds
 * the port when the listener has died, and exports the counters and the log. start() installs a
 * listener and begins a chain in which each accept handler hands its socket to accept() and asks
 * for the next one. The installed `listener` pointer also tells handlers whether they are current:
 * one that belongs to a replaced listener finds a different pointer and withdraws. Public calls
 * reach the shared state through queue.sync, while slow work such as probing the port and sleeping
 * between tries stays on the caller's thread.
 */
#include "Streaming/RangeServer/RangeServer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <openssl/rand.h>

#include <boost/asio/post.hpp>

#include "Streaming/RangeServer/RangeServerConn.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One installed listener: the acceptor and the timer that paces accept
// retries after a resource shortage.
struct RangeServer::Listener {
    // Both objects use the queue's io_context, so their handlers run on the server queue and may
    // touch its state directly.
    explicit Listener(asio::io_context& context) : acceptor(context), retry(context) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry;
};

namespace {

// Writes 16 random bytes as 32 hex digits; "%02x" keeps the leading zero, so a byte of 5 becomes
// "05". The buffer holds two digits and the terminating NUL.
std::string makeToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw KestrinError::internalFailure("no random bytes for the server token");
    }
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

// Accept errors after which the listener is still usable.
bool isTransientAcceptError(const boost::system::error_code& error) {
    namespace e = asio::error;
    // These errors concern a single incoming connection or a shortage that may pass, so
    // acceptNext() retries on the same listener. An error left out of this list marks the listener
    // dead.
    return error == e::connection_aborted || error == e::no_descriptors || error == e::no_buffer_space ||
           error == e::no_memory || error == e::interrupted || error == e::try_again ||
           error == e::would_block || error == boost::system::errc::protocol_error ||
           error == boost::system::errc::too_many_files_open_in_system || error == e::no_permission;
}

}  // namespace

// Limits the sizes and counts in a copy, so 10 connections become 4 and 0 becomes 1. The content
// type and both timeouts pass through unchanged.
RangeServer::Configuration RangeServer::Configuration::clamped() const {
    Configuration c = *this;
    c.maxConnections = std::clamp(maxConnections, 1, 4);
    c.chunkSize = std::clamp(chunkSize, 1, 262144);
    c.maxHeaderBytes = std::clamp(maxHeaderBytes, 1, 16384);
    c.requestLogLimit = std::max(requestLogLimit, 1);
    return c;
}

std::shared_ptr<RangeServer> RangeServer::create(std::shared_ptr<RangeByteSource> source,
                                                 const Configuration& configuration) {
    // The constructor is private, which rules out std::make_shared. The object must be owned by a
    // shared_ptr because acceptNext() calls weak_from_this().
    return std::shared_ptr<RangeServer>(new RangeServer(std::move(source), configuration));
}

RangeServer::RangeServer(std::shared_ptr<RangeByteSource> source, const Configuration& configuration)
    : source(std::move(source)), configuration(configuration.clamped()), startedAt(std::chrono::steady_clock::now()) {}

RangeServer::~RangeServer() {
    // End the queue's thread first, then drop the sockets while their
    // io_context still exists.
    queue.shutdown();
    eventQueue.shutdown();
    // No queue.sync is needed here, as both queues have been shut down. The sockets are closed
    // directly instead of through close(), which works on the records and the map being walked.
    for (auto& [id, conn] : conns) {
        boost::system::error_code ignored;
        conn->closed = true;
        conn->nw.close(ignored);
        if (conn->pendingRead) conn->pendingRead->cancel();
        if (conn->reader) conn->reader->close();
    }
    conns.clear();
    // Pending completions may keep the io_context (and the accept handler
    // that holds the listener) alive for a while; the port is closed now.
    cancelListener();
}

double RangeServer::nowMs() const {
    // The steady clock makes log times run from the server's construction and keeps them
    // unaffected by changes to the system time.
    const auto elapsed = std::chrono::steady_clock::now() - startedAt;
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6;
}

double RangeServer::exportedMs(double ms) {
    return std::round(ms * 10.0) / 10.0;
}

std::string RangeServer::url() const {
    // The port is atomic, but the token is written by start() on the queue and so has to be read
    // there.
    return "http://127.0.0.1:" + std::to_string(port()) + "/" + queue.sync([this] { return token; }) + "/media";
}

void RangeServer::setOnResponseFailure(std::function<void(const RangeResponseFailure&)> callback) {
    // Swapping the callback on the queue keeps it from changing while code on that queue is using
    // it.
    queue.sync([&] { onResponseFailure = std::move(callback); });
}

void RangeServer::setOnResponseRecovered(std::function<void(std::int64_t, std::int64_t)> callback) {
    queue.sync([&] { onResponseRecovered = std::move(callback); });
}

// Each step runs only if the one before it succeeded, so `error` keeps the first failure. Returns
// nullptr with `error` set, or a listening acceptor that no accept has been started on yet.
std::shared_ptr<RangeServer::Listener> RangeServer::makeListener(std::uint16_t port,
                                                                 boost::system::error_code& error) {
    auto made = std::make_shared<Listener>(queue.context());
    tcp::acceptor& acceptor = made->acceptor;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), error);
    // Has to come before bind(). It lets rebindListener() take the same port again while old
    // connections on it are still in TIME_WAIT.
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return nullptr;
    }
    return made;
}

// Starts one accept, whose handler starts the next. The handler holds the server weakly, so a
// waiting accept does not keep it alive, but holds the listener strongly, so the acceptor outlives
// the operation.
void RangeServer::acceptNext(const std::shared_ptr<Listener>& installed) {
    installed->acceptor.async_accept(
        [weak = weak_from_this(), installed](const boost::system::error_code& error, tcp::socket socket) {
            auto self = weak.lock();
            // operation_aborted is what a pending accept reports after cancelListener() closes the
            // acceptor.
            if (!self || error == asio::error::operation_aborted) return;
            const bool current = self->listener == installed;
            if (error) {
                if (!current) return;
                if (isTransientAcceptError(error)) {
                    // Out of descriptors or buffers: try again shortly instead of spinning.
                    installed->retry.expires_after(std::chrono::milliseconds(50));
                    installed->retry.async_wait([weak, installed](const boost::system::error_code& waitError) {
                        auto server = weak.lock();
                        // The listener may have been replaced or removed during the 50 ms wait, so
                        // it is compared again; cancelling the timer arrives here as waitError.
                        if (!server || waitError || server->listener != installed) return;
                        server->acceptNext(installed);
                    });
                    return;
                }
                // Any other error: the listener is dead until revalidation rebinds it.
                self->listenerLive = false;
                return;
            }
            // The connection was accepted just before its listener was replaced or removed, so it
            // is dropped instead of being served.
            if (!current) {
                boost::system::error_code ignored;
                socket.close(ignored);
                return;
            }
            self->accept(std::make_unique<tcp::socket>(std::move(socket)));
            // Compared once more because accept() ran in between; the chain continues only on the
            // installed listener.
            if (self->listener == installed) self->acceptNext(installed);
        });
}

// Closing the acceptor frees the port at once, even if a pending handler still holds the Listener.
// Resetting the pointer makes such handlers see that they are no longer current. Does nothing
// without a listener.
void RangeServer::cancelListener() {
    if (!listener) return;
    boost::system::error_code ignored;
    listener->retry.cancel();
    listener->acceptor.close(ignored);
    listener.reset();
}

void RangeServer::start() {
    boost::system::error_code error;
    // The block reports through its result and through `error`, and the exceptions for both are
    // thrown below on the caller's thread.
    const bool refused = queue.sync([&] {
        if (listener || stopped) return true;
        token = makeToken();
        // Port 0 lets the system choose; the number it chose is read back from local_endpoint().
        auto made = makeListener(0, error);
        if (!made) return false;
        boost::system::error_code portError;
        const auto endpoint = made->acceptor.local_endpoint(portError);
        if (portError || endpoint.port() == 0) {
            boost::system::error_code ignored;
            made->acceptor.close(ignored);
            // A zero port without an error code still needs one, or start() would return normally
            // with no listener installed.
            error = portError ? portError : asio::error::make_error_code(asio::error::host_unreachable);
            return false;
        }
        m_port = endpoint.port();
        listener = made;
        listenerLive = true;
        acceptNext(made);
        return false;
    });
    if (refused) throw KestrinError::invalidArgument("server already started");
    if (error) throw boost::system::system_error(error, "range server listener");
}

void RangeServer::stop() {
    queue.sync([this] {
        if (stopped) return;
        // Set before anything is closed, so a rebindListener() running on another thread gives up
        // at its next check.
        stopped = true;
        cancelListener();
        listenerLive = false;
        const auto open = conns;  // close() edits conns
        for (const auto& [id, conn] : open) close(conn, "serverStopped", "clientCancelled");
    });
}

// Makes a real TCP connection to the port and closes it again. The socket is non-blocking so that
// the wait is bounded by poll() at one second; a timeout counts as a dead listener.
bool RangeServer::accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool result = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        result = true;
    } else if (errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        // A refused connection also makes the socket writable, so POLLOUT alone proves nothing;
        // SO_ERROR tells whether the connection was made.
        if (::poll(&entry, 1, 1000) == 1 && (entry.revents & POLLOUT) != 0) {
            int pending = 0;
            socklen_t size = sizeof pending;
            result = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0;
        }
    }
    ::close(fd);
    return result;
}

ListenerRevalidation RangeServer::revalidateListener() {
    bool isStopped = false;
    bool live = false;
    // Takes a snapshot on the queue and probes outside it, since the probe can wait up to a second
    // and would hold up every connection meanwhile.
    queue.sync([&] {
        isStopped = stopped;
        live = listenerLive && listener != nullptr;
    });
    if (isStopped) return ListenerRevalidation::stopped;
    if (live && accepts(port())) return ListenerRevalidation::healthy;
    return rebindListener();
}

ListenerRevalidation RangeServer::rebindListener() {
    const std::uint16_t boundPort = port();
    if (boundPort == 0) return ListenerRevalidation::failed;
    // The old listener must go first, because it would still occupy the port that is bound again
    // below. Open connections are left alone.
    queue.sync([this] {
        cancelListener();
        listenerLive = false;
    });
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (queue.sync([this] { return stopped; })) return ListenerRevalidation::stopped;
        std::optional<ListenerRevalidation> outcome;
        // Each try is a separate block, so the queue keeps serving between tries. An empty outcome
        // means the bind failed; after the fifth failure and its sleep, about one second has
        // passed.
        queue.sync([&] {
            boost::system::error_code error;
            auto made = makeListener(boundPort, error);
            if (!made) return;
            // stop() may have run between the check at the top of the loop and this block;
            // installing the listener now would reopen a stopped server.
            if (stopped) {
                boost::system::error_code ignored;
                made->acceptor.close(ignored);
                outcome = ListenerRevalidation::stopped;
                return;
            }
            listener = made;
            listenerLive = true;
            ++m_listenerRebinds;
            acceptNext(made);
            outcome = ListenerRevalidation::recreated;
        });
        if (outcome) return *outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return ListenerRevalidation::failed;
}

int RangeServer::listenerRebinds() {
    return queue.sync([this] { return m_listenerRebinds; });
}

bool RangeServer::isListenerLive() {
    return queue.sync([this] { return listenerLive && listener != nullptr; });
}

RangeServer::Statistics RangeServer::statistics() {
    return queue.sync([this] { return stats; });
}

nlohmann::json RangeServer::requestLog() {
    // The whole log is built in one block on the queue, so counters, connections and requests
    // describe the same moment. The queue does nothing else until it is done.
    return queue.sync([this] {
        const auto optionalMs = [](const std::optional<double>& ms) -> nlohmann::json {
            return ms ? nlohmann::json(exportedMs(*ms)) : nlohmann::json(nullptr);
        };
        const auto optionalText = [](const std::optional<std::string>& text) -> nlohmann::json {
            return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
        };
        // The last two entries come from the clamped configuration, so a server asked for 10
        // connections reports 4.
        nlohmann::json statistics = {
            {"connectionsAccepted", stats.connectionsAccepted},
            {"activeConnectionHighWater", stats.activeConnectionHighWater},
            {"rejectedConnections", stats.rejectedConnections},
            {"idleConnectionsClosedForAdmission", stats.idleConnectionsClosedForAdmission},
            {"maxInFlightBufferedBytes", stats.maxInFlightBufferedBytes},
            {"requests", stats.requests},
            {"responseFailures", stats.responseFailures},
            {"headerTimeouts", stats.headerTimeouts},
            {"sendTimeouts", stats.sendTimeouts},
            {"lingeringCloses", stats.lingeringCloses},
            {"closedWithoutLinger", stats.closedWithoutLinger},
            {"chunkSize", configuration.chunkSize},
            {"maxConnections", configuration.maxConnections},
        };
        nlohmann::json connections = nlohmann::json::array();
        for (const auto& c : connectionRecords) {
            connections.push_back({{"id", c->id},
                                   {"openedMs", exportedMs(c->openedMs)},
                                   {"closedMs", optionalMs(c->closedMs)},
                                   {"requests", c->requests},
                                   {"closeReason", c->closeReason}});
        }
        nlohmann::json records = nlohmann::json::array();
        for (const auto& r : requests) {
            records.push_back({{"id", r->id},
                               {"connection", r->connectionID},
                               {"method", r->method},
                               {"range", optionalText(r->rangeHeader)},
                               {"resolved", r->resolved},
                               {"status", r->status},
                               {"expectedBytes", r->expectedBytes},
                               {"bytesSent", r->bytesSent},
                               {"outcome", r->outcome},
                               {"error", optionalText(r->error)},
                               {"userAgent", optionalText(r->userAgent)},
                               {"connectionHeader", optionalText(r->connectionHeader)},
                               {"startedMs", exportedMs(r->startedMs)},
                               {"finishedMs", optionalMs(r->finishedMs)}});
        }
        return nlohmann::json{{"statistics", statistics}, {"connections", connections}, {"requests", records}};
    });
}

// Expects the extension without its dot: "MKV" is lowered and matches, while ".mkv" falls through
// to the generic type, as does an empty extension.
std::string RangeServer::contentType(std::string_view fileExtension) {
    std::string ext(fileExtension);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "mp4" || ext == "m4v") return "video/mp4";
    if (ext == "mkv") return "video/x-matroska";
    if (ext == "webm") return "video/webm";
    if (ext == "mov") return "video/quicktime";
    if (ext == "avi") return "video/x-msvideo";
    if (ext == "ts" || ext == "m2ts") return "video/mp2t";
    return "application/octet-stream";
}
