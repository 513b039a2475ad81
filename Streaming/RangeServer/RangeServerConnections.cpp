// The connection half of RangeServer: admission, receiving and cutting request
// heads, the 408 and 431 answers, writing response heads, finishing requests
// and closing connections. Everything runs on the server queue.

#include <algorithm>
#include <array>
#include <cmath>

#include <boost/asio/write.hpp>

#include "Streaming/RangeServer/RangeServer.h"
#include "Streaming/RangeServer/RangeServerConn.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// How long and how much a closed connection keeps reading (and dropping) what
// the peer still sends before the socket is closed.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::int64_t kLingerBytes = 64 * 1024;

// Closes a socket gracefully: sends our FIN, then reads and drops what the peer
// still sends for a short, bounded while before closing. Closing with unread
// data would reset the connection and could destroy a response the peer has
// not read yet. REQUIRES: no read outstanding on the socket.
struct Linger {
    explicit Linger(std::shared_ptr<tcp::socket> s) : socket(std::move(s)), timer(socket->get_executor()) {}
    std::shared_ptr<tcp::socket> socket;
    asio::steady_timer timer;
    std::array<char, 4096> scratch{};
    std::int64_t discarded = 0;
};

void drain(const std::shared_ptr<Linger>& linger) {
    linger->socket->async_read_some(asio::buffer(linger->scratch),
                                    [linger](const boost::system::error_code& error, std::size_t count) {
                                        linger->discarded += static_cast<std::int64_t>(count);
                                        if (error || linger->discarded >= kLingerBytes) {
                                            boost::system::error_code ignored;
                                            linger->timer.cancel();
                                            linger->socket->close(ignored);
                                            return;
                                        }
                                        drain(linger);
                                    });
}

void lingerClose(std::shared_ptr<tcp::socket> socket) {
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    auto linger = std::make_shared<Linger>(std::move(socket));
    linger->timer.expires_after(kLingerTime);
    linger->timer.async_wait([linger](const boost::system::error_code& error) {
        if (error) return;
        boost::system::error_code ignored;
        linger->socket->close(ignored);
    });
    drain(linger);
}

std::chrono::nanoseconds timeoutDuration(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    seconds = std::min(seconds, 1e7);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

}  // namespace

void RangeServer::accept(std::unique_ptr<tcp::socket> socket) {
    boost::system::error_code ignored;
    if (stopped) {
        socket->close(ignored);
        return;
    }
    if (static_cast<int>(conns.size()) >= configuration.maxConnections) {
        ConnPtr oldest;
        for (const auto& [id, conn] : conns) {
            if (conn->current || !conn->buffer.empty() || conn->closed) continue;
            if (!oldest || conn->lastActivity < oldest->lastActivity) oldest = conn;
        }
        if (!oldest) {
            reject(std::move(socket));
            return;
        }
        ++stats.idleConnectionsClosedForAdmission;
        close(oldest, "idleClosedForAdmission", "clientCancelled");
    }

    auto record = std::make_shared<ConnectionRecord>();
    record->id = nextConnectionID++;
    record->openedMs = nowMs();
    connectionRecords.push_back(record);
    while (static_cast<int>(connectionRecords.size()) > configuration.requestLogLimit) connectionRecords.pop_front();

    socket->set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Conn>(record->id, std::move(*socket), record);
    conn->lastActivity = std::chrono::steady_clock::now();
    conns[conn->id] = conn;

    ++stats.connectionsAccepted;
    stats.activeConnectionHighWater =
        std::max<std::int64_t>(stats.activeConnectionHighWater, static_cast<std::int64_t>(conns.size()));
    receive(conn);
}

void RangeServer::reject(std::unique_ptr<tcp::socket> socket) {
    ++stats.rejectedConnections;
    auto shared = std::shared_ptr<tcp::socket>(std::move(socket));
    asio::async_write(*shared, asio::buffer(kServiceUnavailable),
                      [shared](const boost::system::error_code&, std::size_t) { lingerClose(shared); });
}

void RangeServer::receive(const ConnPtr& conn) {
    conn->nw.async_read_some(
        asio::buffer(conn->receiveBuffer),
        [weak = weak_from_this(), conn](const boost::system::error_code& error, std::size_t count) {
            auto self = weak.lock();
            if (!self || conn->closed) return;
            if (count > 0) {
                conn->buffer.append(conn->receiveBuffer.data(), count);
                conn->lastActivity = std::chrono::steady_clock::now();
            }
            if (error) {
                self->close(conn, error == asio::error::eof ? "clientClosed" : "clientReset", "clientCancelled");
                return;
            }
            if (conn->current) {
                if (static_cast<std::int64_t>(conn->buffer.size()) > self->configuration.maxHeaderBytes) {
                    self->close(conn, "pipelineOverflow", "error");
                    return;
                }
            } else {
                self->processBuffer(conn);
            }
            if (!conn->closed) self->receive(conn);
        });
}

