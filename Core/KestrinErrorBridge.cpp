// KestrinError::bridge: the one place that knows the façade's errors and the
// awaitables' cancellation. It sits in Core, above both; the error type itself
// lives below the range server, which only carries it.

#include "Streaming/Values/KestrinError.h"

#include "Bridge/KNBridgeSupport.h"
#include "Core/Async/CancellationError.h"

KestrinError KestrinError::bridge(const KNError& error)
{
    const std::string& message = error.description;
    // The codes below have their meaning only within this domain, so an error from another one
    // keeps just its text.
    if (error.domain != KNTorrentErrorDomain)
        return internalFailure(message);

    // Read once for the integrity, storage and timeout cases.
    const auto piece = error.number(KNStreamPieceKey);
    switch (error.code) {
    case KNTorrentErrorInvalidMetadata: return invalidMetadata(message);
    case KNTorrentErrorInvalidArgument: return invalidArgument(message);
    case KNTorrentErrorOutOfMemory: return outOfMemory();
    case KNTorrentErrorNative: {
        // Stays none when the error carries no category, which keeps a missing category distinct
        // from an empty one.
        std::optional<std::string> category;
        if (const auto* text = error.text(KNTorrentNativeCategoryKey))
            category = *text;
        return native(std::move(category), error.number(KNTorrentNativeCodeKey), message);
    }
    case KNTorrentErrorWrongExecutor: return wrongExecutor();
    case KNTorrentErrorSessionClosed: return sessionClosed();
    case KNTorrentErrorNoTorrent: return noTorrent();
    case KNTorrentErrorIntegrity: return integrity(piece, message);
    case KNTorrentErrorStorage: return storage(piece, message);
    case KNTorrentErrorReadTimeout: return readTimeout(piece);
    case KNTorrentErrorSuperseded: return superseded();
    case KNTorrentErrorBusy: return busy();
    case KNTorrentErrorInsufficientCacheBudget: {
        // Text that cacheShortfallReason does not recognise becomes unknown, while missing text
        // leaves the default reason. Missing byte counts become 0, so a 0 here may mean that the
        // number was not supplied.
        CacheShortfall shortfall;
        if (const auto* text = error.text(KNStreamShortfallKey))
            shortfall.reason = cacheShortfallReason(*text).value_or(CacheShortfallReason::unknown);
        shortfall.budgetBytes = error.number(KNStreamBudgetBytesKey).value_or(0);
        shortfall.neededBytes = error.number(KNStreamNeededBytesKey).value_or(0);
        return insufficientCacheBudget(shortfall);
    }
    case KNTorrentErrorDiskFull: return diskFull(message);
    default: return internalFailure(message);
    }
}

KestrinError KestrinError::bridge(const std::exception& error)
{
    // An error that already has this type is copied unchanged, so bridging it a second time loses
    // nothing.
    if (const auto* own = dynamic_cast<const KestrinError*>(&error))
        return *own;
    if (dynamic_cast<const Async::CancellationError*>(&error))
        return cancelled();
    return internalFailure(error.what());
}

KestrinError KestrinError::bridge(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so it has to be caught here.
    if (!error)
        return internalFailure("No failure was raised");
    // The type inside an exception_ptr can be examined only by rethrowing it. Handlers are tried
    // in order, so the specific ones must stay above std::exception; otherwise an error derived
    // from it, such as a cancellation, would end as an internal failure.
    try {
        std::rethrow_exception(error);
    } catch (const KestrinError& e) {
        return e;
    } catch (const Async::CancellationError&) {
        return cancelled();
    } catch (const KNError& e) {
        return bridge(e);
    } catch (const std::exception& e) {
        return internalFailure(e.what());
    } catch (...) {
        return internalFailure("Unknown error");
    }
}
