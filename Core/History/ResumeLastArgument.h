#pragma once

// The history key that a relaunch hands to the next process in the option
// "--resume-last": the JSON object {"file": FileIdentity, "torrent":
// TorrentIdentity} (members sorted, no white space), Base64-encoded
// (standard alphabet, padding, no line breaks). Pure functions; any thread.

#include "Core/History/HistoryIdentity.h"

#include <QString>

#include <optional>

namespace ResumeLastArgument {

constexpr const char* option = "--resume-last";

// The Base64 value of the option for `key`.
QString value(const HistoryKey& key);
// "--resume-last=" + value(key).
QString argument(const HistoryKey& key);

// The key in an option value; none when the value is not strict Base64 (any
// character outside the alphabet, white space included, or bad padding), or
// its bytes are not the payload with two valid identities.
std::optional<HistoryKey> read(const QString& value);

} // namespace ResumeLastArgument
