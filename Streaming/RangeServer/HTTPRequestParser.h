#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

// One parsed HTTP/1.x request head. Header names are lower-cased, values
// trimmed of spaces and TABs; a repeated header (other than the four that may
// not repeat) holds its values joined with ", ".
struct HTTPRequestHead {
    std::string method;
    std::string target;
    bool isHTTP10 = false;
    std::map<std::string, std::string> headers;

    // The target up to (not including) its first "?".
    std::string path() const;
    // The header's value, or nullptr. REQUIRES: `name` lower-cased.
    const std::string* header(const std::string& name) const;
};

// Why a head was refused: the first rule it broke.
struct HTTPParseError {
    std::string reason;
    friend bool operator==(const HTTPParseError&, const HTTPParseError&) = default;
};

using HTTPParseResult = std::variant<HTTPRequestHead, HTTPParseError>;

// Strict parser of request heads: CR LF line ends only, HTTP/1.1 and HTTP/1.0
// only, origin-form targets, no folding, no bodies, no repeated Range,
// Content-Length, Host or If-Range. Stateless; safe from any thread.
class HTTPRequestParser {
public:
    // `head` is the bytes in front of the blank line that ends the head
    // (without the CR LF CR LF itself). Never fails in any other way than by
    // returning an HTTPParseError.
    static HTTPParseResult parse(std::span<const std::uint8_t> head);
    static HTTPParseResult parse(std::string_view head);

private:
    using Lines = std::variant<std::vector<std::string>, HTTPParseError>;
    static Lines splitLines(std::span<const std::uint8_t> head);
};
