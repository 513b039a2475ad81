/*
 * Fetches byte ranges of one URL over a reused HTTP connection, blocking the caller while
 * asynchronous operations run. fetch() connects if needed, sends one GET, then reads the header
 * and the body; for each step the Impl's io_context is run on the calling thread until the step
 * completes. That lets a stop from another thread be posted into the same context and cancel the
 * socket there. A request that fails on the wire drops the connection, so the next one starts
 * afresh. completeLength() reads the total out of the Content-Range text of an answer.
 */
#include "Playback/Containers/LoopbackRangeClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>

#include <limits>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;

// Maps a transport failure to the kinds callers tell apart. The order matters: a time-out while
// connecting is timedOut, not cannotConnect. Errors of the HTTP parser, such as a body over the
// limit, mean a bad answer, except the two that say the stream ended, which count as a lost
// connection.
InspectionError transportError(const boost::system::error_code& ec, bool connecting)
{
    using Kind = InspectionError::Kind;
    if (ec == beast::error::timeout) return {Kind::timedOut, 0, "the request timed out"};
    if (connecting) return {Kind::cannotConnect, 0, ec.message()};
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message)
        return {Kind::badServerResponse, 0, ec.message()};
    return {Kind::connectionLost, 0, ec.message()};
}

// Errors that a kept-alive connection shows when the server closed it
// between two requests; such a request is sent once more on a new one.
bool isStaleConnection(const boost::system::error_code& ec)
{
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe;
}

} // namespace

// State kept between fetches. `context` is declared before `stream`, which is built on it and has
// to be destroyed first.
struct LoopbackRangeClient::Impl {
    InspectionURL url;
    LoopbackSession::Configuration configuration;
    asio::io_context context;
    beast::tcp_stream stream{context};
    beast::flat_buffer buffer;
    bool connected = false;
    // Numbers requests so a late cancellation never hits a later request.
    // Touched only by the thread that runs `context`.
    std::uint64_t requestNumber = 0;
    // The current request's stop token. A cancellation posted to `context`
    // only reaches operations already started, so every operation is
    // started only after a look at the token (see startable()).
    std::stop_token stop;

    // False (with `ec` set to operation_aborted) when the request was
    // stopped; checked right before each operation is started.
    bool startable(boost::system::error_code& ec) const
    {
        // A stop that comes after this look is posted to `context` and runs only inside the next
        // run(), when the stream operation has been started and can be cancelled.
        if (!stop.stop_requested()) return true;
        ec = asio::error::operation_aborted;
        return false;
    }

    // Runs the context until the started operation completes.
    void runToCompletion()
    {
        // run() leaves the context stopped once it is out of work, and a stopped context runs
        // nothing until restart().
        context.restart();
        context.run();
    }

    // Resolves the host, then tries its addresses, and sets `connected` only on success. The stop
    // token is looked at again after the lookup, since cancel() acts on the stream and not on the
    // resolver.
    boost::system::error_code connect()
    {
        boost::system::error_code ec;
        if (!startable(ec)) return ec;
        tcp::resolver resolver(context);
        tcp::resolver::results_type endpoints;
        bool resolved = false;
        resolver.async_resolve(url.host, std::to_string(url.port),
                               [&](const boost::system::error_code& e, tcp::resolver::results_type results) {
                                   ec = e;
                                   endpoints = std::move(results);
                                   resolved = true;
                               });
        runToCompletion();
        if (!resolved) return asio::error::operation_aborted;
        if (ec || !startable(ec)) return ec;
        stream.expires_after(configuration.connectTimeout);
        stream.async_connect(endpoints, [&](const boost::system::error_code& e, const tcp::endpoint&) { ec = e; });
        runToCompletion();
        if (!ec) {
            stream.socket().set_option(tcp::no_delay(true), ec);
            ec = {};
            connected = true;
            // Bytes left from an earlier connection must not be parsed as part of a new answer.
            buffer.clear();
        }
        return ec;
    }

    void disconnect()
    {
        if (!connected) return;
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
        connected = false;
        buffer.clear();
    }

    // Sends the request and reads the response header. `sawBytes` tells
    // whether any byte of the answer arrived.
    boost::system::error_code sendAndReadHeader(const http::request<http::empty_body>& request,
                                                http::response_parser<http::vector_body<std::uint8_t>>& parser,
                                                bool& sawBytes)
    {
        boost::system::error_code ec;
        if (!startable(ec)) return ec;
        stream.expires_after(configuration.requestTimeout);
        http::async_write(stream, request, [&](const boost::system::error_code& e, std::size_t) { ec = e; });
        runToCompletion();
        if (ec) return ec;
        // Can end with part of the body already in `buffer`; the body loop in fetch() goes on from
        // there.
        while (!parser.is_header_done()) {
            if (!startable(ec)) return ec;
            stream.expires_after(configuration.requestTimeout);
            std::size_t read = 0;
            http::async_read_some(stream, buffer, parser, [&](const boost::system::error_code& e, std::size_t n) {
                ec = e;
                read = n;
            });
            runToCompletion();
            // Counts bytes still in `buffer` as well as those the parser took; once any have
            // arrived, fetch() does not send the request again.
            if (read > 0 || buffer.size() > 0) sawBytes = true;
            if (ec) return ec;
        }
        return ec;
    }
};

LoopbackRangeClient::LoopbackRangeClient(InspectionURL url, const LoopbackSession& session)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->url = std::move(url);
    m_impl->configuration = session.configuration();
}

LoopbackRangeClient::~LoopbackRangeClient()
{
    close();
}

