#pragma once

// Shared pieces of the engine façade (the KN* classes and functions): the
// error model, engine text conversion, the blocking guard, the exception
// mapping of the mapped façade operations, read buffers and the live
// counters. Engine side: plain C++, no Qt.
//
// Every failure a façade call reports is one KNError in the domain
// KNTorrentErrorDomain with a code 1..16. Façade operations with an error
// out-parameter (KNError*) return nothing (null or false) on failure and
// store exactly one error there when it is not null; on success they store
// nothing.

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kestrin {
struct ReadResult;
struct CachePressureReport;
} // namespace kestrin

inline constexpr std::string_view KNTorrentErrorDomain = "com.tarrow.Kestrin.torrent";

enum KNTorrentErrorCode : std::int64_t {
    KNTorrentErrorInvalidMetadata = 1,
    KNTorrentErrorEngineFailure = 2,
    KNTorrentErrorInternal = 3,
    KNTorrentErrorInvalidArgument = 4,
    KNTorrentErrorOutOfMemory = 5,
    KNTorrentErrorNative = 6,
    KNTorrentErrorWrongExecutor = 7,
    KNTorrentErrorSessionClosed = 8,
    KNTorrentErrorNoTorrent = 9,
    KNTorrentErrorIntegrity = 10,
    KNTorrentErrorStorage = 11,
    KNTorrentErrorReadTimeout = 12,
    KNTorrentErrorSuperseded = 13,
    KNTorrentErrorBusy = 14,
    KNTorrentErrorInsufficientCacheBudget = 15,
    KNTorrentErrorDiskFull = 16,
};

// User-info keys.
inline constexpr std::string_view KNTorrentNativeCategoryKey = "KNTorrentNativeCategory"; // text
inline constexpr std::string_view KNTorrentNativeCodeKey = "KNTorrentNativeCode";         // number (i32)
inline constexpr std::string_view KNStreamPieceKey = "KNStreamPiece";                     // number (i32)
inline constexpr std::string_view KNStreamBudgetBytesKey = "KNStreamBudgetBytes";         // number (i64)
inline constexpr std::string_view KNStreamNeededBytesKey = "KNStreamNeededBytes";         // number (i64)
inline constexpr std::string_view KNStreamShortfallKey = "KNStreamShortfall";             // text

// A user-info value: a text or a number.
using KNValue = std::variant<std::string, std::int64_t>;

// The façade error value. `description` is the localized description.
struct KNError {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    std::map<std::string, KNValue, std::less<>> userInfo;

    // The entry under `key` when it is a text / a number; else nothing.
    const std::string* text(std::string_view key) const;
    std::optional<std::int64_t> number(std::string_view key) const;

    friend bool operator==(const KNError&, const KNError&) = default;
};

// Engine byte string -> text. The bytes are decoded as UTF-8 over their full
// length (an embedded zero byte stays part of the text); bytes that are not
// valid UTF-8 give "(non-UTF-8 native message)". Every engine text crossing
// the façade goes through here. Pure; any thread.
std::string KNString(std::string_view bytes);

// A façade-domain error whose only user-info is the description. Pure.
KNError KNMakeError(std::int64_t code, std::string message);

// A façade-domain error from a Boost error code: description KNString of
// message(), category KNString of category().name(), native code value()
// (as Boost reports it). Pure.
KNError KNMakeErrorFromNative(std::int64_t code, const boost::system::error_code& error);

// Stores `error` through `out` when `out` is not null.
void KNStoreError(KNError* out, KNError error);

// ---- Blocking guard.
//
// Blocking façade calls are refused on the GUI thread and on threads of the
// shared pool for short asynchronous work. The application registers its GUI
// thread at start-up; the executors of the shared pool mark their threads.

// Registers the calling thread as the GUI (main) thread. Call once, early,
// on that thread.
void KNRegisterMainThread();
// Forgets the registration (tests).
void KNUnregisterMainThread();
bool KNIsMainThread();

// Marks the calling thread as a thread of the shared cooperative pool for as
// long as the mark lives. Nestable; REQUIRES: destroyed on the thread that
// made it.
class KNCooperativeThreadMark {
public:
    KNCooperativeThreadMark();
    ~KNCooperativeThreadMark();
    KNCooperativeThreadMark(const KNCooperativeThreadMark&) = delete;
    KNCooperativeThreadMark& operator=(const KNCooperativeThreadMark&) = delete;
};
bool KNIsCooperativeThread();

