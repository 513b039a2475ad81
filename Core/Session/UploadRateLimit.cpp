/*
 * Maps between raw byte rates, the enum's cases and their translated labels. The lookup walks
 * allUploadRateLimits, so a case left out of that array would not be found.
 */
#include "Core/Session/UploadRateLimit.h"

#include <QCoreApplication>

std::optional<UploadRateLimit> uploadRateLimit(std::int64_t rawValue) noexcept
{
    for (UploadRateLimit limit : allUploadRateLimits) {
        // The global qualifier is needed because the parameter rawValue hides the function of that
        // name.
        if (::rawValue(limit) == rawValue)
            return limit;
    }
    return std::nullopt;
}

QString label(UploadRateLimit limit)
{
    switch (limit) {
    case UploadRateLimit::kibibytes256: return QCoreApplication::translate("UploadRateLimit", "256 KB/s");
    case UploadRateLimit::kibibytes512: return QCoreApplication::translate("UploadRateLimit", "512 KB/s");
    case UploadRateLimit::mebibytes1: return QCoreApplication::translate("UploadRateLimit", "1 MB/s");
    case UploadRateLimit::mebibytes2: return QCoreApplication::translate("UploadRateLimit", "2 MB/s");
    case UploadRateLimit::mebibytes5: return QCoreApplication::translate("UploadRateLimit", "5 MB/s");
    case UploadRateLimit::mebibytes10: return QCoreApplication::translate("UploadRateLimit", "10 MB/s");
    case UploadRateLimit::unlimited:
        //: Upload speed limit choice without a cap
        return QCoreApplication::translate("UploadRateLimit", "Unlimited");
    }
    // Reached by a value outside the enum's cases; its label is a null string.
    return {};
}
