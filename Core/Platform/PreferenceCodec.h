#pragma once

// The JSON form of preference values in the preferences file.
//   Boolean, integer, double, string, array: the JSON kinds (a double is
//   written with a fraction or exponent, so it reads back as a double).
//   Date: {"$date": "<ISO 8601 UTC with milliseconds>"}.
//   Data: {"$data": "<base64>"}.
//   Dictionary: a JSON object whose keys that begin with "$" get one more
//   "$" in front, so no dictionary can be mistaken for a date or data.
// Internal to UserDefaults; pure; any thread.

#include "Core/Platform/PreferenceValue.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace PreferenceCodec {

// REQUIRES: isEncodable(value).
nlohmann::json encode(const PreferenceValue& value);

// False for a NaN or infinite double, an invalid date, or nesting deeper
// than decode accepts.
bool isEncodable(const PreferenceValue& value);

// Absent for anything that is not the form above: null, an unknown tag,
// a malformed date or base64 text, an unescaped "$" key, nesting deeper
// than a preferences file needs.
std::optional<PreferenceValue> decode(const nlohmann::json& json);

} // namespace PreferenceCodec
