#pragma once

// PlaybackMachine holds what the user wants (play or pause, where to seek),
// what the player last reported and the one failure of a playback, and
// derives from them, at a given time, the SessionState shown to the user.
// User operations and player events go in; PlaybackCommands come out.
//
// A plain value with no clock, timer, thread or I/O: the player adapter owns
// one per load on the GUI thread, hands in the system uptime in seconds as
// `now`, performs the commands it returns and settles it every 0.1 s.
//
// A seek is confirmed only by a later time report. Each seek carries a
// Generation and the positions the player may still report from before it
// (stale anchors), so old reports cannot make a finished seek look undone.
//
// Every operation that returns commands first checks the terminal
// conditions: stopping or a failure gives an empty list and changes nothing.

#include "Core/Session/Generation.h"
#include "Core/Session/PlaybackCommand.h"
#include "Core/Session/PlaybackFailure.h"
#include "Core/Session/RebufferDetector.h"
#include "Core/Session/SessionState.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct PlaybackMachine {
    // What the player last said.
    enum class Engine : std::uint8_t { idle, opening, buffering, playing, paused, ended, failed };

    // A seek not yet confirmed by a time report.
    struct PendingSeek {
        std::int64_t target = 0;
        Generation generation;
        std::vector<std::int64_t> staleAnchors; // positions old reports may still show
        bool sent = false;                      // the seek command has been handed out
        friend bool operator==(const PendingSeek&, const PendingSeek&) = default;
    };

    using Commands = std::vector<PlaybackCommand>;

    explicit PlaybackMachine(double now);

    bool wantsPlay = true;
    std::int64_t position = 0;  // ms: last accepted time, or the pending seek's target
    std::int64_t duration = 0;  // ms; 0 while unknown
    Generation generation;      // number of the newest seek
    std::optional<PlaybackFailure> failure; // set by the owner, see recordFailure
    bool isStopping = false;    // set by the owner, see beginStopping
    bool hasStarted = false;    // seekable and reported paused, or time while seekable
    bool hasRenderedFirstFrame = false; // never cleared
    std::int64_t staleTimeReports = 0;  // reports refused while a seek was pending
    std::int64_t supersededSeeks = 0;   // seeks replaced before they were sent
    Engine engine = Engine::idle;
    bool engineCanSeek = false;  // the player reported playing or paused
    bool endedWithInput = false; // end recognised from a pause near the end; media still loaded
    std::optional<PendingSeek> pendingSeek;
    std::optional<std::int64_t> lastEngineTime; // last accepted time report
    double lastProgressAt;       // when playback last made progress, or was (re)started
    double stateEnteredAt;       // when lastState was entered
    SessionState lastState = SessionState::preparing; // the state at the last settle
    RebufferDetector rebuffer;

    // Pure reads.
    SessionState state(double now) const;
    bool showsBuffering(double now) const;

    // Updates the rebuffer detector and lastState.
    void settle(double now);

    Commands play(double now);
    Commands pause(double now);
    Commands togglePlayPause(double now);
    // Throws KestrinError::generationExhausted, changing nothing, when the
    // generation is at its largest value and the machine is not terminal.
    Commands seek(std::int64_t milliseconds, double now);
    Commands handle(const PlaybackEngineEvent& event, double now);

    // The owner's two terminal settings: each sets its field (a failure
    // replaces any earlier one; which failure wins is the owner's rule),
    // drops the pending seek and settles.
    void recordFailure(const PlaybackFailure& newFailure, double now);
    void beginStopping(double now);

private:
    bool isTerminal() const noexcept { return isStopping || failure.has_value(); }
    void acceptTime(std::int64_t milliseconds, double now);
    void endDetection();
    void reopen();
};

// The case name ("idle", ..., "failed").
std::string_view to_string(PlaybackMachine::Engine engine) noexcept;
