// Request handling of RangeServer: the answer to one complete request head
// and the streaming of response bodies from the byte source. Everything runs
// on the server queue; byte-source completions hop onto it first.

#include <openssl/crypto.h>

#include <csignal>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <pthread.h>
#include <sys/sendfile.h>

#include <boost/asio/write.hpp>

#include "Streaming/RangeServer/RangeResolution.h"
#include "Streaming/RangeServer/RangeServer.h"
#include "Streaming/RangeServer/RangeServerConn.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// sendfile(2) has no MSG_NOSIGNAL: a client that went away would raise
// SIGPIPE, which ends the process by default. The server queue's thread keeps
// SIGPIPE blocked and takes a pending one back after a failed send.
void ignoreBrokenPipeOnThisThread() {
    thread_local bool blocked = false;
    if (blocked) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    blocked = true;
}

void discardBrokenPipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec now{0, 0};
    while (sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
    }
}

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string lowerASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::optional<std::string> headerValue(const HTTPRequestHead& head, const char* name) {
    if (const auto* value = head.header(name)) return *value;
    return std::nullopt;
}

// Compares the request path with the media path without revealing through
// timing how much of the secret token matched.
bool isMediaPath(const std::string& path, const std::string& expected) {
    return path.size() == expected.size() && CRYPTO_memcmp(path.data(), expected.data(), path.size()) == 0;
}

}  // namespace

void RangeServer::handle(std::string_view headBytes, const ConnPtr& conn) {
    auto record = newRecord(conn);
    const auto parsed = HTTPRequestParser::parse(headBytes);
    if (const auto* failure = std::get_if<HTTPParseError>(&parsed)) {
        record->method = "?";
        record->error = failure->reason;
        record->status = 400;
        record->expectedBytes = 0;
        respond(conn, record, 400, "Bad Request", {}, std::nullopt, false);
        return;
    }
    const auto& head = std::get<HTTPRequestHead>(parsed);
    record->method = head.method;
    record->rangeHeader = headerValue(head, "range");
    record->userAgent = headerValue(head, "user-agent");
    record->connectionHeader = headerValue(head, "connection");

    const std::string connection = lowerASCII(record->connectionHeader.value_or(""));
    bool keepAlive = true;
    if (connection.find("close") != std::string::npos) {
        keepAlive = false;
    } else if (head.isHTTP10) {
        keepAlive = connection.find("keep-alive") != std::string::npos;
    }

    // A refused request (404, 405, a malformed Range) closes its connection
    // after the answer: a client without the token must not keep a slot by
    // pipelining requests it never reads the answers of.
    if (!isMediaPath(head.path(), "/" + token + "/media")) {
        record->status = 404;
        respond(conn, record, 404, "Not Found", {}, std::nullopt, false);
        return;
    }
    if (head.method != "GET" && head.method != "HEAD") {
        record->status = 405;
        respond(conn, record, 405, "Method Not Allowed", {{"Allow", "GET, HEAD"}}, std::nullopt, false);
        return;
    }

    const std::int64_t length = source->length();
    const Headers common = {{"Accept-Ranges", "bytes"},
                            {"Content-Type", configuration.contentType},
                            {"Cache-Control", "no-store"},
                            {"X-Content-Type-Options", "nosniff"}};
    const auto answerWholeFile = [&](const char* resolved) {
        record->resolved = resolved;
        record->status = 200;
        record->expectedBytes = head.method == "HEAD" ? 0 : length;
        respond(conn, record, 200, "OK", common, Body{0, length}, keepAlive);
    };

    const bool hasRange = record->rangeHeader.has_value();
    if (head.method == "HEAD" || head.header("if-range") != nullptr) {
        answerWholeFile(hasRange ? "ignored" : "full");
        return;
    }
    const auto resolution = RangeResolution::resolve(record->rangeHeader, length);
    switch (resolution.kind()) {
    case RangeResolution::Case::full:
        answerWholeFile("full");
        return;
    case RangeResolution::Case::ignored:
        answerWholeFile("ignored");
        return;
    case RangeResolution::Case::unsatisfiable:
        record->resolved = "unsatisfiable";
        record->status = 416;
        respond(conn, record, 416, "Range Not Satisfiable",
                {{"Content-Range", "bytes */" + std::to_string(length)}, {"Accept-Ranges", "bytes"}}, std::nullopt,
                keepAlive);
        return;
    case RangeResolution::Case::malformed:
        record->resolved = "malformed";
        record->status = 400;
        respond(conn, record, 400, "Bad Request", {}, std::nullopt, false);
        return;
    case RangeResolution::Case::partial: {
        const ByteRange span = *resolution.span();
        const std::int64_t first = span.start;
        const std::int64_t last = span.end - 1;
        const std::int64_t count = span.length();
        record->resolved = std::to_string(first) + "-" + std::to_string(last);
        record->status = 206;
        record->expectedBytes = count;
        Headers headers = common;
        headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                  std::to_string(length));
        respond(conn, record, 206, "Partial Content", headers, Body{first, count}, keepAlive);
        return;
    }
    }
}

