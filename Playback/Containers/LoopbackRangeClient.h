#pragma once

#include <cstdint>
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

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The total length named by a "Content-Range" value: the last non-empty
// piece after splitting at "/", parsed as a decimal signed 64-bit integer;
// none when absent or not a number ("bytes 0-11/*").
std::optional<std::int64_t> completeLength(const std::optional<std::string>& contentRange);
