// The request head parser over arbitrary bytes: never crashes, refuses only
// with one of its reasons, and every accepted head keeps the rules it checked.
#include "Streaming/RangeServer/HTTPRequestParser.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The loop variable is unsigned because std::isalnum is undefined for negative values, which bytes
// from 0x80 up would give as plain char.
bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_|~`").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

// Matches the whole text exactly, so a reason added or reworded in the parser must be changed here
// too, or the target aborts on a valid refusal.
bool isKnownReason(const std::string& reason) {
    static const char* const kReasons[] = {"control character", "bare LF", "bare CR", "request line",
                                           "method", "version", "request target", "obsolete line folding",
                                           "header without colon", "header name", "request body",
                                           "duplicate range", "duplicate content-length", "duplicate host",
                                           "duplicate if-range"};
    for (const char* known : kReasons) {
        if (reason == known) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = HTTPRequestParser::parse(bytes);
    if (const auto* error = std::get_if<HTTPParseError>(&result)) {
        if (!isKnownReason(error->reason)) std::abort();
        return 0;
    }
    const auto& head = std::get<HTTPRequestHead>(result);
    if (!isToken(head.method)) std::abort();
    if (head.target.empty() || head.target.front() != '/') std::abort();
    for (unsigned char c : head.target) {
        // This range leaves out space, control characters, DEL and every non-ASCII byte; '#' would
        // begin a fragment.
        if (c < 0x21 || c > 0x7E || c == '#') std::abort();
    }
    // The path must be a leading part of the target that ends before the query: for "/a?b=1", "/a"
    // passes and "/a?b" does not.
    if (head.target.compare(0, head.path().size(), head.path()) != 0) std::abort();
    if (head.path().find('?') != std::string::npos) std::abort();
    for (const auto& [name, value] : head.headers) {
        if (!isToken(name)) std::abort();
        for (unsigned char c : name) {
            // Stored names carry no upper case, which the lower-case lookups below depend on.
            if (c >= 'A' && c <= 'Z') std::abort();
        }
        if (value.find('\r') != std::string::npos || value.find('\n') != std::string::npos) std::abort();
    }
    if (head.headers.count("transfer-encoding") != 0) std::abort();
    // A length may be absent or exactly "0"; even "00" aborts here.
    if (const auto* length = head.header("content-length"); length && *length != "0") std::abort();
    // The parse is a pure function of the bytes.
    const auto again = HTTPRequestParser::parse(bytes);
    const auto* same = std::get_if<HTTPRequestHead>(&again);
    // Headers and target stand for the whole result here; the method is not compared.
    if (!same || same->headers != head.headers || same->target != head.target) std::abort();
    return 0;
}