// One body read in flight. The source may drop its completion (and with it
// this record) on its own thread; `poster` is declared first so it is released
// last: it keeps the io_context alive that the connection's socket and timer
// belong to.
struct RangeServer::PendingChunk {
    SerialQueue::Poster poster;
    std::weak_ptr<RangeServer> server;
    ConnPtr conn;
    RecordPtr record;
    std::int64_t offset = 0;
    std::int64_t asked = 0;
    std::int64_t remaining = 0;
};

// A chunk sent straight from a file region: sendfile(2) on the non-blocking
// socket until the socket is full, then again when it can take more. The
// chunk counts as in flight, like a buffered one, until it is all sent.
struct RangeServer::RegionSend {
    RangeFileRegion region;
    std::int64_t offset = 0;  // in the response's byte space
    std::int64_t asked = 0;
    std::int64_t remaining = 0;
    std::int64_t sent = 0;
};

void RangeServer::stream(const ConnPtr& conn, const RecordPtr& record, std::int64_t offset, std::int64_t remaining) {
    if (conn->closed || conn->current != record || !conn->reader) return;
    const std::int64_t asked = std::min<std::int64_t>(remaining, configuration.chunkSize);
    if (std::optional<RangeFileRegion> region = conn->reader->residentRegion(offset, asked)) {
        noteInFlight(conn, asked);
        startSendClock(conn);
        sendRegion(conn, record, std::make_shared<RegionSend>(RegionSend{std::move(*region), offset, asked, remaining}));
        return;
    }
    auto pending = std::make_shared<PendingChunk>(
        PendingChunk{queue.poster(), weak_from_this(), conn, record, offset, asked, remaining});
    // The completion runs on the source's thread, possibly under its locks:
    // it only hands its state over to the queue, and never holds the server.
    // The queued job must not hold the poster: a job that holds its own
    // queue's context would keep it alive forever.
    conn->pendingRead = conn->reader->read(offset, asked, [pending](RangeReadResult result) mutable {
        if (!pending) return;
        const SerialQueue::Poster poster = std::move(pending->poster);
        poster.post([chunk = std::move(pending), result = std::move(result)] {
            auto self = chunk->server.lock();
            if (self) self->chunkRead(*chunk, result);
        });
    });
}

void RangeServer::chunkRead(const PendingChunk& chunk, const RangeReadResult& result) {
    const ConnPtr& conn = chunk.conn;
    const RecordPtr& record = chunk.record;
    const std::int64_t offset = chunk.offset;
    const std::int64_t asked = chunk.asked;
    const std::int64_t remaining = chunk.remaining;
    if (conn->closed || conn->current != record) return;
    conn->pendingRead.reset();
    if (const auto* failure = std::get_if<RangeReadFailure>(&result)) {
        failResponse(conn, record, offset, failure->error, "sourceError");
        return;
    }
    const RangeBytes& bytes = std::get<RangeBytes>(result);
    const std::int64_t delivered = bytes ? static_cast<std::int64_t>(bytes->size()) : 0;
    if (delivered != asked) {
        failResponse(conn, record, offset,
                     KestrinError::internalFailure("short read at " + std::to_string(offset) + ": expected " +
                                                   std::to_string(asked) + " bytes, got " +
                                                   std::to_string(delivered)),
                     "shortRead");
        return;
    }
    noteInFlight(conn, delivered);
    startSendClock(conn);
    asio::async_write(conn->nw, asio::buffer(*bytes), SendProgress(conn.get()),
                      [weak = weak_from_this(), conn, record, bytes, offset, remaining](
                          const boost::system::error_code& error, std::size_t) {
                          auto server = weak.lock();
                          if (!server || conn->closed || conn->current != record) return;
                          if (error) {
                              server->chunkSendFailed(conn);
                              return;
                          }
                          server->chunkSent(conn, record, offset, static_cast<std::int64_t>(bytes->size()), remaining);
                      });
}

