#pragma once

// One stored preference: a typed value tree as user defaults hold it.
// Booleans and numbers are distinct kinds; a 64-bit integer and a double are
// distinct kinds too (an integer reads as a double, never the reverse).
// A plain value type; any thread.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

class PreferenceValue {
public:
    using Array = std::vector<PreferenceValue>;
    using Dictionary = std::map<QString, PreferenceValue>;

    enum class Kind { boolean, integer, real, string, date, data, array, dictionary };

    PreferenceValue(bool value) : m_value(value) { }
    // Any integer type but bool; an unsigned value above INT64_MAX wraps.
    template <typename Integer>
        requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
    PreferenceValue(Integer value) : m_value(std::int64_t(value))
    {
    }
    PreferenceValue(double value) : m_value(value) { }
    PreferenceValue(QString value) : m_value(std::move(value)) { }
    PreferenceValue(const char* utf8) : m_value(QString::fromUtf8(utf8)) { }
    // A date is kept in UTC with millisecond precision.
    PreferenceValue(const QDateTime& value);
    PreferenceValue(QByteArray value) : m_value(std::move(value)) { }
    PreferenceValue(Array value) : m_value(std::move(value)) { }
    PreferenceValue(Dictionary value) : m_value(std::move(value)) { }
    PreferenceValue(const QStringList& strings);

    Kind kind() const { return Kind(m_value.index()); }

    // Each accessor answers only for its own kind; toDouble also takes an integer.
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInt64() const;
    std::optional<double> toDouble() const;
    std::optional<QString> toString() const;
    std::optional<QDateTime> toDate() const;
    std::optional<QByteArray> toData() const;
    const Array* toArray() const { return std::get_if<Array>(&m_value); }
    const Dictionary* toDictionary() const { return std::get_if<Dictionary>(&m_value); }
    // An array whose every element is a string.
    std::optional<QStringList> toStringList() const;

    friend bool operator==(const PreferenceValue& a, const PreferenceValue& b) { return a.m_value == b.m_value; }

private:
    struct Date {
        QDateTime value;
        friend bool operator==(const Date& a, const Date& b) { return a.value == b.value; }
    };
    // The order of the alternatives is the order of Kind.
    std::variant<bool, std::int64_t, double, QString, Date, QByteArray, Array, Dictionary> m_value;
};
