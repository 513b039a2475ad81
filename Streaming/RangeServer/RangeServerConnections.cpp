// The connection half of RangeServer: admission, receiving and cutting request
// heads, the 408 and 431 answers, writing response heads, finishing requests
// and closing connections. Everything runs on the server queue.

#include <algorithm>
#include <array>
#include <cmath>

#include <sys/socket.h>

#include <boost/asio/write.hpp>

#include "Streaming/RangeServer/RangeServer.h"
#include "Streaming/RangeServer/RangeServerConn.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Static storage, so reject() can give these bytes to an asynchronous write without keeping a copy
// alive.
constexpr std::string_view kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// How long and how much a closed connection keeps reading (and dropping) what
// the peer still sends before the socket is closed.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
// Compared after each read of at most 4096 bytes, so up to 4095 bytes more than this can be
// dropped before the close.
constexpr std::int64_t kLingerBytes = 64 * 1024;
// Most sockets lingering at once. A lingering close only protects an answer
// the peer has not read yet; every legitimate client (at most four admitted
// connections, a listener probe) fits many times over, while a connection
// flood can pin no more than this many descriptors (it would otherwise reach
// the process limit and starve the engine's chunk files).
constexpr int kMaxLingeringCloses = 64;
// Under admission pressure, a connection whose request head has stayed
// incomplete this long is answered 408 early to make room: on loopback a
// client's head arrives at once, so it is holding a slot without a request.
constexpr auto kSlowHeadGrace = std::chrono::seconds(1);

// Sent by expireHeadForAdmission() in one direct send; the ordinary header timeout builds its 408
// through respond() instead.
constexpr std::string_view kRequestTimeoutForAdmission =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A graceful close: our FIN is sent, then whatever the peer still sends is
// read and dropped for a short, bounded while before the socket is closed.
// Closing with unread data would reset the connection and could destroy a
// response the peer has not read yet. REQUIRES: no read outstanding on the
// socket. Counted in `m_lingering` for its whole life.
struct Linger {
    // `socket` is declared before `timer`, so it is already set when the timer takes its executor.
    // The parameter `count` has been moved from once the body runs, which is why the increment
    // goes through `this->`.
    Linger(std::shared_ptr<tcp::socket> s, std::shared_ptr<int> count)
        : socket(std::move(s)), timer(socket->get_executor()), count(std::move(count)) {
        ++*this->count;
    }
    // Runs when the last pending handler lets go of the Linger. Only then does the count fall, so
    // a socket that is already closed still counts while one of its handlers is waiting to run.
    ~Linger() {
        boost::system::error_code ignored;
        socket->close(ignored);
        --*count;
    }
    // May be an aliasing pointer that owns a whole Conn, as close() passes one; that Conn then
    // lives until the linger ends.
    std::shared_ptr<tcp::socket> socket;
    asio::steady_timer timer;
    // Shared with the server rather than reached through it, so the decrement stays valid if the
    // server is destroyed first.
    std::shared_ptr<int> count;
    std::array<char, 4096> scratch{};
    std::int64_t discarded = 0;
};

// Each completion starts the next read, and the captured pointer keeps the Linger alive between
// them. The chain ends on end of stream, on an error, which includes the timer closing the socket,
// or at the byte limit.
void drain(const std::shared_ptr<Linger>& linger) {
    linger->socket->async_read_some(asio::buffer(linger->scratch),
                                    [linger](const boost::system::error_code& error, std::size_t count) {
                                        linger->discarded += static_cast<std::int64_t>(count);
                                        if (error || linger->discarded >= kLingerBytes) {
                                            boost::system::error_code ignored;
                                            // Makes the timer's handler run now with an error and
                                            // drop its reference, instead of holding the Linger
                                            // for the rest of the 500 ms.
                                            linger->timer.cancel();
                                            linger->socket->close(ignored);
                                            return;
                                        }
                                        drain(linger);
                                    });
}

// Turns configured seconds into a duration: 2.5 gives 2,500,000,000 ns, and zero or a negative
// value gives 0.
std::chrono::nanoseconds timeoutDuration(double seconds) {
    // Written as a negation so that NaN, for which every comparison is false, also ends up as 0.
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    // The cap, infinity included, gives 1e16 ns, well inside 64 bits; without it the conversion to
    // an integer could overflow.
    seconds = std::min(seconds, 1e7);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

}  // namespace

