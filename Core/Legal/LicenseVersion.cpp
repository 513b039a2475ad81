/*
 * Parses dotted versions into integers and compares those, so parts rank by value and not as text.
 */
#include "Core/Legal/LicenseVersion.h"

#include <QStringList>

#include <algorithm>
#include <charconv>

namespace LicenseVersion {

namespace {

std::optional<std::int64_t> parsePart(const QString& part) {
    QByteArray digits;
    digits.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char16_t c = part.at(i).unicode();
        const bool sign = i == 0 && (c == u'+' || c == u'-');
        // A sign counts only in first place, so "+-5" stops here. Non-ASCII digits are refused as
        // well, which makes the narrowing to char lossless.
        if (!sign && (c < u'0' || c > u'9')) return std::nullopt;
        digits.append(static_cast<char>(c));
    }
    // from_chars takes "-" but not "+"; the sign alone is no number.
    const char* first = digits.constData();
    const char* last = first + digits.size();
    if (first != last && *first == '+') ++first;
    if (first == last || (*first == '-' && first + 1 == last)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // A part too large for 64 bits is reported through error and gives no value.
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::vector<std::int64_t>> parse(const QString& text) {
    std::vector<std::int64_t> parts;
    // Empty parts are kept so that "1..2", "1." and an empty text fail instead of being shortened.
    for (const QString& part : text.split(QLatin1Char('.'), Qt::KeepEmptyParts)) {
        const std::optional<std::int64_t> value = parsePart(part);
        if (!value) return std::nullopt;
        parts.push_back(*value);
    }
    return parts;
}

bool isOlder(const QString& a, const QString& b) {
    std::optional<std::vector<std::int64_t>> left = parse(a);
    if (!left) return true;
    std::optional<std::vector<std::int64_t>> right = parse(b);
    if (!right) return true;
    const std::size_t length = std::max(left->size(), right->size());
    // Padding makes "1" and "1.0" equal, so neither is older. "1.9" is older than "1.10" because 9
    // is less than 10.
    left->resize(length, 0);
    right->resize(length, 0);
    return std::lexicographical_compare(left->begin(), left->end(), right->begin(), right->end());
}

} // namespace LicenseVersion
