/*
 * Provides the error values, text conversion, thread checks and buffer accounting that the
 * façade's operations build on. Engine text passes a UTF-8 check before it enters an error, and
 * exceptions and failed reads are each mapped to one error value. The blocking guard combines a
 * process-wide main-thread id with a per-thread depth counter, so the main thread has to be
 * registered before the guard can refuse it. A finished read ends in a counted buffer or in an
 * error, handed to the completion on the thread that delivered the result.
 */
#include "Bridge/KNBridgeSupport.h"

#include "Streaming/engine_records.h"

#include <boost/system/system_error.hpp>

#include <new>
#include <stdexcept>
#include <thread>

std::atomic<std::int64_t> gLiveStreamers{0};
std::atomic<std::int64_t> gLiveResolvers{0};
std::atomic<std::int64_t> gLiveReadBuffers{0};

namespace {

constexpr std::string_view kNonUtf8Text = "(non-UTF-8 native message)";

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool isValidUtf8(std::string_view bytes) noexcept
{
    // Compared as unsigned values, because plain char may be signed and a lead such as 0xC2 would
    // then be negative and pass the ASCII test.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int trailing = 0;
        // These bounds apply to the second byte only; later bytes use the full 0x80 to 0xBF. The
        // sequence E0 9F 80 fails here because E0 raises the lower bound to A0, while E1 9F 80
        // passes.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Leads C0 and C1 could only start overlong forms, so they fall through to the refusal
        // below together with stray continuation bytes and F5 to FF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trailing = 2;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trailing = 3;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        // The distance to the end includes the lead byte, so it must exceed the number of trailing
        // bytes. With lead E2 and two bytes left, 2 <= 2 refuses the text before p[2] would be
        // read past the end.
        if (end - p <= trailing)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= trailing; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += trailing + 1;
    }
    return true;
}

// The default id stands for "nothing registered"; no running thread has it.
std::atomic<std::thread::id> gMainThread{std::thread::id()};
// A depth rather than a flag, so that the end of an inner mark leaves the thread marked while an
// outer one still lives.
thread_local int tCooperativeDepth = 0;

} // namespace

const std::string* KNError::text(std::string_view key) const
{
    const auto it = userInfo.find(key);
    // get_if gives null when the entry holds a number, so a wrong type looks the same as a missing
    // key. The pointer refers into this error's map and is valid only as long as that entry.
    return it == userInfo.end() ? nullptr : std::get_if<std::string>(&it->second);
}

std::optional<std::int64_t> KNError::number(std::string_view key) const
{
    const auto it = userInfo.find(key);
    if (it == userInfo.end())
        return std::nullopt;
    if (const auto* value = std::get_if<std::int64_t>(&it->second))
        return *value;
    return std::nullopt;
}

std::string KNString(std::string_view bytes)
{
    // One bad byte replaces the whole text; the valid part is not kept.
    if (!isValidUtf8(bytes))
        return std::string(kNonUtf8Text);
    return std::string(bytes);
}

KNError KNMakeError(std::int64_t code, std::string message)
{
    KNError error;
    error.domain = std::string(KNTorrentErrorDomain);
    error.code = code;
    error.description = std::move(message);
    return error;
}

KNError KNMakeErrorFromNative(std::int64_t code, const boost::system::error_code& native)
{
    KNError error = KNMakeError(code, KNString(native.message()));
    error.userInfo.emplace(KNTorrentNativeCategoryKey, KNString(native.category().name()));
    error.userInfo.emplace(KNTorrentNativeCodeKey, static_cast<std::int64_t>(static_cast<std::int32_t>(native.value())));
    return error;
}

void KNStoreError(KNError* out, KNError error)
{
    if (out)
        *out = std::move(error);
}

void KNRegisterMainThread()
{
    gMainThread.store(std::this_thread::get_id());
}

void KNUnregisterMainThread()
{
    gMainThread.store(std::thread::id());
}

bool KNIsMainThread()
{
    const auto main = gMainThread.load();
    // Without a registration this is false on every thread, and the guard then refuses only marked
    // pool threads.
    return main != std::thread::id() && main == std::this_thread::get_id();
}

KNCooperativeThreadMark::KNCooperativeThreadMark()
{
    ++tCooperativeDepth;
}

KNCooperativeThreadMark::~KNCooperativeThreadMark()
{
    --tCooperativeDepth;
}

bool KNIsCooperativeThread()
{
    return tCooperativeDepth > 0;
}

bool KNRequireBlockingContext(KNError* error)
{
    const bool cooperative = KNIsCooperativeThread();
    const bool main = KNIsMainThread();
    if (!cooperative && !main)
        return true;
    KNStoreError(error, KNMakeError(KNTorrentErrorWrongExecutor,
                                    std::string(cooperative ? KNCooperativeRefusal : KNMainThreadRefusal)));
    return false;
}

