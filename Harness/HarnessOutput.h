#pragma once

// What both harnesses share at their end: log lines on standard error, the
// JSON report and the end of the process.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace HarnessOutput {

// Writes prefix + message + "\n" to standard error with one write(2), so
// lines of several threads never interleave. Any thread.
void writeLine(std::string_view prefix, std::string_view message);

// The report as written: pretty-printed, keys sorted at every level,
// non-finite numbers as null.
std::string reportText(const nlohmann::json& report);

// Replaces the file at `path` with the report; false on any failure (which
// callers ignore: the verdict never depends on it).
bool writeReport(const std::string& path, const nlohmann::json& report);

// Ends the process with `status` without Qt's or the C++ runtime's shutdown
// (`_Exit`). Tests replace the ending to see the verdict instead; the
// replacement returns, so callers must not rely on it not returning.
void endProcess(int status);
using Ending = std::function<void(int status)>;
// Installs `ending` (empty: `_Exit` again). GUI thread, before a run.
void setEnding(Ending ending);

} // namespace HarnessOutput
