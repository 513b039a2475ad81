/*
 * Builds the error values, renders their log text and reads fields back out of the payload. Each
 * factory pairs a kind with its payload type and passes both to the private constructor, which
 * formats the what() string once. The accessors mostly look at which payload type is held; where
 * several kinds share a type, they look at the kind as well. They therefore depend on the
 * factories keeping kind and payload matched.
 */
#include "Streaming/Values/KestrinError.h"

#include <array>

namespace {

// Indexed by the numeric value of Kind, so the order must follow the enum. If a name is left out,
// the remaining entries become empty views and the code still compiles.
constexpr std::array<std::string_view, 23> kCaseNames = {
    "invalidRange", "invalidMetadata", "unknownFile", "paddingFile", "unknownPiece",
    "invalidArgument", "native", "internalFailure", "integrity", "storage",
    "readTimeout", "insufficientCacheBudget", "diskFull", "staleCallback", "sessionClosed",
    "noTorrent", "generationExhausted", "cancelled", "workerStopped", "wrongExecutor",
    "outOfMemory", "superseded", "busy",
};

std::string optionalNumber(const std::optional<std::int64_t>& value)
{
    // An absent value prints as "nil", which keeps it distinct from a real 0 or -1.
    return value ? std::to_string(*value) : std::string("nil");
}

// "case" or "case(payload)", for what().
std::string describe(KestrinError::Kind kind, const KestrinError::Payload& payload)
{
    std::string text(to_string(kind));
    // std::visit must find a call operator for each alternative of Payload, so a new payload type
    // needs an overload here. The monostate overload adds nothing, leaving the bare case name
    // without parentheses.
    struct Visitor {
        std::string& out;
        void operator()(const std::monostate&) const {}
        void operator()(ByteRangeFailure f) const { out += "(" + std::string(to_string(f)) + ")"; }
        void operator()(const std::string& m) const { out += "(" + m + ")"; }
        void operator()(const KestrinError::Index& i) const { out += "(" + std::to_string(i.value) + ")"; }
        void operator()(const KestrinError::Native& n) const
        {
            // With no category, code 5 and message "x", the text is "native(category: nil, code:
            // 5, message: x)".
            out += "(category: " + n.category.value_or("nil") + ", code: " + optionalNumber(n.code)
                + ", message: " + n.message + ")";
        }
        void operator()(const KestrinError::PieceFailure& p) const
        {
            out += "(piece: " + optionalNumber(p.piece) + ", message: " + p.message + ")";
        }
        void operator()(const KestrinError::Timeout& t) const { out += "(piece: " + optionalNumber(t.piece) + ")"; }
        void operator()(const CacheShortfall& s) const
        {
            out += "(" + std::string(rawValue(s.reason)) + ", budget: " + std::to_string(s.budgetBytes)
                + ", needed: " + std::to_string(s.neededBytes) + ")";
        }
    };
    std::visit(Visitor{text}, payload);
    return text;
}

// message() returns a reference, so its empty answer needs a string that outlives the call.
const std::string kEmpty;

} // namespace

std::string_view to_string(KestrinError::Kind kind) noexcept
{
    // A value outside the enum, possible through a cast, gives "?" instead of reading past the
    // table.
    const auto index = static_cast<std::size_t>(kind);
    return index < kCaseNames.size() ? kCaseNames[index] : std::string_view("?");
}

// The text is built from the members, because the payload parameter has already been moved from.
// This relies on m_what being declared after m_kind and m_payload, since members are initialised
// in declaration order.
KestrinError::KestrinError(Kind kind, Payload payload)
    : m_kind(kind)
    , m_payload(std::move(payload))
    , m_what(describe(m_kind, m_payload))
{
}

