#pragma once

#include <string>
#include <utility>
#include <variant>

// Why a container inspection could not finish. Bad file data is never an
// error (it is a verdict or "no index"); these stand only for the transport,
// the file system and cancellation.
struct InspectionError {
    enum class Kind {
        cancelled,          // the caller's stop token fired
        badServerResponse,  // an HTTP answer other than 206 (or one that broke its own framing)
        timedOut,           // no progress within the request's time-out
        cannotConnect,      // the connection to the server could not be made
        connectionLost,     // the connection closed or failed mid-request
        badURL,             // the URL cannot be used for range requests
        file,               // opening, seeking or reading a local file failed
    };

    Kind kind = Kind::cancelled;
    // errno for `file`, else 0.
    int errorNumber = 0;
    // Human-readable detail for logs; never parsed.
    std::string message;

    static InspectionError cancellation() { return {Kind::cancelled, 0, "cancelled"}; }
    bool isCancellation() const { return kind == Kind::cancelled; }
};

// A value or an InspectionError.
template <class T>
class Outcome {
public:
    Outcome(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Outcome(InspectionError error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // REQUIRES: ok().
    T& value() { return std::get<0>(m_state); }
    const T& value() const { return std::get<0>(m_state); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }

    // REQUIRES: !ok().
    const InspectionError& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, InspectionError> m_state;
};