void RangeServer::closeSocket(std::shared_ptr<tcp::socket> socket) {
    boost::system::error_code ignored;
    // At the cap the socket is closed at once, trading a possibly lost answer for a free
    // descriptor.
    if (*m_lingering >= kMaxLingeringCloses) {
        ++stats.closedWithoutLinger;
        socket->close(ignored);
        return;
    }
    ++stats.lingeringCloses;
    // The FIN goes out before draining, so a peer that reads to the end can close its side and
    // finish the linger early.
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    auto linger = std::make_shared<Linger>(std::move(socket), m_lingering);
    linger->timer.expires_after(kLingerTime);
    linger->timer.async_wait([linger](const boost::system::error_code& error) {
        if (error) return;
        boost::system::error_code ignored;
        // Closing aborts the read in progress; its handler sees the error and ends the drain.
        linger->socket->close(ignored);
    });
    drain(linger);
}

bool RangeServer::isIdle(const Conn& conn) {
    if (conn.current || !conn.buffer.empty() || conn.closed) return false;
    // Bytes still in the socket's receive queue are a request on its way (a
    // pipelined or kept-alive one): closing now would drop it unanswered.
    boost::system::error_code error;
    const std::size_t pending = conn.nw.available(error);
    // If the queue can't be queried, the connection counts as busy and is not picked for eviction.
    return !error && pending == 0;
}

// Frees the slot before returning, which accept() relies on. respond() would release it only when
// its asynchronous write completed.
void RangeServer::expireHeadForAdmission(const ConnPtr& conn) {
    disarmHeaderTimer(conn);
    ++stats.headerTimeouts;
    auto record = newRecord(conn);
    record->method = "?";
    record->status = 408;
    record->expectedBytes = 0;
    // Best effort and never blocking: the answer is tiny and nothing else was
    // ever sent on this connection.
    ::send(conn->nw.native_handle(), kRequestTimeoutForAdmission.data(), kRequestTimeoutForAdmission.size(),
           MSG_DONTWAIT | MSG_NOSIGNAL);
    // Set before close(), which replaces only an outcome that is still "inProgress".
    record->outcome = "completed";
    record->finishedMs = nowMs();
    conn->current.reset();
    close(conn, "responseCompleteConnectionClose", "completed");
}

void RangeServer::accept(std::unique_ptr<tcp::socket> socket) {
    boost::system::error_code ignored;
    if (stopped) {
        socket->close(ignored);
        return;
    }
    if (static_cast<int>(conns.size()) >= configuration.maxConnections) {
        const auto now = std::chrono::steady_clock::now();
        // The shorter of the two limits: a header timeout of 0.5 s gives a grace of 0.5 s, one of
        // 10 s gives 1 s.
        const auto grace = std::min<std::chrono::steady_clock::duration>(
            kSlowHeadGrace, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                timeoutDuration(configuration.headerTimeout)));
        ConnPtr oldest;
        ConnPtr stalledHead;
        // The loop only picks candidates. close() erases from `conns`, so calling it here would
        // invalidate the iteration.
        for (const auto& [id, conn] : conns) {
            if (isIdle(*conn)) {
                if (!oldest || conn->lastActivity < oldest->lastActivity) oldest = conn;
            } else if (!conn->closed && !conn->current && conn->headerTimerArmed &&
                       now - conn->headStartedAt >= grace) {
                if (!stalledHead || conn->headStartedAt < stalledHead->headStartedAt) stalledHead = conn;
            }
        }
        // An idle connection goes first, since closing it loses no request. Either branch removes
        // one entry from `conns` immediately, making room for the new socket.
        if (oldest) {
            ++stats.idleConnectionsClosedForAdmission;
            close(oldest, "idleClosedForAdmission", "clientCancelled");
        } else if (stalledHead) {
            expireHeadForAdmission(stalledHead);
        } else {
            reject(std::move(socket));
            return;
        }
    }

    auto record = std::make_shared<ConnectionRecord>();
    // The same number identifies the connection and its log record. Trimming the log drops only
    // the list's reference; the Conn holds its own, so close() can still fill the record in.
    record->id = nextConnectionID++;
    record->openedMs = nowMs();
    connectionRecords.push_back(record);
    while (static_cast<int>(connectionRecords.size()) > configuration.requestLogLimit) connectionRecords.pop_front();

    // Without this, a small write could be held back until the peer acknowledges earlier data.
    socket->set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Conn>(record->id, std::move(*socket), record);
    conn->lastActivity = std::chrono::steady_clock::now();
    conns[conn->id] = conn;

    ++stats.connectionsAccepted;
    stats.activeConnectionHighWater =
        std::max<std::int64_t>(stats.activeConnectionHighWater, static_cast<std::int64_t>(conns.size()));
    receive(conn);
}

