#pragma once

// KestrinError: the application's one error type. Every application
// subsystem throws it, stores it in its states and matches on its kind.
// It carries no texts of its own; messages travel in payloads.
//
// Plain C++ (no Qt): the range server carries it below Core. The bridge()
// conversions are defined in Core (KestrinErrorBridge.cpp), the lowest layer
// that knows both the façade's errors and cancellation.
// Thread: a value; safe to copy and hand between threads.

#include "Streaming/Values/ByteRange.h"
#include "Streaming/Values/CacheShortfall.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct KNError;

class KestrinError : public std::exception {
public:
    // The 23 cases, in their fixed order.
    enum class Kind : std::uint8_t {
        invalidRange,            // ByteRangeFailure
        invalidMetadata,         // message
        unknownFile,             // file index
        paddingFile,             // file index
        unknownPiece,            // piece index
        invalidArgument,         // message
        native,                  // category?, code?, message
        internalFailure,         // message
        integrity,               // piece?, message
        storage,                 // piece?, message
        readTimeout,             // piece?
        insufficientCacheBudget, // CacheShortfall
        diskFull,                // message
        staleCallback,
        sessionClosed,
        noTorrent,
        generationExhausted,
        cancelled,
        workerStopped,
        wrongExecutor,
        outOfMemory,
        superseded,
        busy,
    };

    // Payload of `native`.
    struct Native {
        std::optional<std::string> category;
        std::optional<std::int64_t> code;
        std::string message;
        friend bool operator==(const Native&, const Native&) = default;
    };

    // Payload of `integrity` and `storage`.
    struct PieceFailure {
        std::optional<std::int64_t> piece;
        std::string message;
        friend bool operator==(const PieceFailure&, const PieceFailure&) = default;
    };

    // Payload of `unknownFile`, `paddingFile` and `unknownPiece`.
    struct Index {
        std::int64_t value = 0;
        friend bool operator==(const Index&, const Index&) = default;
    };

    // Payload of `readTimeout`.
    struct Timeout {
        std::optional<std::int64_t> piece;
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };

    using Payload = std::variant<std::monostate, ByteRangeFailure, std::string, Index, Native,
                                 PieceFailure, Timeout, CacheShortfall>;

    // ---- The cases, constructed directly by their producers.
    static KestrinError invalidRange(ByteRangeFailure failure);
    static KestrinError invalidMetadata(std::string message);
    static KestrinError unknownFile(std::int64_t fileIndex);
    static KestrinError paddingFile(std::int64_t fileIndex);
    static KestrinError unknownPiece(std::int64_t pieceIndex);
    static KestrinError invalidArgument(std::string message);
    static KestrinError native(std::optional<std::string> category, std::optional<std::int64_t> code,
                               std::string message);
    static KestrinError internalFailure(std::string message);
    static KestrinError integrity(std::optional<std::int64_t> piece, std::string message);
    static KestrinError storage(std::optional<std::int64_t> piece, std::string message);
    static KestrinError readTimeout(std::optional<std::int64_t> piece);
    static KestrinError insufficientCacheBudget(CacheShortfall shortfall);
    static KestrinError diskFull(std::string message);
    static KestrinError staleCallback();
    static KestrinError sessionClosed();
    static KestrinError noTorrent();
    static KestrinError generationExhausted();
    static KestrinError cancelled();
    static KestrinError workerStopped();
    static KestrinError wrongExecutor();
    static KestrinError outOfMemory();
    static KestrinError superseded();
    static KestrinError busy();

    // ---- Any error becomes a KestrinError. Never throws anything but
    // std::bad_alloc, never loses an error: what it cannot place becomes
    // internalFailure with the error's description.
    //  - a KestrinError stays itself;
    //  - Async::CancellationError becomes cancelled;
    //  - a façade error (KNError) of the domain "com.tarrow.Kestrin.torrent"
    //    becomes the case of its code (1 and 4 to 16); codes 2, 3, other codes
    //    and other domains become internalFailure(description);
    //  - any other std::exception becomes internalFailure(what()).
    static KestrinError bridge(const KNError& error);
    static KestrinError bridge(const std::exception& error);
    static KestrinError bridge(std::exception_ptr error); // null: internalFailure
    static KestrinError bridge(const KestrinError& error) { return error; }

    Kind kind() const noexcept { return m_kind; }
    const Payload& payload() const noexcept { return m_payload; }

    // ---- Payload accessors; each answers empty for cases without that field.
    // The message of invalidMetadata, invalidArgument, internalFailure,
    // diskFull, native, integrity and storage; empty otherwise.
    const std::string& message() const noexcept;
    // The piece of integrity, storage and readTimeout, the index of
    // unknownPiece.
    std::optional<std::int64_t> piece() const noexcept;
    // The file index of unknownFile and paddingFile.
    std::optional<std::int64_t> fileIndex() const noexcept;
    std::optional<ByteRangeFailure> rangeFailure() const noexcept;
    std::optional<CacheShortfall> shortfall() const noexcept;
    const Native* nativePayload() const noexcept;

    // A log text: the case name, then its payload ("readTimeout(piece: 7)").
    const char* what() const noexcept override { return m_what.c_str(); }

    // Same case and every payload field equal.
    friend bool operator==(const KestrinError& a, const KestrinError& b) noexcept
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }

private:
    KestrinError(Kind kind, Payload payload);

    Kind m_kind;
    Payload m_payload;
    std::string m_what;
};

// The case name ("invalidRange", ..., "busy").
std::string_view to_string(KestrinError::Kind kind) noexcept;