// The text is built from the members because the parameters have been moved from by then. This
// depends on the members being declared in the order name, reason, text. A name "A" without a
// reason gives "A: ".
KNPlatformException::KNPlatformException(std::string name, std::optional<std::string> reason)
    : m_name(std::move(name))
    , m_reason(std::move(reason))
    , m_what(m_name + ": " + m_reason.value_or(std::string()))
{
}

KNError KNErrorFromException(std::exception_ptr exception, std::int64_t genericCode)
{
    // Rethrowing a null pointer is undefined, so this test has to come first.
    if (!exception)
        return KNMakeError(genericCode, "No failure was raised");
    // The exception is rethrown so that the catch clauses can sort it by type. The specific types
    // must stay above std::exception, their common base, which would otherwise catch them and lose
    // their codes.
    try {
        std::rethrow_exception(exception);
    } catch (const KNPlatformException& e) {
        return KNMakeError(KNTorrentErrorInternal,
                           "Platform exception " + KNString(e.name()) + ": " + KNString(e.reason().value_or(std::string())));
    } catch (const boost::system::system_error& e) {
        return KNMakeErrorFromNative(KNTorrentErrorNative, e.code());
    } catch (const std::bad_alloc&) {
        return KNMakeError(KNTorrentErrorOutOfMemory, "Out of memory");
    } catch (const std::invalid_argument& e) {
        return KNMakeError(KNTorrentErrorInvalidArgument, KNString(e.what()));
    } catch (const std::out_of_range& e) {
        return KNMakeError(KNTorrentErrorInvalidArgument, KNString(e.what()));
    } catch (const std::exception& e) {
        return KNMakeError(genericCode, KNString(e.what()));
    } catch (...) {
        return KNMakeError(genericCode, "Unknown native exception");
    }
}

std::int64_t KNCodeForReadError(std::int32_t readError) noexcept
{
    // Matches the engine's enum by number, so renumbering kestrin::ReadError requires changing
    // this table as well.
    switch (readError) {
    case 1:
    case 2:
    case 4: return KNTorrentErrorInvalidArgument;
    case 3: return KNTorrentErrorBusy;
    case 5: return KNTorrentErrorSessionClosed;
    case 6: return KNTorrentErrorSuperseded;
    case 7: return KNTorrentErrorIntegrity;
    case 8: return KNTorrentErrorStorage;
    case 9: return KNTorrentErrorReadTimeout;
    case 10: return KNTorrentErrorEngineFailure;
    case 11: return KNTorrentErrorInternal;
    case 12: return KNTorrentErrorInsufficientCacheBudget;
    case 13: return KNTorrentErrorDiskFull;
    default: return KNTorrentErrorInternal;
    }
}

KNData KNMakeReadBuffer(std::vector<std::uint8_t>&& bytes)
{
    // Allocated before the count goes up, so a failure here throws with the counter unchanged.
    auto holder = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
    // Count before handing out; the deleter undoes it exactly once (also when
    // the shared_ptr's control block cannot be allocated).
    gLiveReadBuffers.fetch_add(1);
    return KNData(holder.release(), [](const std::vector<std::uint8_t>* buffer) {
        // Freed before the count drops, so a counter back at zero means the memory is already
        // released.
        delete buffer;
        gLiveReadBuffers.fetch_sub(1);
    });
}

KNError KNReadError(const kestrin::ReadResult& result, const kestrin::CachePressureReport* report)
{
    const std::int64_t code = KNCodeForReadError(static_cast<std::int32_t>(result.error));
    KNError error = KNMakeError(code, KNString(result.message));
    if (result.piece >= 0)
        error.userInfo.emplace(KNStreamPieceKey, static_cast<std::int64_t>(result.piece));
    // A report given with any other code is ignored.
    if (code == KNTorrentErrorInsufficientCacheBudget && report) {
        error.userInfo.emplace(KNStreamBudgetBytesKey, report->budgetBytes);
        error.userInfo.emplace(KNStreamNeededBytesKey, report->neededBytes);
        error.userInfo.emplace(KNStreamShortfallKey, std::string(kestrin::to_string(report->shortfall)));
    }
    return error;
}

std::function<void(kestrin::ReadResult)> KNCompletion(KNReadCompletion completion)
{
    return [completion = std::move(completion)](kestrin::ReadResult result) {
        // Without a completion the result is dropped here, and no counted buffer is made for it.
        if (!completion)
            return;
        if (result.ok) {
            completion(KNMakeReadBuffer(std::move(result.data)), std::nullopt);
            return;
        }
        // The pointer refers to this callback's own copy of the result, which outlives the call;
        // the error copies the figures out of the report.
        const bool withReport = result.error == kestrin::ReadError::insufficientBudget && result.hasPressure;
        completion(nullptr, KNReadError(result, withReport ? &result.pressure : nullptr));
    };
}
