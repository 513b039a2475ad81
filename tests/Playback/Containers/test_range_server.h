/*
 * Runs the whole server on one background thread, started by the constructor and joined by the
 * destructor. serve() accepts a connection, logs the requests it reads and lets answer() build the
 * reply for the chosen behaviour. The content and the behaviour are fixed before the thread starts
 * and are read without a lock. The log, the connection count and the stop flag are shared with the
 * test's thread under m_mutex, and m_changed announces new requests and the stop.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for the range client's tests: it
// serves a byte buffer with 206 answers and can be told to misbehave.
// One connection at a time, one request at a time; it records what it saw.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Playback/Containers/ByteFieldReaders.h"

namespace fixtures {

class TestRangeServer {
public:
    enum class Behaviour {
        normal,            // 206 with "Content-Range: bytes a-b/total", keep-alive
        wholeFile,         // 200 with the whole body
        noContentRange,    // 206 without Content-Range
        unknownTotal,      // 206 with "bytes a-b/*"
        closeEachTime,     // 206 with "Connection: close"
        dropIdle,          // 206 keep-alive, then closes the connection silently
        longerBody,        // 206 with one byte more than asked
        hang,              // reads the request and never answers (until stopped)
    };

    // The range is the header's text, empty when the request had none. The connection is a number
    // counted from 0 in order of acceptance, so equal numbers show that a client reused its
    // connection.
    struct Seen {
        std::string range;
        int connection;
    };

    explicit TestRangeServer(Bytes content, Behaviour behaviour = Behaviour::normal)
        : m_content(std::move(content)), m_behaviour(behaviour)
    {
        namespace asio = boost::asio;
        m_acceptor.open(asio::ip::tcp::v4());
        m_acceptor.set_option(asio::socket_base::reuse_address(true));
        // Port 0 lets the system pick a free port, so servers can run side by side; the real
        // number can be read only after the bind.
        m_acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        m_acceptor.listen();
        m_port = m_acceptor.local_endpoint().port();
        // Started last, when the acceptor is listening and the members declared after m_thread are
        // constructed, since serve() uses them at once.
        m_thread = std::thread([this] { serve(); });
    }

    ~TestRangeServer()
    {
        {
            // Set under the lock so that a hanging serve() cannot check the flag, miss the
            // notification and then sleep on.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        // Wake the blocking accept with a throw-away connection.
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket poke(m_context);
        poke.connect({boost::asio::ip::make_address("127.0.0.1"), m_port}, ignored);
        // Returns once serve() has left its loops. A client must have closed its kept-alive
        // connection by then, because the read of a next request waits without a limit.
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/token/media"; }
    std::uint16_t port() const { return m_port; }

    // Returns a copy, so the caller can walk it without the lock while the server thread goes on
    // adding.
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::vector<std::string> ranges() const
    {
        std::vector<std::string> out;
        // Locking is left to seen(); taking the mutex here as well would deadlock, as it is not
        // recursive.
        for (const Seen& s : seen()) out.push_back(s.range);
        return out;
    }
    int connections() const
    {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }
    // Waits (bounded) until `count` requests have arrived.
    bool waitForRequests(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        // Gives false when the limit passes first. Requests that came before the call count too,
        // since the condition is checked before waiting.
        return m_changed.wait_for(lock, limit, [&] { return m_seen.size() >= count; });
    }

private:
    void serve()
    {
        namespace http = boost::beast::http;
        for (int accepted = 0; accepted < 1000; ++accepted) {
            boost::asio::ip::tcp::socket socket(m_context);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            {
                std::lock_guard lock(m_mutex);
                // Checked before the error and the count, so the destructor's wake-up connection
                // does not appear in m_connections.
                if (m_stopping) return;
                if (ec) continue;
                ++m_connections;
            }
            const int connection = accepted;
            // Lives as long as the connection, not the request: a read may take in bytes of the
            // following request, which must still be there for the next round.
            boost::beast::flat_buffer buffer;
            for (int requests = 0; requests < 1000; ++requests) {
                http::request<http::empty_body> request;
                http::read(socket, buffer, request, ec);
                // Also the normal end of a kept-alive connection, when the client closes it.
                if (ec) break;
                {
                    std::lock_guard lock(m_mutex);
                    // Logged before the answer goes out, so a client that has its answer finds the
                    // request in seen().
                    m_seen.push_back({std::string(request[http::field::range]), connection});
                }
                m_changed.notify_all();
                if (m_behaviour == Behaviour::hang) {
                    std::unique_lock lock(m_mutex);
                    // The wait releases the mutex, so the test can still read the log. The
                    // destructor's notification ends it early; otherwise the connection closes
                    // after 30 seconds.
                    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_stopping; });
                    break;
                }
                if (!answer(socket, std::string(request[http::field::range]))) break;
                // Both end the connection after one answer. They differ in the header:
                // closeEachTime announces it, dropIdle has promised to keep the connection.
                if (m_behaviour == Behaviour::closeEachTime || m_behaviour == Behaviour::dropIdle) break;
            }
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
            socket.close(ec);
        }
    }

    // Answers one request; false when the connection should end.
    bool answer(boost::asio::ip::tcp::socket& socket, const std::string& range)
    {
        namespace http = boost::beast::http;
        const std::int64_t total = std::int64_t(m_content.size());
        std::int64_t first = 0, last = -1;
        // Both numbers are reset because a partial match such as "bytes=5-" has already written
        // the first. The pair 0 and -1 is an empty range, which ends in the 416 branch.
        if (std::sscanf(range.c_str(), "bytes=%ld-%ld", &first, &last) != 2) first = 0, last = -1;
        http::response<http::vector_body<std::uint8_t>> response;
        response.version(11);
        if (m_behaviour == Behaviour::wholeFile) {
            response.result(http::status::ok);
            response.body() = m_content;
        } else if (first >= total || last < first) {
            response.result(http::status::range_not_satisfiable);
            response.set(http::field::content_range, "bytes */" + std::to_string(total));
        } else {
            // An end past the content is cut back: with 10 bytes, 4-99 becomes 4-9 and yields 6
            // bytes. Both ends are inclusive, hence the + 1 below.
            last = std::min(last, total - 1);
            response.result(http::status::partial_content);
            response.body().assign(m_content.begin() + first, m_content.begin() + last + 1);
            // The Content-Range below still names the range without this byte, so the header and
            // the body disagree.
            if (m_behaviour == Behaviour::longerBody) response.body().push_back(0);
            if (m_behaviour != Behaviour::noContentRange)
                response.set(http::field::content_range,
                             "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                 (m_behaviour == Behaviour::unknownTotal ? std::string("*") : std::to_string(total)));
        }
        response.keep_alive(m_behaviour != Behaviour::closeEachTime);
        // Derives Content-Length from the body, so it must come after the body is complete.
        response.prepare_payload();
        boost::system::error_code ec;
        http::write(socket, response, ec);
        return !ec;
    }

    Bytes m_content;
    Behaviour m_behaviour;
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor{m_context};
    std::uint16_t m_port = 0;
    std::thread m_thread;
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
    int m_connections = 0;
    bool m_stopping = false;
};

} // namespace fixtures
