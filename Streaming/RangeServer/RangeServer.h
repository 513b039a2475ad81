#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Streaming/Values/KestrinError.h"
#include "Streaming/RangeServer/HTTPRequestParser.h"
#include "Streaming/RangeServer/RangeByteSource.h"
#include "Streaming/RangeServer/SerialQueue.h"

#include <boost/asio/ip/tcp.hpp>

// The result of RangeServer::revalidateListener().
enum class ListenerRevalidation { healthy, recreated, failed, stopped };

// Handed to RangeServer's onResponseFailure when the byte source fails in the
// middle of a response body.
struct RangeResponseFailure {
    std::int64_t requestID = 0;  // id of the request record
    std::int64_t offset = 0;     // file offset of the read that failed
    std::int64_t bytesSent = 0;  // body bytes of this response already sent
    KestrinError error;
};

// Serves the bytes of one byte source over HTTP/1.1 on 127.0.0.1 at
// http://127.0.0.1:<port>/<token>/media, with ordinary and range GET and HEAD.
//
// Threads: all state lives on the serial queue "kestrin.range.server" (one
// io_context thread); the listener, every connection and every byte-source
// completion deliver their events there. Failure reports leave through the
// queue "kestrin.range.server.events"; onResponseFailure never runs on the
// server queue. The public calls may come from any thread; start(), stop()
// and revalidateListener() must not be called on the server queue (they
// wait for it).
//
// Lifetime: held in std::shared_ptr (create()). The owner calls stop() when
// done; releasing the last reference without stop() closes the listener and
// the connections without log entries.
class RangeServer : public std::enable_shared_from_this<RangeServer> {
public:
    struct Configuration {
        int maxConnections = 4;         // clamped to 1...4
        int chunkSize = 262144;         // clamped to 1...262144
        int maxHeaderBytes = 16384;     // clamped to 1...16384
        std::string contentType = "application/octet-stream";
        double headerTimeout = 10.0;    // seconds
        int requestLogLimit = 256;      // at least 1
        // Seconds a response may go without any byte accepted by the socket
        // before its connection is closed ("sendTimedOut"); 0 or less never.
        // A client that stops reading would otherwise hold its slot for good.
        // A paused player stops reading too: it keeps its connection for this
        // long, and after a longer pause it reconnects with a Range request.
        double sendTimeout = 60.0;

        Configuration clamped() const;
    };

    struct Statistics {
        std::int64_t connectionsAccepted = 0;
        std::int64_t activeConnectionHighWater = 0;
        std::int64_t rejectedConnections = 0;
        std::int64_t idleConnectionsClosedForAdmission = 0;
        std::int64_t maxInFlightBufferedBytes = 0;
        std::int64_t requests = 0;
        std::int64_t responseFailures = 0;
        std::int64_t headerTimeouts = 0;
        std::int64_t sendTimeouts = 0;         // connections closed by sendTimeout
        std::int64_t lingeringCloses = 0;      // graceful closes (FIN, then drain)
        std::int64_t closedWithoutLinger = 0;  // closed at once: too many lingering
        friend bool operator==(const Statistics&, const Statistics&) = default;
    };

    // Shared by the connection answering the request and the log. Touched
    // only on the server queue.
    struct RequestRecord {
        std::int64_t id = 0;
        std::int64_t connectionID = 0;
        std::string method;
        std::optional<std::string> rangeHeader;
        std::string resolved = "none";
        int status = 0;
        std::int64_t expectedBytes = 0;
        std::int64_t bytesSent = 0;
        std::string outcome = "inProgress";
        std::optional<std::string> error;
        std::optional<std::string> userAgent;
        std::optional<std::string> connectionHeader;
        double startedMs = 0;
        std::optional<double> finishedMs;
    };

    struct ConnectionRecord {
        std::int64_t id = 0;
        double openedMs = 0;
        std::optional<double> closedMs;
        std::int64_t requests = 0;
        std::string closeReason = "open";
    };

    static std::shared_ptr<RangeServer> create(std::shared_ptr<RangeByteSource> source,
                                               const Configuration& configuration);
    ~RangeServer();
    RangeServer(const RangeServer&) = delete;
    RangeServer& operator=(const RangeServer&) = delete;

    // Makes the token, binds a listener on 127.0.0.1 at a port the system
    // chooses and starts accepting. Throws KestrinError::invalidArgument
    // ("server already started") on a started or stopped server, and
    // boost::system::system_error when the listener cannot be made. A failed
    // start leaves no listener, so start() may be called again.
    void start();

    // The bound port (0 before start). Any thread.
    std::uint16_t port() const { return m_port.load(); }
    // "http://127.0.0.1:<port>/<token>/media". Any thread, after start().
    std::string url() const;

    // Stops listening and closes every connection ("serverStopped"). Later
    // calls do nothing.
    void stop();

    // Checks the listener with a connection to its port and rebinds the same
    // port when it is dead (five tries 0.2 s apart). Blocks the caller.
    ListenerRevalidation revalidateListener();

    Statistics statistics();
    // The request log as JSON: "statistics", "connections", "requests".
    nlohmann::json requestLog();
    // Number of successful rebinds.
    int listenerRebinds();
    // True while an installed listener accepts connections (false once its
    // accept failed for good, before start, during a rebind and after stop).
    bool isListenerLive();

