#pragma once

// The gate run's configuration: what "--gate-" options ask for, read once at
// launch. Values only; pure; any thread.

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct GateSeekPlan {
    double trigger = 0;  // fraction where the backward seek starts and the forward seek returns
    double target = 0;   // fraction the backward seek goes to
    double hold = 0;     // seconds played at the target before the forward seek
    friend bool operator==(const GateSeekPlan&, const GateSeekPlan&) = default;
};

struct GatePausePlan {
    double fraction = 0;
    double seconds = 0;
    friend bool operator==(const GatePausePlan&, const GatePausePlan&) = default;
};

struct GatePinPlan {
    double fraction = 0;
    std::int64_t pieces = 0;
    double seconds = 0;
    friend bool operator==(const GatePinPlan&, const GatePinPlan&) = default;
};

struct GateJumpPlan {
    double fraction = 0;
    double hold = 0;
    bool mustBeEvicted = false;
    friend bool operator==(const GateJumpPlan&, const GateJumpPlan&) = default;
};

struct GateSlowConsumerPlan {
    double kibPerSecond = 0;
    double startFraction = 0;  // of the file's length
    friend bool operator==(const GateSlowConsumerPlan&, const GateSlowConsumerPlan&) = default;
};

struct GateConfiguration {
    std::string torrent;
    std::string data;  // the fixture: a local copy of the torrent's file
    std::string work;
    std::int64_t seedPort = 46980;
    std::int64_t budget = 536870912;
    std::optional<std::string> report;
    std::vector<GateSeekPlan> seeks;
    bool follower = false;
    std::optional<std::string> sha256;
    std::optional<double> stopAt;
    bool httpVerify = true;
    std::vector<GatePausePlan> pauses;
    std::vector<GatePinPlan> pins;
    std::optional<GateSlowConsumerPlan> slowConsumer;
    std::int64_t minSeeks = 0;
    std::vector<GateJumpPlan> jumps;
    std::optional<std::int64_t> durationMs;
    std::optional<std::string> vlcLog;
    bool indexCheck = true;
    bool expectDamagedIndex = false;

    friend bool operator==(const GateConfiguration&, const GateConfiguration&) = default;

    // Nothing unless "--gate-torrent", "--gate-data" and "--gate-work" all
    // have values; unusable values fall back to their defaults and unusable
    // plan items are dropped. Numbers are plain decimal only (no hexadecimal,
    // "inf", "nan" or spaces); a pin's piece count is its number truncated
    // toward zero, and an item whose count does not fit 64 bits is dropped.
    static std::optional<GateConfiguration> fromArguments(const QStringList& arguments);
};
