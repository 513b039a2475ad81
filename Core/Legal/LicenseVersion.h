#pragma once

// Dotted agreement versions ("1", "1.10", "2.0.1"): parts split at every ".",
// each an optional sign and at least one ASCII digit fitting a signed 64-bit
// integer. Missing trailing parts count as zero.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace LicenseVersion {

// The parts' values, or nothing when any part is empty or not such an integer.
std::optional<std::vector<std::int64_t>> parse(const QString& text);

// Whether `a` is older than `b`; true when either does not parse.
bool isOlder(const QString& a, const QString& b);

} // namespace LicenseVersion
