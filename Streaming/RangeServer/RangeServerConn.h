#pragma once

// Internal to the range server: one admitted connection.

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Streaming/RangeServer/RangeServer.h"

// Everything here is touched only on the server queue. Completions hold the
// Conn strongly (it owns the socket and the buffers they use) and the server
// weakly, and check `closed` and `current` before acting.
struct RangeServer::Conn {
    Conn(std::int64_t id, boost::asio::ip::tcp::socket socket, std::shared_ptr<ConnectionRecord> record)
        : id(id),
          nw(std::move(socket)),
          record(std::move(record)),
          headerTimer(nw.get_executor()),
          sendTimer(nw.get_executor()) {}

    const std::int64_t id;
    boost::asio::ip::tcp::socket nw;
    const std::shared_ptr<ConnectionRecord> record;
    // Received bytes not yet consumed as request heads; at most
    // maxHeaderBytes plus one receive.
    std::string buffer;
    RecordPtr current;
    std::shared_ptr<RangeReadCancellable> pendingRead;
    std::shared_ptr<RangeByteReader> reader;
    std::chrono::steady_clock::time_point lastActivity;
    bool closed = false;
    bool closeAfterResponse = false;
    std::int64_t inFlight = 0;
    std::uint64_t headerTimerGeneration = 0;
    bool headerTimerArmed = false;
    std::chrono::steady_clock::time_point headStartedAt;  // when the header timer was armed
    bool sending = false;  // a response head or body chunk is being sent
    bool sendTimerArmed = false;
    std::chrono::steady_clock::time_point lastSendProgress;

    boost::asio::steady_timer headerTimer;
    boost::asio::steady_timer sendTimer;
    std::array<char, 16384> receiveBuffer{};
};

// Largest part of a send handed to one system call: a whole body chunk, where
// Asio's default would cut it into 64 KiB writes.
inline constexpr std::size_t kMaxWriteSome = 1 << 20;

// Completion condition of async_write for a connection's sends: every byte
// the socket accepts is progress for the send-progress clock.
class RangeServer::SendProgress {
public:
    explicit SendProgress(Conn* conn) : m_conn(conn) {}
    std::size_t operator()(const boost::system::error_code& error, std::size_t transferred) {
        if (error) return 0;
        if (transferred > m_seen) {
            m_seen = transferred;
            m_conn->lastSendProgress = std::chrono::steady_clock::now();
        }
        return kMaxWriteSome;
    }

private:
    Conn* m_conn;  // the pending write holds the Conn
    std::size_t m_seen = 0;
};
