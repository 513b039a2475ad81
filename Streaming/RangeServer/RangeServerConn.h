#pragma once

// Internal to the range server: one admitted connection.

#include <array>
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
        : id(id), nw(std::move(socket)), record(std::move(record)), headerTimer(nw.get_executor()) {}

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

    boost::asio::steady_timer headerTimer;
    std::array<char, 16384> receiveBuffer{};
};
