/*
 * Converts preference values to JSON and back by walking the tree recursively. Writing relies on
 * isEncodable having accepted the value, while decode takes whatever JSON it is given and rejects
 * the whole tree as soon as one element is bad. Both checks count depth the same way against one
 * limit, so nesting that isEncodable accepts is also accepted on reading. The "$" escape added by
 * encode is removed by decodeAt, which tells plain dictionaries from tagged dates and data.
 */
#include "Core/Platform/PreferenceCodec.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace PreferenceCodec {

namespace {

constexpr char kDateTag[] = "$date";
constexpr char kDataTag[] = "$data";
// The root is at depth 0, so a number inside 64 nested arrays is accepted and one inside 65 is
// not. The limit also bounds the recursion on hostile or damaged input.
constexpr int kMaximumDepth = 64;

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The length is passed explicitly, so text with an embedded zero character is not cut short.
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::optional<PreferenceValue> decodeTagged(const std::string& tag, const nlohmann::json& payload)
{
    if (!payload.is_string())
        return std::nullopt;
    const std::string& text = payload.get_ref<const std::string&>();
    if (tag == kDateTag) {
        const QDateTime date = QDateTime::fromString(fromUtf8(text), Qt::ISODateWithMs);
        if (!date.isValid())
            return std::nullopt;
        return PreferenceValue(date);
    }
    if (tag == kDataTag) {
        // Without the abort option Qt skips invalid characters, and damaged text would be read as
        // different data instead of being rejected.
        auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return PreferenceValue(*decoded);
    }
    return std::nullopt;
}

std::optional<PreferenceValue> decodeAt(const nlohmann::json& json, int depth)
{
    if (depth > kMaximumDepth)
        return std::nullopt;
    switch (json.type()) {
    case nlohmann::json::value_t::boolean:
        return PreferenceValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return PreferenceValue(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const auto value = json.get<std::uint64_t>();
        // The parser gives non-negative integers this unsigned kind, so ordinary values such as 5
        // come through here and become int64. One past the int64 maximum, 9223372036854775808, is
        // kept as a double, since a cast would turn it negative.
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return PreferenceValue(double(value));
        return PreferenceValue(std::int64_t(value));
    }
    case nlohmann::json::value_t::number_float: {
        // A literal beyond double's range parses as infinity, which has no stored form.
        const double value = json.get<double>();
        if (!std::isfinite(value))
            return std::nullopt;
        return PreferenceValue(value);
    }
    case nlohmann::json::value_t::string:
        return PreferenceValue(fromUtf8(json.get_ref<const std::string&>()));
    case nlohmann::json::value_t::array: {
        PreferenceValue::Array array;
        array.reserve(json.size());
        for (const nlohmann::json& element : json) {
            std::optional<PreferenceValue> value = decodeAt(element, depth + 1);
            if (!value)
                return std::nullopt;
            array.push_back(std::move(*value));
        }
        return PreferenceValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        // The size test comes first, so begin() is not read on an empty object, which becomes an
        // empty dictionary. {"$date": ...} goes to decodeTagged, while {"$$date": ...} is a
        // dictionary with the key "$date".
        if (json.size() == 1 && json.begin().key().starts_with('$') && !json.begin().key().starts_with("$$"))
            return decodeTagged(json.begin().key(), json.begin().value());
        PreferenceValue::Dictionary dictionary;
        for (auto it = json.begin(); it != json.end(); ++it) {
            std::string key = it.key();
            // Exactly one "$" is removed: "$$$a" becomes "$$a". A key with a single "$" next to
            // other keys is neither a tag nor an escaped name, so it makes the whole value absent.
            if (key.starts_with('$')) {
                if (!key.starts_with("$$"))
                    return std::nullopt;
                key.erase(0, 1);
            }
            std::optional<PreferenceValue> value = decodeAt(it.value(), depth + 1);
            if (!value)
                return std::nullopt;
            dictionary.emplace(fromUtf8(key), std::move(*value));
        }
        return PreferenceValue(std::move(dictionary));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

nlohmann::json encode(const PreferenceValue& value)
{
    // Each accessor is dereferenced unchecked because kind() has already settled which alternative
    // is held.
    switch (value.kind()) {
    case PreferenceValue::Kind::boolean:
        return *value.toBool();
    case PreferenceValue::Kind::integer:
        return *value.toInt64();
    case PreferenceValue::Kind::real:
        return *value.toDouble();
    case PreferenceValue::Kind::string:
        return utf8(*value.toString());
    case PreferenceValue::Kind::date:
        // The outer braces hold a single key and value pair, from which the library builds an
        // object and not an array.
        return {{kDateTag, utf8(value.toDate()->toString(Qt::ISODateWithMs))}};
    case PreferenceValue::Kind::data: {
        const QByteArray base64 = value.toData()->toBase64();
        return {{kDataTag, std::string(base64.constData(), std::size_t(base64.size()))}};
    }
    case PreferenceValue::Kind::array: {
        // Created as an array explicitly: a default json is null, so an empty list would be
        // written as null, which decode rejects. The dictionary case does the same with object().
        nlohmann::json array = nlohmann::json::array();
        for (const PreferenceValue& element : *value.toArray())
            array.push_back(encode(element));
        return array;
    }
    case PreferenceValue::Kind::dictionary: {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, element] : *value.toDictionary()) {
            std::string name = utf8(key);
            if (name.starts_with('$'))
                name.insert(0, 1, '$');
            object[name] = encode(element);
        }
        return object;
    }
    }
    return nullptr;
}

namespace {

bool isEncodableAt(const PreferenceValue& value, int depth)
{
    if (depth > kMaximumDepth)
        return false;
    switch (value.kind()) {
    case PreferenceValue::Kind::real:
        // JSON has no NaN or infinity; the library would write null, and the value could not be
        // read back.
        return std::isfinite(*value.toDouble());
    case PreferenceValue::Kind::date:
        return value.toDate()->isValid();
    case PreferenceValue::Kind::array:
        for (const PreferenceValue& element : *value.toArray()) {
            if (!isEncodableAt(element, depth + 1))
                return false;
        }
        return true;
    case PreferenceValue::Kind::dictionary:
        for (const auto& [key, element] : *value.toDictionary()) {
            if (!isEncodableAt(element, depth + 1))
                return false;
        }
        return true;
    // The remaining kinds have no value to refuse; only their depth matters, and that is checked
    // above.
    default:
        return true;
    }
}

} // namespace

bool isEncodable(const PreferenceValue& value)
{
    return isEncodableAt(value, 0);
}

std::optional<PreferenceValue> decode(const nlohmann::json& json)
{
    return decodeAt(json, 0);
}

} // namespace PreferenceCodec