    // Set by the owner; called on the events queue with every response cut
    // by a byte-source failure, and with every response the server cut or
    // refused on its own: a connection closed by sendTimeout (an
    // internalFailure) and one refused with 503 at admission (busy, request
    // 0).
    void setOnResponseFailure(std::function<void(const RangeResponseFailure&)> callback);
    // Set by the owner; called on the events queue, with the request's id
    // and offset, when a response asked after such a failure sends body
    // bytes: the client is reading again (once per failure).
    void setOnResponseRecovered(std::function<void(std::int64_t requestID, std::int64_t offset)> callback);

    // Media type for a file extension (compared lower-cased).
    static std::string contentType(std::string_view fileExtension);

    // A log time (ms) as exported: one decimal, halves away from zero.
    static double exportedMs(double ms);

    const std::shared_ptr<RangeByteSource> source;
    const Configuration configuration;

private:
    struct Conn;
    class SendProgress;
    struct Listener;
    struct PendingChunk;
    using ConnPtr = std::shared_ptr<Conn>;
    using RecordPtr = std::shared_ptr<RequestRecord>;

    RangeServer(std::shared_ptr<RangeByteSource> source, const Configuration& configuration);

    // Server object (RangeServer.cpp).
    std::shared_ptr<Listener> makeListener(std::uint16_t port, boost::system::error_code& error);
    void acceptNext(const std::shared_ptr<Listener>& listener);
    void cancelListener();
    ListenerRevalidation rebindListener();
    static bool accepts(std::uint16_t port);
    double nowMs() const;

    // Connections (RangeServerConnections.cpp).
    void accept(std::unique_ptr<boost::asio::ip::tcp::socket> socket);
    void reject(std::unique_ptr<boost::asio::ip::tcp::socket> socket);
    void receive(const ConnPtr& conn);
    void processBuffer(const ConnPtr& conn);
    void armHeaderTimer(const ConnPtr& conn);
    void disarmHeaderTimer(const ConnPtr& conn);
    void rejectOversizedHeaders(const ConnPtr& conn);
    struct Body {
        std::int64_t offset = 0;
        std::int64_t length = 0;
    };
    void respond(const ConnPtr& conn, const RecordPtr& record, int status, std::string_view reason,
                 const std::vector<std::pair<std::string, std::string>>& headers, std::optional<Body> body,
                 bool keepAlive);
    void finish(const ConnPtr& conn, const RecordPtr& record);
    void close(const ConnPtr& conn, std::string_view reason, std::string_view outcome);
    RecordPtr newRecord(const ConnPtr& conn);
    // Ends a socket the server no longer reads from: gracefully while fewer
    // than kMaxLingeringCloses are lingering, at once otherwise.
    void closeSocket(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
    bool isIdle(const Conn& conn);
    void expireHeadForAdmission(const ConnPtr& conn);
    // The send-progress clock of a connection: started with every send of a
    // response head or body chunk, stopped when it completes.
    void startSendClock(const ConnPtr& conn);
    void stopSendClock(const ConnPtr& conn);
    void armSendTimer(const ConnPtr& conn, std::chrono::steady_clock::time_point deadline);

    // Request handling (RangeServerRequests.cpp).
    void handle(std::string_view head, const ConnPtr& conn);
    void stream(const ConnPtr& conn, const RecordPtr& record, std::int64_t offset, std::int64_t remaining);
    void chunkRead(const PendingChunk& chunk, const RangeReadResult& result);
    void noteInFlight(const ConnPtr& conn, std::int64_t bytes);
    void chunkSendFailed(const ConnPtr& conn);
    struct RegionSend;
    void sendRegion(const ConnPtr& conn, const RecordPtr& record, const std::shared_ptr<RegionSend>& send);
    void chunkSent(const ConnPtr& conn, const RecordPtr& record, std::int64_t offset, std::int64_t count,
                   std::int64_t remaining);
    void failResponse(const ConnPtr& conn, const RecordPtr& record, std::int64_t offset,
                      const KestrinError& error, std::string_view reason);
    // Reports a response the client will not get whole; the next response
    // asked after it that sends bytes reports the recovery.
    void reportCut(std::int64_t requestID, std::int64_t offset, std::int64_t bytesSent, const KestrinError& error);
    void noteBodySent(const RecordPtr& record, std::int64_t offset);

    // Fields below are touched only on the server queue's thread (except the
    // atomics).
    std::function<void(const RangeResponseFailure&)> onResponseFailure;
    std::function<void(std::int64_t, std::int64_t)> onResponseRecovered;
    // Requests from this id on were asked after the last reported cut; 0:
    // no cut waits for its recovery.
    std::int64_t recoveryFrom = 0;
    std::shared_ptr<Listener> listener;
    bool listenerLive = false;
    int m_listenerRebinds = 0;
    bool stopped = false;
    std::map<std::int64_t, ConnPtr> conns;
    std::int64_t nextConnectionID = 1;
    std::int64_t nextRequestID = 1;
    std::deque<RecordPtr> requests;
    std::deque<std::shared_ptr<ConnectionRecord>> connectionRecords;
    Statistics stats;
    const std::chrono::steady_clock::time_point startedAt;
    std::string token;
    std::atomic<std::uint16_t> m_port{0};
    // Sockets in their graceful close; shared with the lingering closes, which
    // may outlive the server.
    std::shared_ptr<int> m_lingering = std::make_shared<int>(0);

    // Declared last so they are destroyed first: the queue's thread ends
    // before the state it touches goes away.
    SerialQueue eventQueue{"kestrin.range.server.events"};
    SerialQueue queue{"kestrin.range.server"};
};
