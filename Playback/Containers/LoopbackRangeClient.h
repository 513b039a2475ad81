#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Playback/Containers/ByteFieldReaders.h"
#include "Playback/Containers/InspectionError.h"
#include "Playback/Containers/InspectionURL.h"
#include "Playback/Containers/LoopbackSession.h"

// A blocking HTTP/1.1 client for byte ranges of one URL: one
// "Range: bytes=a-b" GET at a time on one kept-alive connection, which
// close() (or destruction) ends. Only status 206 is accepted.
//
// Threads: one thread at a time calls fetch(); a stop token handed to
// fetch() may be triggered from any thread and ends the request with a
// cancellation error.
class LoopbackRangeClient {
public:
    struct Response {
        Bytes body;
        // The "Content-Range" header, when present.
        std::optional<std::string> contentRange;
    };

    // REQUIRES: url.scheme == http.
    LoopbackRangeClient(InspectionURL url, const LoopbackSession& session);
    ~LoopbackRangeClient();
    LoopbackRangeClient(const LoopbackRangeClient&) = delete;
    LoopbackRangeClient& operator=(const LoopbackRangeClient&) = delete;

    // Requests bytes [offset, offset + max(length, 1) - 1]. Fails with
    // badServerResponse for any status other than 206 and for a body longer
    // than asked, and with the transport's error otherwise; nothing is retried
    // except a request on a kept-alive connection the server had closed.
    Outcome<Response> fetch(std::int64_t offset, std::int64_t length, std::stop_token stop = {});

    // Closes the connection (a later fetch opens a new one).
    void close();

    // The streaming form (LoopbackRangeStream.cpp): one GET of `url` with the
    // "Range" header value `range`, on a connection of its own that ends with
    // the transfer. Any status is taken: `onStatus` sees it once the header
    // is in, then `onChunk` every piece of the body in order; either returning
    // false ends the transfer early without an error. A stop token triggered
    // from any thread ends it with a cancellation error. The callbacks run on
    // the calling thread, which blocks until the transfer ends.
    struct StreamOptions {
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(60)};
        // No byte sent or received for this long while waiting on the
        // socket (time spent in the callbacks does not count).
        std::chrono::milliseconds idleTimeout{std::chrono::seconds(300)};
        // The whole transfer, callbacks included.
        std::chrono::milliseconds totalTimeout{std::chrono::seconds(10800)};
    };
    struct StreamResult {
        int status = 0;              // 0: no response header arrived
        std::int64_t received = 0;   // body bytes handed to onChunk
        std::optional<InspectionError> error;
    };
    using StatusCallback = std::function<bool(int status)>;
    using ChunkCallback = std::function<bool(const std::uint8_t* data, std::size_t size)>;
    static StreamResult stream(const InspectionURL& url, const std::string& range, const StreamOptions& options,
                               const StatusCallback& onStatus, const ChunkCallback& onChunk,
                               std::stop_token stop = {});

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The total length named by a "Content-Range" value: the last non-empty
// piece after splitting at "/", parsed as a decimal signed 64-bit integer;
// none when absent or not a number ("bytes 0-11/*").
std::optional<std::int64_t> completeLength(const std::optional<std::string>& contentRange);
