#pragma once

// The container inspections as asynchronous tasks for the GUI thread. The
// inspections themselves block (file reads, loopback HTTP requests), so each
// call runs one on a lane of its own and resumes the caller on its thread.

#include <exception>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "Core/Async/Cancellation.h"
#include "Playback/Containers/AVIIndexCheck.h"
#include "Playback/Containers/InspectionError.h"
#include "Playback/Containers/LoopbackSession.h"
#include "Playback/Containers/PlayableTimeIndex.h"

// Thrown by the tasks below when the file, the transport or the server
// failed (cancellation is Async::CancellationError instead).
class InspectionFailure : public std::exception {
public:
    explicit InspectionFailure(InspectionError error) : m_error(std::move(error)) {}
    const InspectionError& error() const noexcept { return m_error; }
    const char* what() const noexcept override { return m_error.message.c_str(); }

private:
    InspectionError m_error;
};

namespace ContainerInspection {

// AVIIndexCheck::inspect on its own one-thread lane "avi-inspection"
// (user-initiated), stopped when the check ends. Cancelling `cancellation`
// ends the task at once with Async::CancellationError and stops the running
// check at its next read (a pending HTTP request is aborted).
// REQUIRES: awaited on a thread with an event loop.
QCoro::Task<AVIIndexState> inspectAVIIndex(std::string url, LoopbackSession session, Async::Cancellation cancellation);

// ContainerIndexReader::read the same way, on a lane "container-index".
QCoro::Task<std::optional<PlayableTimeIndex>> readIndex(std::string url, LoopbackSession session,
                                                        Async::Cancellation cancellation);

} // namespace ContainerInspection
