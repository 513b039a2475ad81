/*
 * Turns the bytes of one HTTP request head into a method, target, version flag and header map, or
 * into an error whose short text names the rule that was broken. The byte overload of parse does
 * the work: it refuses control characters, cuts the head into lines, then checks the request line
 * and after it the headers. The first failure ends the parse, and later steps lean on earlier
 * ones, so the order of the checks matters.
 */
#include "Streaming/RangeServer/HTTPRequestParser.h"

#include "Streaming/utf8_lossy.h"

#include <algorithm>
#include <array>

namespace {

// Written in lower case because parse compares them with names it has already lowered. A second
// occurrence of one of these is an error, while other repeated headers are joined.
constexpr std::array<const char*, 4> kSingleHeaders{"range", "content-length", "host", "if-range"};

bool isTokenChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '|': case '~': case '`':
        return true;
    default:
        return false;
    }
}

// True for empty text, so callers rule out emptiness themselves.
bool isToken(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

// Tab, LF and CR pass here: splitLines judges the last two, and a tab may stand in a header value.
// Bytes from 0x80 up pass too.
bool isForbiddenControl(std::uint8_t b) {
    return b <= 0x08 || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x1F) || b == 0x7F;
}

std::string lowerASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimSpaceTab(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string HTTPRequestHead::path() const {
    const auto question = target.find('?');
    return question == std::string::npos ? target : target.substr(0, question);
}

// parse stores names in lower case, so look them up that way. The pointer refers into the map and
// lasts only as long as its entry.
const std::string* HTTPRequestHead::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

// Returns at least one line, even for an empty head, which lets parse take the front unchecked. A
// head ending in CR LF yields a last empty line, which parse refuses, so pass the head without its
// closing line break.
HTTPRequestParser::Lines HTTPRequestParser::splitLines(std::span<const std::uint8_t> head) {
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        // An LF that follows a CR is skipped below, so one met here stands alone.
        if (head[i] == '\n') return HTTPParseError{"bare LF"};
        if (head[i] == '\r') {
            if (i + 1 >= head.size() || head[i + 1] != '\n') return HTTPParseError{"bare CR"};
            lines.push_back(kestrin::decodeUTF8Lossy(head.subspan(lineStart, i - lineStart)));
            ++i;
            lineStart = i + 1;
        }
    }
    lines.push_back(kestrin::decodeUTF8Lossy(head.subspan(lineStart)));
    return lines;
}

HTTPParseResult HTTPRequestParser::parse(std::string_view head) {
    return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
}

HTTPParseResult HTTPRequestParser::parse(std::span<const std::uint8_t> head) {
    if (std::any_of(head.begin(), head.end(), isForbiddenControl)) return HTTPParseError{"control character"};

    auto split = splitLines(head);
    if (auto* error = std::get_if<HTTPParseError>(&split)) return *error;
    const auto& lines = std::get<std::vector<std::string>>(split);

    // Request line: exactly three non-empty pieces separated by single spaces.
    std::vector<std::string_view> pieces;
    {
        // The pieces are views into the split lines, hence the copies made for the result.
        std::string_view line = lines.front();
        std::size_t start = 0;
        while (true) {
            const auto space = line.find(' ', start);
            if (space == std::string_view::npos) {
                // Two spaces in a row leave an empty piece: "GET  / HTTP/1.1" gives four pieces
                // and is refused.
                pieces.push_back(line.substr(start));
                break;
            }
            pieces.push_back(line.substr(start, space - start));
            start = space + 1;
        }
    }
    if (pieces.size() != 3 || std::any_of(pieces.begin(), pieces.end(), [](auto p) { return p.empty(); })) {
        return HTTPParseError{"request line"};
    }
    const std::string_view method = pieces[0];
    const std::string_view target = pieces[1];
    const std::string_view version = pieces[2];
    if (!isToken(method)) return HTTPParseError{"method"};
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return HTTPParseError{"version"};
    const bool targetBytesOK = std::all_of(target.begin(), target.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x21 && b <= 0x7E && c != '#';
    });
    // The pieces are known to be non-empty, so front() is valid. Only targets starting with a
    // slash pass; "*" and full URLs do not.
    if (target.front() != '/' || !targetBytesOK) return HTTPParseError{"request target"};

    HTTPRequestHead result;
    result.method = std::string(method);
    result.target = std::string(target);
    result.isHTTP10 = version == "HTTP/1.0";

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line.front() == ' ' || line.front() == '\t') {
            return HTTPParseError{"obsolete line folding"};
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) return HTTPParseError{"header without colon"};
        const std::string_view rawName = std::string_view(line).substr(0, colon);
        // A space before the colon, as in "Host : a", fails here because a space is no token
        // character.
        if (rawName.empty() || !isToken(rawName)) return HTTPParseError{"header name"};
        std::string name = lowerASCII(std::string(rawName));
        std::string value = trimSpaceTab(std::string_view(line).substr(colon + 1));
        auto existing = result.headers.find(name);
        if (existing != result.headers.end()) {
            const bool single = std::any_of(kSingleHeaders.begin(), kSingleHeaders.end(),
                                            [&](const char* n) { return name == n; });
            if (single) return HTTPParseError{"duplicate " + name};
            // "Accept: a" followed by "Accept: b" is kept as "a, b".
            existing->second += ", ";
            existing->second += value;
        } else {
            result.headers.emplace(std::move(name), std::move(value));
        }
    }

    if (result.headers.count("transfer-encoding") != 0) return HTTPParseError{"request body"};
    // The text is compared, not the number, so "00" or an empty value is refused as well.
    if (const auto* length = result.header("content-length"); length != nullptr && *length != "0") {
        return HTTPParseError{"request body"};
    }
    return result;
}
