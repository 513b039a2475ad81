/*
 * Drives HTTPRequestParser::parse with two tables, one of heads it must refuse and one of heads it
 * must accept. A refused head is matched by its reason text, which pins the order of the checks as
 * well as their presence. An accepted head is compared field by field, including the normalised
 * header map. The parser gets the head without the blank line that ends it on the wire, so a
 * trailing CRLF in a row is itself an error.
 */
#include <gtest/gtest.h>

#include "Streaming/RangeServer/HTTPRequestParser.h"

namespace {

using namespace std::string_literals;

struct RejectCase {
    const char* name;
    // Rows with control bytes use the `s` literal, which keeps the full length; built from a plain
    // literal, the string would end at the NUL.
    std::string head;
    // Must equal the parser's text exactly. A row that breaks two rules names the one that wins:
    // for a bare LF followed by byte 0x01 that is "control character", although the LF comes first
    // in the input.
    std::string reason;
};

// One row per rule, in the parser's order, then the cases where an earlier
// rule must win over a later one.
const RejectCase kRejections[] = {
    {"nul byte", "GET / HTTP/1.1\r\nHost: a\0b"s, "control character"},
    {"nul before bare LF", "GET / HTTP/1.1\n\x01"s, "control character"},
    {"escape byte", "GET / HTTP/1.1\r\nX: \x1b"s, "control character"},
    {"delete byte", "GET / HTTP/1.1\r\nX: \x7f"s, "control character"},
    {"vertical tab", "GET / HTTP/1.1\r\nX: \x0b"s, "control character"},
    {"bare LF in header value", "GET / HTTP/1.1\r\nX: a\nb", "bare LF"},
    {"bare LF ending request line", "GET / HTTP/1.1\n", "bare LF"},
    {"bare CR inside", "GET / HTTP/1.1\rX", "bare CR"},
    {"bare CR last byte", "GET / HTTP/1.1\r", "bare CR"},
    {"empty head", "", "request line"},
    {"two spaces", "GET  / HTTP/1.1", "request line"},
    {"trailing space", "GET / HTTP/1.1 ", "request line"},
    {"two pieces", "GET /", "request line"},
    {"four pieces", "GET / x HTTP/1.1", "request line"},
    {"method with comma", "GE,T / HTTP/1.1", "method"},
    {"method with slash", "GE/T / HTTP/1.1", "method"},
    {"method non-ASCII", "G\xc3\xa9T / HTTP/1.1", "method"},
    {"version 1.2", "GET / HTTP/1.2", "version"},
    {"version 2", "GET / HTTP/2", "version"},
    {"version lower case", "GET / http/1.1", "version"},
    {"absolute form target", "GET http://a/ HTTP/1.1", "request target"},
    {"asterisk target", "OPTIONS * HTTP/1.1", "request target"},
    {"tab in target", "GET /a\tb HTTP/1.1", "request target"},
    {"non-ASCII target", "GET /\xc3\xa9 HTTP/1.1", "request target"},
    {"invalid UTF-8 target", "GET /\xff HTTP/1.1", "request target"},
    {"fragment in target", "GET /a#b HTTP/1.1", "request target"},
    {"empty header line", "GET / HTTP/1.1\r\n\r\nHost: a", "obsolete line folding"},
    {"folded with space", "GET / HTTP/1.1\r\nHost: a\r\n b", "obsolete line folding"},
    {"folded with tab", "GET / HTTP/1.1\r\nHost: a\r\n\tb", "obsolete line folding"},
    {"trailing CRLF gives empty line", "GET / HTTP/1.1\r\n", "obsolete line folding"},
    {"header without colon", "GET / HTTP/1.1\r\nHost a", "header without colon"},
    {"space before colon", "GET / HTTP/1.1\r\nHost : a", "header name"},
    {"line begins with colon", "GET / HTTP/1.1\r\n: a", "header name"},
    {"name with slash", "GET / HTTP/1.1\r\nX/Y: a", "header name"},
    {"duplicate range", "GET / HTTP/1.1\r\nRange: bytes=0-1\r\nrange: bytes=2-3", "duplicate range"},
    {"duplicate host", "GET / HTTP/1.1\r\nHost: a\r\nHOST: a", "duplicate host"},
    {"duplicate content-length", "GET / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 0",
     "duplicate content-length"},
    {"duplicate if-range", "GET / HTTP/1.1\r\nIf-Range: a\r\nIf-Range: a", "duplicate if-range"},
    {"content-length 5", "GET / HTTP/1.1\r\nContent-Length: 5", "request body"},
    {"content-length 00", "GET / HTTP/1.1\r\nContent-Length: 00", "request body"},
    {"transfer-encoding", "GET / HTTP/1.1\r\nTransfer-Encoding: identity", "request body"},
    {"empty transfer-encoding", "GET / HTTP/1.1\r\nTransfer-Encoding:", "request body"},
};

// The order of checks is part of the contract, so moving a check in the parser can change a reason
// here even if the same heads are still refused. Content-Length is judged by its text: "0" is
// accepted in the other table, yet "00" counts as a request body.
TEST(HTTPRequestParser, RejectsWithTheFirstBrokenRule) {
    for (const auto& c : kRejections) {
        const auto result = HTTPRequestParser::parse(c.head);
        const auto* error = std::get_if<HTTPParseError>(&result);
        // Stops at the first head that was wrongly accepted, since there is no error to read a
        // reason from.
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->reason, c.reason) << c.name;
    }
}