// The two refusal texts of the guard.
inline constexpr std::string_view KNMainThreadRefusal = "Blocking native call on the main thread";
inline constexpr std::string_view KNCooperativeRefusal =
    "Blocking native call on a thread of the shared cooperative task pool";

// True when the calling thread may block. Otherwise false and, when `error`
// is not null, a code 7 error stored there (the cooperative-pool text when
// the thread is marked, even on the main thread).
bool KNRequireBlockingContext(KNError* error);

// ---- Exception mapping of the mapped façade operations.

// An exception of the platform's object runtime: a name and an optional
// reason. Mapped to code 3 before every other exception.
class KNPlatformException : public std::exception {
public:
    KNPlatformException(std::string name, std::optional<std::string> reason);
    const std::string& name() const noexcept { return m_name; }
    const std::optional<std::string>& reason() const noexcept { return m_reason; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_name;
    std::optional<std::string> m_reason;
    std::string m_what;
};

// The façade error for a caught exception, first match in this order:
// KNPlatformException -> 3 ("Platform exception <name>: <reason>");
// boost::system::system_error -> 6 (KNMakeErrorFromNative);
// std::bad_alloc -> 5 "Out of memory"; std::invalid_argument and
// std::out_of_range -> 4 KNString(what()); other std::exception ->
// genericCode KNString(what()); anything else -> genericCode
// "Unknown native exception". A null pointer gives genericCode
// "No failure was raised".
KNError KNErrorFromException(std::exception_ptr exception, std::int64_t genericCode);

// Runs `body` inside the façade's handler chain. On an exception, stores the
// mapped error through `error` and returns a value-initialised result (null,
// false, empty). Locks the body holds are released (RAII) before mapping.
template <class Body>
auto KNWithExceptionMapping(std::int64_t genericCode, KNError* error, Body&& body)
    -> std::invoke_result_t<Body&>
{
    using Result = std::invoke_result_t<Body&>;
    try {
        return body();
    } catch (...) {
        KNStoreError(error, KNErrorFromException(std::current_exception(), genericCode));
        if constexpr (!std::is_void_v<Result>)
            return Result{};
    }
}

// ---- Read outcomes.

// The façade code for an engine read-outcome number (kestrin::ReadError):
// 3->14, 5->8, 6->13, 7->10, 8->11, 9->12, 10->2, 11->3, 12->15, 13->16,
// 1/2/4->4; 0 and every value outside 1..13 -> 3. Pure.
std::int64_t KNCodeForReadError(std::int32_t readError) noexcept;

// Translates a failed engine read result (and, for code 15, the cache
// pressure report when one is given) into a façade error: the code of its
// kind, description KNString(message), KNStreamPieceKey when the piece is 0
// or more, and for code 15 with a report the budget, needed bytes and the
// engine's shortfall name ("none", ..., "?"). Pure.
KNError KNReadError(const kestrin::ReadResult& result, const kestrin::CachePressureReport* report = nullptr);

// ---- Byte buffers handed to read callbacks.

// A shared, immutable byte buffer. Buffers made by KNMakeReadBuffer count in
// gLiveReadBuffers until their last owner releases them.
using KNData = std::shared_ptr<const std::vector<std::uint8_t>>;

// Moves `bytes` into a counted buffer (no copy of the bytes).
KNData KNMakeReadBuffer(std::vector<std::uint8_t>&& bytes);

// The completion of a façade read: bytes (success) or an error (failure),
// never both.
using KNReadCompletion = std::function<void(KNData bytes, std::optional<KNError> error)>;

// Wraps `completion` into the engine's read callback. Each engine completion
// moves the result's bytes into a counted buffer without copying them
// (success) or builds KNReadError of the result, with its pressure report
// when the kind is insufficientBudget and one is attached (failure), then
// calls `completion` on the engine's completing thread; it never hops.
std::function<void(kestrin::ReadResult)> KNCompletion(KNReadCompletion completion);

// ---- Process-wide live counters (atomic).
extern std::atomic<std::int64_t> gLiveStreamers;   // started streamers not yet shut down
extern std::atomic<std::int64_t> gLiveResolvers;   // resolvers still holding an engine resolver
extern std::atomic<std::int64_t> gLiveReadBuffers; // read buffers handed out and not yet freed