void RangeServer::processBuffer(const ConnPtr& conn) {
    if (conn->current || conn->closed) return;
    if (conn->buffer.empty()) {
        disarmHeaderTimer(conn);
        return;
    }
    const auto end = conn->buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (static_cast<std::int64_t>(conn->buffer.size()) < configuration.maxHeaderBytes) {
            armHeaderTimer(conn);
        } else {
            rejectOversizedHeaders(conn);
        }
        return;
    }
    disarmHeaderTimer(conn);
    if (static_cast<std::int64_t>(end + 4) > configuration.maxHeaderBytes) {
        rejectOversizedHeaders(conn);
        return;
    }
    const std::string head = conn->buffer.substr(0, end);
    conn->buffer.erase(0, end + 4);
    handle(head, conn);
}

void RangeServer::armHeaderTimer(const ConnPtr& conn) {
    if (conn->headerTimerArmed) return;
    conn->headerTimerArmed = true;
    const std::uint64_t generation = ++conn->headerTimerGeneration;
    conn->headerTimer.expires_after(timeoutDuration(configuration.headerTimeout));
    conn->headerTimer.async_wait([weak = weak_from_this(), conn, generation](const boost::system::error_code&) {
        auto self = weak.lock();
        if (!self || conn->closed || conn->headerTimerGeneration != generation || conn->current) return;
        conn->headerTimerArmed = false;
        ++self->stats.headerTimeouts;
        auto record = self->newRecord(conn);
        record->method = "?";
        record->status = 408;
        record->expectedBytes = 0;
        self->respond(conn, record, 408, "Request Timeout", {}, std::nullopt, false);
    });
}

void RangeServer::disarmHeaderTimer(const ConnPtr& conn) {
    conn->headerTimerArmed = false;
    ++conn->headerTimerGeneration;
    conn->headerTimer.cancel();
}

void RangeServer::rejectOversizedHeaders(const ConnPtr& conn) {
    auto record = newRecord(conn);
    record->method = "?";
    record->status = 431;
    record->expectedBytes = 0;
    respond(conn, record, 431, "Request Header Fields Too Large", {}, std::nullopt, false);
}

void RangeServer::respond(const ConnPtr& conn, const RecordPtr& record, int status, std::string_view reason,
                          const std::vector<std::pair<std::string, std::string>>& headers, std::optional<Body> body,
                          bool keepAlive) {
    auto head = std::make_shared<std::string>();
    *head += "HTTP/1.1 " + std::to_string(status) + " ";
    *head += reason;
    *head += "\r\n";
    for (const auto& [name, value] : headers) *head += name + ": " + value + "\r\n";
    *head += "Content-Length: " + std::to_string(body ? body->length : 0) + "\r\n";
    *head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    conn->closeAfterResponse = !keepAlive;

    asio::async_write(conn->nw, asio::buffer(*head),
                      [weak = weak_from_this(), conn, record, head, body](const boost::system::error_code& error,
                                                                           std::size_t) {
                          auto self = weak.lock();
                          if (!self || conn->closed || conn->current != record) return;
                          if (error) {
                              self->close(conn, "sendFailed", "clientCancelled");
                              return;
                          }
                          if (body && record->method == "GET" && body->length > 0) {
                              conn->reader = self->source->openReader();
                              self->stream(conn, record, body->offset, body->length);
                          } else {
                              self->finish(conn, record);
                          }
                      });
}

void RangeServer::finish(const ConnPtr& conn, const RecordPtr& record) {
    if (conn->reader) {
        conn->reader->close();
        conn->reader.reset();
    }
    record->outcome = "completed";
    record->finishedMs = nowMs();
    conn->current.reset();
    conn->lastActivity = std::chrono::steady_clock::now();
    if (conn->closeAfterResponse) {
        close(conn, "responseCompleteConnectionClose", "completed");
    } else {
        processBuffer(conn);
    }
}

void RangeServer::close(const ConnPtr& conn, std::string_view reason, std::string_view outcome) {
    if (conn->closed) return;
    conn->closed = true;
    ++conn->headerTimerGeneration;
    conn->headerTimer.cancel();
    if (conn->pendingRead) {
        conn->pendingRead->cancel();
        conn->pendingRead.reset();
    }
    if (conn->reader) {
        conn->reader->close();
        conn->reader.reset();
    }
    if (conn->current) {
        if (conn->current->outcome == "inProgress") {
            conn->current->outcome = std::string(outcome);
            conn->current->finishedMs = nowMs();
        }
        conn->current.reset();
    }
    conn->record->closedMs = nowMs();
    conn->record->closeReason = std::string(reason);
    conns.erase(conn->id);

    boost::system::error_code ignored;
    if (stopped) {
        conn->nw.close(ignored);
        return;
    }
    // Abort the outstanding receive (and a body send still in flight); its
    // completion finds `closed` and does nothing.
    conn->nw.cancel(ignored);
    lingerClose(std::shared_ptr<tcp::socket>(conn, &conn->nw));
}

RangeServer::RecordPtr RangeServer::newRecord(const ConnPtr& conn) {
    auto record = std::make_shared<RequestRecord>();
    record->id = nextRequestID++;
    record->connectionID = conn->id;
    record->startedMs = nowMs();
    requests.push_back(record);
    while (static_cast<int>(requests.size()) > configuration.requestLogLimit) requests.pop_front();
    ++stats.requests;
    ++conn->record->requests;
    conn->current = record;
    return record;
}
