/*
 * Turns the text of a Range header and the file length into one outcome, with the span to serve
 * where there is one. resolve() takes the value apart, parse() reads one piece between commas, and
 * number() reads one run of digits. For the bytes unit, syntax is judged first, then the number of
 * spans, and the length comes last, so one unreadable piece makes the whole header malformed even
 * beside good ones.
 */
#include "Streaming/RangeServer/RangeResolution.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::string_view trimSpaceTab(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The span [first, last] inclusive as a ByteRange; none when the values do not
// make one (cannot happen for the spans `resolve` builds).
std::optional<ByteRange> makeSpan(std::int64_t first, std::int64_t last) {
    if (ByteRange::failure(first, last)) return std::nullopt;
    return ByteRange(first, last);
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> RangeResolution::spanBounds() const {
    if (!m_span) return std::nullopt;
    return std::make_pair(m_span->start, m_span->end);
}

std::optional<std::int64_t> RangeResolution::number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a digit 7 still fits and gives exactly kInt64Max, while 8 saturates;
        // once saturated, the value stays there.
        if (value > (kInt64Max - digit) / 10) {
            value = kInt64Max;  // saturate; the remaining digits must still be digits
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

std::optional<RangeResolution::SpanBounds> RangeResolution::parse(std::string_view piece) {
    // The first dash splits the piece, so in "1-2-3" the last part is "2-3" and number() refuses
    // it.
    const auto dash = piece.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view firstText = piece.substr(0, dash);
    const std::string_view lastText = piece.substr(dash + 1);
    if (!firstText.empty()) {
        const auto first = number(firstText);
        if (!first) return std::nullopt;
        if (lastText.empty()) return SpanBounds{*first, std::nullopt};
        const auto last = number(lastText);
        if (!last || *last < *first) return std::nullopt;
        return SpanBounds{*first, *last};
    }
    // "-500" gives no first value and 500 as the second, here a count of bytes from the end, not a
    // position. A lone "-" fails because number() refuses empty text.
    const auto suffix = number(lastText);
    if (!suffix) return std::nullopt;
    return SpanBounds{std::nullopt, *suffix};
}

RangeResolution RangeResolution::resolve(const std::optional<std::string>& header, std::int64_t length) {
    if (!header) return full();
    const std::string_view value = trimSpaceTab(*header);
    const auto equals = value.find('=');
    if (equals == std::string_view::npos) return malformed();
    if (lowerASCII(value.substr(0, equals)) != "bytes") return ignored();

    std::vector<SpanBounds> spans;
    std::string_view rest = value.substr(equals + 1);
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view piece = trimSpaceTab(rest.substr(0, comma));
        // Empty pieces are skipped, so "bytes=,0-4," still counts as one span.
        if (!piece.empty()) {
            const auto bounds = parse(piece);
            if (!bounds) return malformed();
            spans.push_back(*bounds);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (spans.empty()) return malformed();
    if (spans.size() > 1) return ignored();

    const auto [first, last] = spans.front();
    std::optional<ByteRange> span;
    if (!first) {
        const std::int64_t n = *last;
        if (n <= 0 || length <= 0) return unsatisfiable();
        // With length 1000, "-200" gives 800 to 999, and "-5000" is cut to the whole file, 0 to
        // 999.
        span = makeSpan(std::max<std::int64_t>(length - n, 0), length - 1);
    } else {
        // Also catches every span on an empty file, so length - 1 below is never negative.
        if (*first >= length) return unsatisfiable();
        span = makeSpan(*first, last ? std::min(*last, length - 1) : length - 1);
    }
    if (!span) return malformed();
    return partial(*span);
}