// The socket never becomes a Conn: it takes no slot in `conns` and has no record, and the failure
// is reported with request id 0.
void RangeServer::reject(std::unique_ptr<tcp::socket> socket) {
    ++stats.rejectedConnections;
    reportCut(0, 0, 0, KestrinError::busy());
    auto shared = std::shared_ptr<tcp::socket>(std::move(socket));
    // No read is ever started on this socket, as closeSocket() requires. A failed write takes the
    // same path, since the socket has to be closed either way.
    asio::async_write(*shared, asio::buffer(kServiceUnavailable),
                      [weak = weak_from_this(), shared](const boost::system::error_code&, std::size_t) {
                          boost::system::error_code ignored;
                          if (auto self = weak.lock(); self && !self->stopped) {
                              self->closeSocket(shared);
                          } else {
                              shared->close(ignored);
                          }
                      });
}

// Keeps one read outstanding for the connection's whole life, also while a response is being sent.
// That is how a client's disconnect is noticed mid-body and cancels the response.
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
            // Bytes arriving during a response are only stored; finish() has them parsed later.
            // Being over the limit closes the connection, so a client can't grow the buffer
            // without end.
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

// Takes at most one head from the buffer. Further pipelined heads wait until finish() calls this
// again, so responses go out one at a time and in request order.
void RangeServer::processBuffer(const ConnPtr& conn) {
    if (conn->current || conn->closed) return;
    if (conn->buffer.empty()) {
        disarmHeaderTimer(conn);
        return;
    }
    // Searches from the start each time, so a terminator split over two receives is still found.
    const auto end = conn->buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        // An incomplete head that already fills the limit needs at least one more byte, so it
        // can't end up within it.
        if (static_cast<std::int64_t>(conn->buffer.size()) < configuration.maxHeaderBytes) {
            armHeaderTimer(conn);
        } else {
            rejectOversizedHeaders(conn);
        }
        return;
    }
    disarmHeaderTimer(conn);
    // The terminator counts towards the limit: with 8192, a head whose blank line starts at 8188
    // passes and one at 8189 is refused. The check is needed because one receive can bring a
    // complete head that is too long.
    if (static_cast<std::int64_t>(end + 4) > configuration.maxHeaderBytes) {
        rejectOversizedHeaders(conn);
        return;
    }
    // Copied before the erase, because handle() receives a view and the buffer changes underneath.
    const std::string head = conn->buffer.substr(0, end);
    conn->buffer.erase(0, end + 4);
    handle(head, conn);
}

