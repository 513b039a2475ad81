#pragma once

// The one error that means "the awaiting caller was cancelled". Every
// cancellable awaitable of Core/Async reports cancellation by throwing it, and
// KestrinError::bridge maps it to KestrinError::cancelled.
//
// Plain C++ (no Qt): Core/KestrinError recognises it without pulling in Qt.

#include <exception>

namespace Async {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled"; }
};

} // namespace Async