void RangeServer::chunkSent(const ConnPtr& conn, const RecordPtr& record, std::int64_t offset, std::int64_t count,
                            std::int64_t remaining) {
    stopSendClock(conn);
    conn->inFlight = 0;
    record->bytesSent += count;
    noteBodySent(record, offset);
    conn->lastActivity = std::chrono::steady_clock::now();
    if (remaining - count <= 0) {
        finish(conn, record);
    } else {
        stream(conn, record, offset + count, remaining - count);
    }
}

void RangeServer::sendRegion(const ConnPtr& conn, const RecordPtr& record, const std::shared_ptr<RegionSend>& send) {
    if (conn->closed || conn->current != record) return;
    ignoreBrokenPipeOnThisThread();
    boost::system::error_code ignored;
    conn->nw.native_non_blocking(true, ignored);
    const int socket = conn->nw.native_handle();
    while (send->sent < send->asked) {
        off_t position = static_cast<off_t>(send->region.offset + send->sent);
        const auto part = static_cast<std::size_t>(std::min<std::int64_t>(send->asked - send->sent, kMaxWriteSome));
        const ssize_t n = ::sendfile(socket, send->region.descriptor, &position, part);
        if (n > 0) {
            send->sent += n;
            conn->lastSendProgress = std::chrono::steady_clock::now();
            continue;
        }
        const int number = n == 0 ? 0 : errno;
        if (number == EINTR) continue;
        if (number == EAGAIN) {
            conn->nw.async_wait(tcp::socket::wait_write,
                                [weak = weak_from_this(), conn, record, send](const boost::system::error_code& error) {
                                    auto server = weak.lock();
                                    if (!server || conn->closed || conn->current != record) return;
                                    if (error) {
                                        server->chunkSendFailed(conn);
                                        return;
                                    }
                                    server->sendRegion(conn, record, send);
                                });
            return;
        }
        if (number == 0 || number == EIO) {
            stopSendClock(conn);
            conn->inFlight = 0;
            // The file ended early or could not be read: the source's failure.
            const std::int64_t at = send->offset + send->sent;
            failResponse(conn, record, at,
                         number == 0 ? KestrinError::internalFailure(
                                           "short read at " + std::to_string(at) + ": expected " +
                                           std::to_string(send->asked - send->sent) + " more bytes, got 0")
                                     : KestrinError::internalFailure(
                                           std::system_error(std::error_code(number, std::generic_category())).what()),
                         number == 0 ? "shortRead" : "sourceError");
            return;
        }
        discardBrokenPipeSignal();
        chunkSendFailed(conn);
        return;
    }
    chunkSent(conn, record, send->offset, send->asked, send->remaining);
}

// The client went away or stopped taking bytes mid-chunk.
void RangeServer::chunkSendFailed(const ConnPtr& conn) {
    stopSendClock(conn);
    conn->inFlight = 0;
    close(conn, "sendFailed", "clientCancelled");
}

void RangeServer::noteInFlight(const ConnPtr& conn, std::int64_t bytes) {
    conn->inFlight = bytes;
    std::int64_t total = 0;
    for (const auto& [id, open] : conns) total += open->inFlight;
    stats.maxInFlightBufferedBytes = std::max(stats.maxInFlightBufferedBytes, total);
}

void RangeServer::failResponse(const ConnPtr& conn, const RecordPtr& record, std::int64_t offset,
                               const KestrinError& error, std::string_view reason) {
    record->error = error.what();
    ++stats.responseFailures;
    reportCut(record->id, offset, record->bytesSent, error);
    close(conn, reason, "error");
}

void RangeServer::reportCut(std::int64_t requestID, std::int64_t offset, std::int64_t bytesSent,
                            const KestrinError& error) {
    recoveryFrom = nextRequestID;
    if (onResponseFailure) {
        RangeResponseFailure failure{requestID, offset, bytesSent, error};
        eventQueue.post([callback = onResponseFailure, failure] { callback(failure); });
    }
}

void RangeServer::noteBodySent(const RecordPtr& record, std::int64_t offset) {
    if (recoveryFrom == 0 || record->id < recoveryFrom) return;
    recoveryFrom = 0;
    if (onResponseRecovered)
        eventQueue.post([callback = onResponseRecovered, id = record->id, offset] { callback(id, offset); });
}
