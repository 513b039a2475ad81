/*
 * Answers HTTP requests with canned responses looked up by request target, using blocking socket
 * calls on one background thread. A test fills the map through set(), points its client at url()
 * and can then read requests() to see which targets were asked for, in order. The map and that log
 * are shared with the server thread under one mutex.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests (Boost.Beast): serves
// fixed responses by path, one request per connection, on its own thread
// until destroyed. Responses may be changed while it runs.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::test {

class HttpTestServer {
public:
    struct Response {
        unsigned status = 200;
        std::string body;
        std::string location; // for redirects
    };

    // Port 0 lets the system pick a free port. The acceptor is already listening before the thread
    // starts, so url() is valid at once and an early client waits in the backlog.
    HttpTestServer() : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0})
    {
        m_thread = std::thread([this] { run(); });
    }

    ~HttpTestServer()
    {
        // Set before the poke connects: the loop must see the flag when accept returns, or it
        // would wait for a request on that connection.
        m_stopping = true;
        boost::system::error_code ignored;
        // Wakes the blocking accept.
        boost::asio::ip::tcp::socket poke(m_io);
        poke.connect(m_acceptor.local_endpoint(), ignored);
        m_thread.join();
    }

    unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }

    void set(const std::string& path, Response response)
    {
        std::lock_guard lock(m_mutex);
        m_responses[path] = std::move(response);
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void run()
    {
        namespace http = boost::beast::http;
        while (!m_stopping) {
            boost::asio::ip::tcp::socket socket(m_io);
            boost::system::error_code error;
            m_acceptor.accept(socket, error);
            if (error || m_stopping)
                continue;
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(socket, buffer, request, error);
            if (error)
                continue;
            // The target keeps its query string, so "/a?x=1" does not match a response set for
            // "/a" and gets the 404 below.
            const std::string target(request.target());
            Response response{404, "not found", {}};
            {
                // The response is copied under the lock and sent after it is released, so set()
                // never waits for the network.
                std::lock_guard lock(m_mutex);
                m_requests.push_back(target);
                if (auto found = m_responses.find(target); found != m_responses.end())
                    response = found->second;
            }
            http::response<http::string_body> reply{static_cast<http::status>(response.status), 11};
            reply.set(http::field::content_type, "application/octet-stream");
            if (!response.location.empty())
                reply.set(http::field::location, response.location);
            reply.keep_alive(false);
            reply.body() = response.body;
            // Derives Content-Length from the body, so it must follow the body assignment.
            reply.prepare_payload();
            http::write(socket, reply, error);
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
        }
    }

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::map<std::string, Response> m_responses;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

} // namespace kestrin::test
