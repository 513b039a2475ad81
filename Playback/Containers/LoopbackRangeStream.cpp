// The streaming form of the loopback range client: any status, body pieces
// handed out as they arrive, an idle and a total time-out, cancellable.

#include "Playback/Containers/LoopbackRangeClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// The most one onChunk call receives; the buffer of this size lives on the stack of stream().
constexpr std::size_t kPieceBytes = 64 * 1024;

// The connection and limits of one transfer. `deadline` is fixed at the start, while arm() sets a
// new timer from it and the given limit before each operation on the stream.
struct Transfer {
    asio::io_context context;
    beast::tcp_stream stream{context};
    beast::flat_buffer buffer;
    std::stop_token stop;
    Clock::time_point deadline;
    std::chrono::milliseconds idle;
    // Tells error() which limit the current timer stands for.
    bool pastDeadline = false;

    // Runs one started operation to its end.
    void run()
    {
        context.restart();
        context.run();
    }

    // Arms the time-out of the next operation: the idle limit, cut short by
    // the total one. False (and `ec` set) when nothing may start any more.
    bool arm(boost::system::error_code& ec, std::chrono::milliseconds limit)
    {
        if (stop.stop_requested()) {
            ec = asio::error::operation_aborted;
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            pastDeadline = true;
            ec = beast::error::timeout;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // With a limit of 300 s and 20 s left, the timer is set to 20 s and a time-out is reported
        // as the total one; with 400 s left it is set to 300 s and reported as the idle one.
        pastDeadline = left <= limit;
        stream.expires_after(std::min(limit, left));
        return true;
    }

    // Looks at the stop first, since a cancelled operation ends with an ordinary error code, and
    // at the time-out before `connecting`, so a connect that takes too long is timedOut.
    InspectionError error(const boost::system::error_code& ec, bool connecting) const
    {
        using Kind = InspectionError::Kind;
        if (stop.stop_requested())
            return InspectionError::cancellation();
        if (ec == beast::error::timeout)
            return {Kind::timedOut, 0,
                    pastDeadline ? "the transfer exceeded its total time-out" : "no data within the idle time-out"};
        if (connecting)
            return {Kind::cannotConnect, 0, ec.message()};
        return {Kind::connectionLost, 0, ec.message()};
    }

    // Also called when no connection was made, so the result of shutdown is ignored.
    void close()
    {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }
};

} // namespace

// Runs one transfer in strict order: lookup, connect, request, header, body. Each stream operation
// is armed, started and run to its end before the next, so the callbacks are called between
// operations, with none of them pending.
LoopbackRangeClient::StreamResult LoopbackRangeClient::stream(const InspectionURL& url, const std::string& range,
                                                              const StreamOptions& options,
                                                              const StatusCallback& onStatus,
                                                              const ChunkCallback& onChunk, std::stop_token stop)
{
    StreamResult result;
    if (stop.stop_requested()) {
        result.error = InspectionError::cancellation();
        return result;
    }
    Transfer transfer;
    transfer.stop = stop;
    transfer.deadline = Clock::now() + options.totalTimeout;
    transfer.idle = options.idleTimeout;
    // Declared after `transfer`, so it is destroyed first; its destructor waits for a callback
    // still running on another thread, which therefore cannot touch a dead `transfer`. No request
    // number is needed, as the context serves just this transfer.
    std::stop_callback onStop(stop, [&transfer] {
        asio::post(transfer.context, [&transfer] { transfer.stream.cancel(); });
    });
    // The status and byte count gathered so far stay in the result next to the error.
    const auto fail = [&](const boost::system::error_code& ec, bool connecting) {
        transfer.close();
        result.error = transfer.error(ec, connecting);
        return result;
    };

    // Connect.
    boost::system::error_code ec;
    tcp::resolver::results_type endpoints;
    {
        tcp::resolver resolver(transfer.context);
        bool resolved = false;
        resolver.async_resolve(url.host, std::to_string(url.port),
                               [&](const boost::system::error_code& e, tcp::resolver::results_type found) {
                                   ec = e;
                                   endpoints = std::move(found);
                                   resolved = true;
                               });
        // The lookup does not run on the stream, so its timer and cancel() do not reach it; the
        // arm() that follows looks at the stop and the deadline.
        transfer.run();
        if (!resolved)
            ec = asio::error::operation_aborted;
        if (ec)
            return fail(ec, true);
    }
    // With the default options the connect gets 60 s, the smaller of 60 and 300.
    if (!transfer.arm(ec, std::min(options.connectTimeout, options.idleTimeout)))
        return fail(ec, true);
    transfer.stream.async_connect(endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) { ec = e; });
    transfer.run();
    if (ec)
        return fail(ec, true);

    // Request and header.
    http::request<http::empty_body> request{http::verb::get, url.target, 11};
    const bool bracket = url.host.find(':') != std::string::npos;
    request.set(http::field::host,
                (bracket ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port));
    request.set(http::field::range, range);
    // This connection carries a single request, so the server is told not to keep it open
    // afterwards.
    request.set(http::field::connection, "close");
    if (!transfer.arm(ec, options.idleTimeout))
        return fail(ec, false);
    http::async_write(transfer.stream, request, [&](const boost::system::error_code& e, std::size_t) { ec = e; });
    transfer.run();
    if (ec)
        return fail(ec, false);

    http::response_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    // No limit. (Boost 1.74 compares a Content-Length with an empty limit
    // as larger, so the largest value stands for none.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (!transfer.arm(ec, options.idleTimeout))
        return fail(ec, false);
    // Body bytes that came in with the header stay in `buffer` for the reads below.
    http::async_read_header(transfer.stream, transfer.buffer, parser,
                            [&](const boost::system::error_code& e, std::size_t) { ec = e; });
    transfer.run();
    if (ec)
        return fail(ec, false);
    result.status = static_cast<int>(parser.get().result_int());
    if (onStatus && !onStatus(result.status)) {
        transfer.close();
        return result;
    }

    // Body, piece by piece.
    std::array<std::uint8_t, kPieceBytes> piece;
    while (!parser.is_done()) {
        // The parser moves both on as it fills the piece, so they are set anew each round.
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        if (!transfer.arm(ec, options.idleTimeout))
            return fail(ec, false);
        http::async_read_some(transfer.stream, transfer.buffer, parser,
                              [&](const boost::system::error_code& e, std::size_t) { ec = e; });
        transfer.run();
        // need_buffer only says that the piece is full; the next round offers it empty again.
        if (ec == http::error::need_buffer)
            ec = {};
        // `size` now holds the room left: 65536 - 64536 gives 1000 bytes. They are handed out
        // before `ec` is looked at, so data that came ahead of a failure is still delivered and
        // counted.
        const std::size_t got = piece.size() - parser.get().body().size;
        if (got > 0) {
            result.received += static_cast<std::int64_t>(got);
            if (onChunk && !onChunk(piece.data(), got)) {
                transfer.close();
                return result;
            }
        }
        if (ec)
            return fail(ec, false);
    }
    transfer.close();
    // Catches a stop fired when no operation was left to cancel, for instance during the last
    // onChunk call.
    if (stop.stop_requested())
        result.error = InspectionError::cancellation();
    return result;
}
