#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Streaming/Values/ByteRange.h"

// What a GET request's Range header asks of a file of known length. Exactly
// one span is served; several spans or another unit give the whole file.
class RangeResolution {
public:
    enum class Case {
        full,           // no Range header: 200, whole file
        ignored,        // another unit or several spans: 200, whole file
        unsatisfiable,  // the span starts at or after the end, or an empty suffix: 416
        malformed,      // cannot be read: 400
        partial,        // one satisfiable span: 206
    };

    static RangeResolution full() { return RangeResolution(Case::full); }
    static RangeResolution ignored() { return RangeResolution(Case::ignored); }
    static RangeResolution unsatisfiable() { return RangeResolution(Case::unsatisfiable); }
    static RangeResolution malformed() { return RangeResolution(Case::malformed); }
    static RangeResolution partial(ByteRange span) { return RangeResolution(Case::partial, span); }

    // `header` is the Range value (none without the header); `length` >= 0.
    static RangeResolution resolve(const std::optional<std::string>& header, std::int64_t length);

    Case kind() const { return m_kind; }
    // The span of a `partial` resolution, half-open.
    const std::optional<ByteRange>& span() const { return m_span; }

    friend bool operator==(const RangeResolution& a, const RangeResolution& b) {
        return a.m_kind == b.m_kind && a.spanBounds() == b.spanBounds();
    }

private:
    using SpanBounds = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;

    explicit RangeResolution(Case kind, std::optional<ByteRange> span = std::nullopt)
        : m_kind(kind), m_span(span) {}
    std::optional<std::pair<std::int64_t, std::int64_t>> spanBounds() const;

    static std::optional<SpanBounds> parse(std::string_view piece);
    static std::optional<std::int64_t> number(std::string_view text);

    Case m_kind;
    std::optional<ByteRange> m_span;
};