void LoopbackRangeClient::close()
{
    m_impl->disconnect();
}

// Sends one range request and collects the whole body in memory. After sending, the connection is
// left open only when an answer was read to its end and allows keep-alive; the other exits
// disconnect, so a later request cannot read the rest of an old answer.
Outcome<LoopbackRangeClient::Response> LoopbackRangeClient::fetch(std::int64_t offset, std::int64_t length,
                                                                   std::stop_token stop)
{
    Impl& impl = *m_impl;
    if (stop.stop_requested()) return InspectionError::cancellation();
    if (offset < 0) return InspectionError{InspectionError::Kind::badURL, 0, "negative range offset"};
    // A length of 0 still asks for one byte, as a byte range cannot be empty. Offset 0 and length
    // 12 give "bytes=0-11".
    const std::int64_t count = std::max<std::int64_t>(length, 1);
    // Compared by subtraction, so that offset + count - 1 below cannot overflow.
    if (count - 1 > std::numeric_limits<std::int64_t>::max() - offset)
        return InspectionError{InspectionError::Kind::badURL, 0, "range beyond 64-bit offsets"};

    const std::uint64_t number = ++impl.requestNumber;
    impl.stop = stop;
    // The callback may run on another thread, so it only posts; cancel() then runs on the thread
    // inside run(). A post left behind by this fetch runs during a later one, where the number no
    // longer matches.
    std::stop_callback onStop(stop, [&impl, number] {
        asio::post(impl.context, [&impl, number] {
            if (impl.requestNumber == number) impl.stream.cancel();
        });
    });
    // A cancelled operation shows up as an ordinary error code, so the token is asked first what
    // to report.
    auto failure = [&](const boost::system::error_code& ec, bool connecting) -> InspectionError {
        impl.disconnect();
        if (stop.stop_requested()) return InspectionError::cancellation();
        return transportError(ec, connecting);
    };

    http::request<http::empty_body> request{http::verb::get, impl.url.target, 11};
    // Parsing removed the brackets of an IPv6 host; "::1" with port 8080 goes out as "[::1]:8080".
    const bool bracket = impl.url.host.find(':') != std::string::npos;
    request.set(http::field::host, (bracket ? "[" + impl.url.host + "]" : impl.url.host) + ":" +
                                       std::to_string(impl.url.port));
    request.set(http::field::range, "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + count - 1));

    std::optional<http::response_parser<http::vector_body<std::uint8_t>>> parser;
    // At most two rounds: the second runs on a new connection, for which `reused` is false.
    for (int attempt = 0;; ++attempt) {
        const bool reused = impl.connected;
        if (!impl.connected) {
            if (auto ec = impl.connect()) return failure(ec, true);
        }
        if (stop.stop_requested()) return failure(asio::error::operation_aborted, false);
        parser.emplace();
        parser->header_limit(kHeaderLimit);
        // A body longer than asked ends in a parser error, which transportError() maps to
        // badServerResponse.
        parser->body_limit(static_cast<std::uint64_t>(count));
        bool sawBytes = false;
        auto ec = impl.sendAndReadHeader(request, *parser, sawBytes);
        if (!ec) break;
        if (reused && attempt == 0 && !sawBytes && isStaleConnection(ec) && !stop.stop_requested()) {
            impl.disconnect();
            continue;
        }
        return failure(ec, false);
    }

    // The body of a refused answer may still be unread, so the connection cannot carry another
    // request.
    if (parser->get().result_int() != 206) {
        impl.disconnect();
        if (stop.stop_requested()) return InspectionError::cancellation();
        return InspectionError{InspectionError::Kind::badServerResponse, 0,
                               "status " + std::to_string(parser->get().result_int())};
    }
    while (!parser->is_done()) {
        boost::system::error_code ec;
        if (!impl.startable(ec)) return failure(ec, false);
        impl.stream.expires_after(impl.configuration.requestTimeout);
        http::async_read_some(impl.stream, impl.buffer, *parser,
                              [&](const boost::system::error_code& e, std::size_t) { ec = e; });
        impl.runToCompletion();
        if (ec) return failure(ec, false);
    }
    // A stop that came after the last read still wins over the complete answer.
    if (stop.stop_requested()) {
        impl.disconnect();
        return InspectionError::cancellation();
    }
    auto message = parser->release();
    if (!message.keep_alive()) impl.disconnect();
    Response response;
    response.body = std::move(message.body());
    if (auto field = message.find(http::field::content_range); field != message.end())
        response.contentRange = std::string(field->value());
    return response;
}

// Takes "4096" from "bytes 0-11/4096"; trailing slashes are skipped, and a text without a slash is
// parsed whole.
std::optional<std::int64_t> completeLength(const std::optional<std::string>& contentRange)
{
    if (!contentRange) return std::nullopt;
    const std::string& value = *contentRange;
    std::size_t end = value.size();
    while (end > 0 && value[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    // The last non-empty piece between slashes.
    const std::size_t slash = value.rfind('/', end - 1);
    const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    const std::string piece = value.substr(from, end - from);
    // A decimal integer with an optional sign, as a signed 64-bit value.
    std::size_t i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
    if (i == piece.size()) return std::nullopt;
    std::int64_t total = 0;
    for (; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // For "4096" the total goes 4, 40, 409, 4096. A negative number is built downwards, so the
        // lowest 64-bit value fits; a number out of range gives none.
        if (__builtin_mul_overflow(total, std::int64_t(10), &total) ||
            __builtin_add_overflow(total, negative ? -digit : digit, &total))
            return std::nullopt;
    }
    return total;
}
