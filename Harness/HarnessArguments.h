#pragma once

// How the harnesses read their command-line options: the first argument
// equal to the option word is the option and the next argument its value,
// whatever it holds; no "--option=value" form. Pure; any thread.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace HarnessArguments {

// The argument after the first one equal to `option`; nothing when the
// option is missing or its first occurrence is the last argument.
std::optional<QString> value(const QString& option, const QStringList& arguments);

// Plain decimal notation only: optional sign, digits with an optional
// fraction, optional exponent. No hexadecimal, "inf", "nan", spaces or empty
// text; a value beyond the type's finite range is refused too.
std::optional<double> decimalDouble(const QString& text);
std::optional<float> decimalFloat(const QString& text);

// Optional "+" or "-" and decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(const QString& text);

// Truncates toward zero, saturating at the 32-bit limits (NaN gives 0).
std::int32_t saturatingInt32(double value);
std::int64_t saturatingInt64(double value);

} // namespace HarnessArguments