// Does nothing when already armed, so the time runs from the first incomplete bytes and a client
// sending one byte at a time can't extend it.
void RangeServer::armHeaderTimer(const ConnPtr& conn) {
    if (conn->headerTimerArmed) return;
    conn->headerTimerArmed = true;
    conn->headStartedAt = std::chrono::steady_clock::now();
    // Cancelling can't recall a handler that is already queued. Arming gives 1, disarming 2,
    // arming again 3; a late handler carrying 1 sees the mismatch and returns.
    const std::uint64_t generation = ++conn->headerTimerGeneration;
    conn->headerTimer.expires_after(timeoutDuration(configuration.headerTimeout));
    conn->headerTimer.async_wait([weak = weak_from_this(), conn, generation](const boost::system::error_code&) {
        auto self = weak.lock();
        if (!self || conn->closed || conn->headerTimerGeneration != generation || conn->current) return;
        conn->headerTimerArmed = false;
        ++self->stats.headerTimeouts;
        // Also makes this record the current request, so bytes that arrive from here on are no
        // longer parsed as a head.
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

// `record` must be the connection's current one, or the completion ignores the result and the
// request never finishes. The handler holds `head` because the write reads from it until it
// completes.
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

    startSendClock(conn);
    asio::async_write(conn->nw, asio::buffer(*head), SendProgress(conn.get()),
                      [weak = weak_from_this(), conn, record, head, body](const boost::system::error_code& error,
                                                                           std::size_t) {
                          auto self = weak.lock();
                          if (!self || conn->closed || conn->current != record) return;
                          self->stopSendClock(conn);
                          if (error) {
                              self->close(conn, "sendFailed", "clientCancelled");
                              return;
                          }
                          // A HEAD answer announces the body's length but sends none of it. The
                          // reader is opened only once the head is out, and finish() or close()
                          // closes it.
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
    // Must precede processBuffer(), which returns at once while a request is current.
    conn->current.reset();
    conn->lastActivity = std::chrono::steady_clock::now();
    if (conn->closeAfterResponse) {
        close(conn, "responseCompleteConnectionClose", "completed");
    } else {
        // A request that arrived during the response starts here without waiting for another
        // receive; an incomplete one gets its header timer now.
        processBuffer(conn);
    }
}

// Resets the progress time, so waiting for the source between chunks doesn't count against the
// client. A timer still armed from an earlier send is reused, and a timeout of 0 or less turns the
// check off.
void RangeServer::startSendClock(const ConnPtr& conn) {
    conn->sending = true;
    conn->lastSendProgress = std::chrono::steady_clock::now();
    if (!conn->sendTimerArmed && configuration.sendTimeout > 0) {
        armSendTimer(conn, conn->lastSendProgress + timeoutDuration(configuration.sendTimeout));
    }
}

void RangeServer::stopSendClock(const ConnPtr& conn) {
    // The timer stays armed: it finds no send in progress and lapses, so a
    // body does not pay a timer operation for every chunk.
    conn->sending = false;
}

// The deadline is only a first guess. With a 30 s timeout armed at 0 and progress at 20, the
// handler wakes at 30, finds 50 due and arms itself again for then.
void RangeServer::armSendTimer(const ConnPtr& conn, std::chrono::steady_clock::time_point deadline) {
    conn->sendTimerArmed = true;
    conn->sendTimer.expires_at(deadline);
    conn->sendTimer.async_wait([weak = weak_from_this(), conn](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!self || error || conn->closed) return;
        conn->sendTimerArmed = false;
        // Nothing is being sent, so the timer lapses; the next startSendClock() arms it again.
        if (!conn->sending) return;
        const auto due = conn->lastSendProgress + timeoutDuration(self->configuration.sendTimeout);
        if (std::chrono::steady_clock::now() < due) {
            self->armSendTimer(conn, due);
            return;
        }
        ++self->stats.sendTimeouts;
        if (conn->current)
            self->reportCut(conn->current->id, 0, conn->current->bytesSent,
                            KestrinError::internalFailure("the client took no byte for " +
                                                          std::to_string(std::llround(self->configuration.sendTimeout)) +
                                                          " s; its connection was closed"));
        self->close(conn, "sendTimedOut", "clientCancelled");
    });
}

// Every admitted connection ends here, and the first call decides the recorded reason. `conn` must
// not refer to the pointer stored in `conns`: the erase below destroys that one while the socket
// is still needed.
void RangeServer::close(const ConnPtr& conn, std::string_view reason, std::string_view outcome) {
    if (conn->closed) return;
    conn->closed = true;
    ++conn->headerTimerGeneration;
    conn->headerTimer.cancel();
    conn->sendTimer.cancel();
    // A late completion of this read finds `closed` set in chunkRead() and does nothing.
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
    // A stopped server closes directly, without a linger.
    if (stopped) {
        conn->nw.close(ignored);
        return;
    }
    // Abort the outstanding receive (and a body send still in flight); its
    // completion finds `closed` and does nothing.
    conn->nw.cancel(ignored);
    // The pointer refers to `nw` but shares ownership of the Conn, so the socket outlives its
    // removal from `conns`.
    closeSocket(std::shared_ptr<tcp::socket>(conn, &conn->nw));
}

// Call only with no request current, since the new record takes that place. Ids must keep rising:
// noteBodySent() compares them to tell requests begun after a failure from earlier ones.
RangeServer::RecordPtr RangeServer::newRecord(const ConnPtr& conn) {
    auto record = std::make_shared<RequestRecord>();
    record->id = nextRequestID++;
    record->connectionID = conn->id;
    record->startedMs = nowMs();
    // Trimming may drop the record of a request still running; `current` and the pending handlers
    // keep it alive.
    requests.push_back(record);
    while (static_cast<int>(requests.size()) > configuration.requestLogLimit) requests.pop_front();
    ++stats.requests;
    ++conn->record->requests;
    conn->current = record;
    return record;
}
