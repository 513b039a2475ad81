#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The two kinds of URL a container inspection reads: a local file
// ("file:///path", percent-decoded) or an HTTP resource
// ("http://host[:port]/target").
struct InspectionURL {
    enum class Scheme { file, http };

    Scheme scheme = Scheme::http;
    // file: the decoded absolute path.
    std::string path;
    // http: host as written (brackets of an IPv6 literal removed), port
    // (80 when absent) and request target (path and query, "/" when empty).
    std::string host;
    std::uint16_t port = 80;
    std::string target;

    static std::optional<InspectionURL> parse(const std::string& text);
};