KestrinError KestrinError::invalidRange(ByteRangeFailure failure) { return {Kind::invalidRange, failure}; }
KestrinError KestrinError::invalidMetadata(std::string message) { return {Kind::invalidMetadata, std::move(message)}; }
// The Index wrapper gives file and piece numbers their own variant alternative; the kind tells
// which of the two is meant.
KestrinError KestrinError::unknownFile(std::int64_t fileIndex) { return {Kind::unknownFile, Index{fileIndex}}; }
KestrinError KestrinError::paddingFile(std::int64_t fileIndex) { return {Kind::paddingFile, Index{fileIndex}}; }
KestrinError KestrinError::unknownPiece(std::int64_t pieceIndex) { return {Kind::unknownPiece, Index{pieceIndex}}; }
KestrinError KestrinError::invalidArgument(std::string message) { return {Kind::invalidArgument, std::move(message)}; }
KestrinError KestrinError::native(std::optional<std::string> category, std::optional<std::int64_t> code,
                                  std::string message)
{
    return {Kind::native, Native{std::move(category), code, std::move(message)}};
}
KestrinError KestrinError::internalFailure(std::string message) { return {Kind::internalFailure, std::move(message)}; }
KestrinError KestrinError::integrity(std::optional<std::int64_t> piece, std::string message)
{
    return {Kind::integrity, PieceFailure{piece, std::move(message)}};
}
KestrinError KestrinError::storage(std::optional<std::int64_t> piece, std::string message)
{
    return {Kind::storage, PieceFailure{piece, std::move(message)}};
}
KestrinError KestrinError::readTimeout(std::optional<std::int64_t> piece) { return {Kind::readTimeout, Timeout{piece}}; }
KestrinError KestrinError::insufficientCacheBudget(CacheShortfall shortfall)
{
    // Reason allDataPinned with budget 100 and needed 250 reads
    // "insufficientCacheBudget(allDataPinned, budget: 100, needed: 250)".
    return {Kind::insufficientCacheBudget, shortfall};
}
KestrinError KestrinError::diskFull(std::string message) { return {Kind::diskFull, std::move(message)}; }
// The empty braces value-initialise the variant to its first alternative, monostate, so monostate
// must stay first in Payload for the cases without data.
KestrinError KestrinError::staleCallback() { return {Kind::staleCallback, {}}; }
KestrinError KestrinError::sessionClosed() { return {Kind::sessionClosed, {}}; }
KestrinError KestrinError::noTorrent() { return {Kind::noTorrent, {}}; }
KestrinError KestrinError::generationExhausted() { return {Kind::generationExhausted, {}}; }
KestrinError KestrinError::cancelled() { return {Kind::cancelled, {}}; }
KestrinError KestrinError::workerStopped() { return {Kind::workerStopped, {}}; }
KestrinError KestrinError::wrongExecutor() { return {Kind::wrongExecutor, {}}; }
KestrinError KestrinError::outOfMemory() { return {Kind::outOfMemory, {}}; }
KestrinError KestrinError::superseded() { return {Kind::superseded, {}}; }
KestrinError KestrinError::busy() { return {Kind::busy, {}}; }

// The text sits in one of three payload types, tried in turn. The returned reference points into
// this error and must not be used after the error is destroyed or assigned to.
const std::string& KestrinError::message() const noexcept
{
    if (const auto* text = std::get_if<std::string>(&m_payload))
        return *text;
    if (const auto* n = std::get_if<Native>(&m_payload))
        return n->message;
    if (const auto* p = std::get_if<PieceFailure>(&m_payload))
        return p->message;
    return kEmpty;
}

std::optional<std::int64_t> KestrinError::piece() const noexcept
{
    // The stored optional is returned as it is, so an integrity or storage error raised without a
    // piece also answers nullopt.
    if (const auto* p = std::get_if<PieceFailure>(&m_payload))
        return p->piece;
    if (const auto* t = std::get_if<Timeout>(&m_payload))
        return t->piece;
    // Holding an Index is not enough here, since unknownFile and paddingFile hold one too.
    // std::get throws on a mismatch, which would terminate in this noexcept function, so
    // unknownPiece must always carry an Index.
    if (m_kind == Kind::unknownPiece)
        return std::get<Index>(m_payload).value;
    return std::nullopt;
}

std::optional<std::int64_t> KestrinError::fileIndex() const noexcept
{
    // The counterpart of the check in piece(): an unknownPiece index must not be reported as a
    // file index.
    if (m_kind == Kind::unknownFile || m_kind == Kind::paddingFile)
        return std::get<Index>(m_payload).value;
    return std::nullopt;
}

std::optional<ByteRangeFailure> KestrinError::rangeFailure() const noexcept
{
    if (const auto* f = std::get_if<ByteRangeFailure>(&m_payload))
        return *f;
    return std::nullopt;
}

std::optional<CacheShortfall> KestrinError::shortfall() const noexcept
{
    if (const auto* s = std::get_if<CacheShortfall>(&m_payload))
        return *s;
    return std::nullopt;
}

const KestrinError::Native* KestrinError::nativePayload() const noexcept
{
    // Points into this error's own payload, or is null for other kinds; the caller does not own it
    // and must keep the error alive while using it.
    return std::get_if<Native>(&m_payload);
}
