/*
 * Finds an option's value in the argument list and turns text into numbers strictly: a pattern
 * first fixes the accepted notation, then Qt converts, and text that fails either step gives
 * nothing. The saturating conversions instead give a result for every double.
 */
#include "Harness/HarnessArguments.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace HarnessArguments {

std::optional<QString> value(const QString& option, const QStringList& arguments)
{
    const qsizetype index = arguments.indexOf(option);
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(index + 1);
}

std::optional<double> decimalDouble(const QString& text)
{
    // \A and \z tie the pattern to the whole text, so "5 " or a trailing newline is refused, while
    // "5.", ".5" and "1e3" pass.
    static const QRegularExpression decimal(
        QStringLiteral(R"(\A[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?\z)"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok); // C locale, whole text
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<float> decimalFloat(const QString& text)
{
    const auto value = decimalDouble(text);
    if (!value)
        return std::nullopt;
    // Checked while still a double, because casting a value beyond float's range is undefined:
    // "1e39" passes decimalDouble and is refused here.
    if (std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::nullopt;
    return static_cast<float>(*value);
}

std::optional<std::int64_t> decimalInteger(const QString& text)
{
    static const QRegularExpression integer(QStringLiteral(R"(\A[+-]?[0-9]+\z)"));
    if (!integer.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // Digits alone can still overflow: "9223372036854775808" matches the pattern but fails here.
    if (!ok)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::int32_t saturatingInt32(double value)
{
    if (std::isnan(value))
        return 0;
    // Both limits are handled before the cast, since converting an out-of-range double to an
    // integer is undefined; -2.9 passes them and becomes -2.
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(value));
}

std::int64_t saturatingInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exact in a double; every double below it converts.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

} // namespace HarnessArguments
