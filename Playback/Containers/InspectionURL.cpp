/*
 * Splits a URL text into the parts needed to open a local file or send an HTTP request, and gives
 * none for what it cannot use. parse() tries the file form first, cutting and percent-decoding the
 * path; otherwise it requires http and takes the text apart into host, port and target. The target
 * stays encoded, since it is sent as written.
 */
#include "Playback/Containers/InspectionURL.h"

#include <cctype>

namespace {

// `prefix` must be lower case, as only the characters of `text` are lowered.
bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "a%20b" into "a b" (2 * 16 + 0 = 32); a "%" without two hex digits after it fails the
// whole text.
std::optional<std::string> percentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char decoded = static_cast<char>(hi * 16 + lo);
        // A NUL would end the path early where it is passed on as a C string.
        if (decoded == '\0') return std::nullopt;
        out += decoded;
        i += 2;
    }
    return out;
}

} // namespace

std::optional<InspectionURL> InspectionURL::parse(const std::string& text)
{
    InspectionURL url;
    if (startsWithNoCase(text, "file://")) {
        std::string rest = text.substr(7);
        // Drops the 9 letters of "localhost" and keeps the slash that starts the path.
        if (startsWithNoCase(rest, "localhost/")) rest = rest.substr(9);
        if (rest.empty() || rest[0] != '/') return std::nullopt;
        // Cut before decoding, so an encoded "%3F" stays part of the file name.
        const auto end = rest.find_first_of("?#");
        auto path = percentDecoded(rest.substr(0, end));
        if (!path) return std::nullopt;
        url.scheme = Scheme::file;
        url.path = *path;
        return url;
    }
    if (!startsWithNoCase(text, "http://")) return std::nullopt;
    std::string rest = text.substr(7);
    const auto fragment = rest.find('#');
    if (fragment != std::string::npos) rest.resize(fragment);
    const auto slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    url.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (url.target[0] == '?') url.target = "/" + url.target;
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;

    std::string port;
    if (authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        // "[::1]:8080" has its closing bracket at index 4, giving host "::1" and port text "8080".
        url.host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (url.host.empty()) return std::nullopt;
    // Both go into the head of the request, where a space or line break would end a field early.
    for (char c : url.host + url.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    // "host:" has an empty port text and keeps the default 80. Five digits reach at most 99999, so
    // `value` cannot overflow.
    if (!port.empty()) {
        if (port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + unsigned(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        url.port = static_cast<std::uint16_t>(value);
    }
    return url;
}