struct AcceptCase {
    const char* name;
    std::string head;
    std::string method;
    std::string target;
    // Compared with path(), which leaves out the query: the target "/a?b=c" stays whole while the
    // path is "/a".
    std::string path;
    bool isHTTP10;
    // Names are expected in lower case and values without outer blanks. A repeated header is
    // joined in order, so "Accept: a" and "Accept: b" give "a, b".
    std::map<std::string, std::string> headers;
};

// Inner blanks and colons of a value survive: "B: x: y  z" gives "x: y  z". Invalid UTF-8 is
// replaced and not refused: byte 0xFF and the cut-off sequence E2 82 become one U+FFFD each, so
// that row expects two.
const AcceptCase kAccepted[] = {
    {"plain GET", "GET /t/media HTTP/1.1\r\nHost: 127.0.0.1", "GET", "/t/media", "/t/media", false,
     {{"host", "127.0.0.1"}}},
    {"lower-case method kept", "get / HTTP/1.1", "get", "/", "/", false, {}},
    {"HTTP/1.0", "HEAD / HTTP/1.0", "HEAD", "/", "/", true, {}},
    {"query cut from path", "GET /a?b=c HTTP/1.1", "GET", "/a?b=c", "/a", false, {}},
    {"repeated header joined", "GET / HTTP/1.1\r\nAccept: a\r\nAccept: b", "GET", "/", "/", false,
     {{"accept", "a, b"}}},
    {"name lower-cased, value trimmed", "GET / HTTP/1.1\r\nX-Upper:\tv  ", "GET", "/", "/", false,
     {{"x-upper", "v"}}},
    {"empty value and inner colons", "GET / HTTP/1.1\r\nA:\r\nB: x: y  z", "GET", "/", "/", false,
     {{"a", ""}, {"b", "x: y  z"}}},
    {"content-length 0", "GET / HTTP/1.1\r\nContent-Length: 0", "GET", "/", "/", false,
     {{"content-length", "0"}}},
    {"tab and high bytes in value", "GET / HTTP/1.1\r\nUser-Agent: a\tb \xc3\xa9", "GET", "/", "/", false,
     {{"user-agent", "a\tb \xc3\xa9"}}},
    {"invalid UTF-8 value replaced", "GET / HTTP/1.1\r\nX: \xff\xe2\x82", "GET", "/", "/", false,
     {{"x", "\xef\xbf\xbd\xef\xbf\xbd"}}},
    {"token punctuation", "M!#$%&'*+-.^_`|~ / HTTP/1.1\r\nX-!#$%&'*+-.^_`|~: 1", "M!#$%&'*+-.^_`|~", "/", "/",
     false, {{"x-!#$%&'*+-.^_`|~", "1"}}},
};

TEST(HTTPRequestParser, ParsesValidHeads) {
    for (const auto& c : kAccepted) {
        const auto result = HTTPRequestParser::parse(c.head);
        const auto* head = std::get_if<HTTPRequestHead>(&result);
        // The message is built only when the assertion fails. Then the result holds the error, so
        // std::get does not throw.
        ASSERT_NE(head, nullptr) << c.name << ": " << std::get<HTTPParseError>(result).reason;
        EXPECT_EQ(head->method, c.method) << c.name;
        EXPECT_EQ(head->target, c.target) << c.name;
        EXPECT_EQ(head->path(), c.path) << c.name;
        EXPECT_EQ(head->isHTTP10, c.isHTTP10) << c.name;
        // Compares the whole map, so an extra header fails as well as a missing one.
        EXPECT_EQ(head->headers, c.headers) << c.name;
    }
}

}  // namespace
