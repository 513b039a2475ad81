#pragma once

// How a gate run is judged: the named checks over the engine's counters,
// the run's report entries and records and its configuration, and the
// verdict line. Pure; any thread.

#include "Harness/GateConfiguration.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace GateChecks {

// The engine's statistics text as a JSON object; an empty object when the
// text does not parse or is not an object.
nlohmann::json parseStats(const std::string& text);

// The counter under `key`: numbers truncated toward zero (saturating at the
// 64-bit limits), booleans 0 or 1, anything else (or no such key) 0.
std::int64_t num(const nlohmann::json& stats, std::string_view key);

struct Inputs {
    const GateConfiguration& configuration;
    const nlohmann::json& statsA;      // leader
    const nlohmann::json& statsB;      // follower (empty object without one)
    const nlohmann::json& requestLog;  // range server's log (empty object without one)
    const nlohmann::json& report;      // entries written during the run
    const nlohmann::json& seekReports;
    const nlohmann::json& jumpReports;
    const nlohmann::json& pauseReports;
    const nlohmann::json& pinReports;
    const nlohmann::json& pinRecoveries;
    const std::map<std::string, std::int64_t>& slowConsumer;
};

// Check name → passed, for every check that applies to the configuration.
nlohmann::json evaluate(const Inputs& inputs);

// "check failed: <name>" for every false check, in name order.
std::vector<std::string> checkFailures(const nlohmann::json& checks);

// "PASS" without failures; otherwise "FAIL: " and the failures as a
// bracketed list of double-quoted texts (quote, backslash and control
// characters escaped), separated by ", ".
std::string verdictLine(const std::vector<std::string>& failures);

} // namespace GateChecks
