/*
 * Builds preference values and reads them back by type. Each reader looks at the alternative held
 * in m_value and answers absent on a mismatch, with no parsing between text and numbers. Dates are
 * normalised on construction, so later readers and the codec see UTC.
 */
#include "Core/Platform/PreferenceValue.h"

#include <QTimeZone>

namespace {

// toUTC keeps the instant and changes only its expression: 12:00 at +02:00 becomes 10:00 UTC. The
// time is then rebuilt from its fields down to milliseconds.
QDateTime normalised(const QDateTime& value)
{
    QDateTime utc = value.toUTC();
    const QTime time = utc.time();
    utc.setTime(QTime(time.hour(), time.minute(), time.second(), time.msec()));
    return utc;
}

} // namespace

PreferenceValue::PreferenceValue(const QDateTime& value) : m_value(Date{normalised(value)}) { }

PreferenceValue::PreferenceValue(const QStringList& strings)
{
    Array array;
    array.reserve(std::size_t(strings.size()));
    for (const QString& string : strings)
        array.emplace_back(string);
    m_value = std::move(array);
}

std::optional<bool> PreferenceValue::toBool() const
{
    if (const bool* value = std::get_if<bool>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<std::int64_t> PreferenceValue::toInt64() const
{
    if (const std::int64_t* value = std::get_if<std::int64_t>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<double> PreferenceValue::toDouble() const
{
    if (const double* value = std::get_if<double>(&m_value))
        return *value;
    // The one widening: a stored 3 reads as 3.0, though integers beyond 2^53 may be rounded.
    // toInt64 does not do the reverse, so a stored 3.0 is absent there.
    if (const std::int64_t* value = std::get_if<std::int64_t>(&m_value))
        return double(*value);
    return std::nullopt;
}

std::optional<QString> PreferenceValue::toString() const
{
    if (const QString* value = std::get_if<QString>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<QDateTime> PreferenceValue::toDate() const
{
    if (const Date* value = std::get_if<Date>(&m_value))
        return value->value;
    return std::nullopt;
}

std::optional<QByteArray> PreferenceValue::toData() const
{
    if (const QByteArray* value = std::get_if<QByteArray>(&m_value))
        return *value;
    return std::nullopt;
}

std::optional<QStringList> PreferenceValue::toStringList() const
{
    const Array* array = toArray();
    if (!array)
        return std::nullopt;
    QStringList strings;
    strings.reserve(qsizetype(array->size()));
    for (const PreferenceValue& element : *array) {
        std::optional<QString> string = element.toString();
        // One element of another kind makes the whole list absent, not shorter. An empty array
        // still gives an empty list, distinct from absent.
        if (!string)
            return std::nullopt;
        strings.append(*string);
    }
    return strings;
}
