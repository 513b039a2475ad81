#pragma once

// The update feed: what a feed body must be before anything it names is
// fetched. The body is a JSON object {"signed": Base64 payload,
// "signature": Base64 Ed25519 signature of the payload bytes}; the
// signature is checked with the configured public key before the payload
// is parsed at all. The payload is a JSON object:
//   "product"  "com.tarrow.Kestrin"
//   "channel"  the configured channel ("test" or "production")
//   "serial"   integer; grows with every feed published
//   "version"  "1.2.3"
//   "build"    integer 1 … 999,999,999
//   "archive"  {"url": text, "length": integer bytes, "sha256": 64 hex digits}
// Pure; any thread.

#include "Core/Updates/UpdateConfiguration.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <variant>

// Why an update check or install stopped; the numbers are the codes shown
// in logs and alerts.
enum class UpdateErrorCode : int {
    noUpdate = 1001,
    network = 1002,
    feedRefused = 1003,
    replayedFeed = 1004,
    archiveRefused = 1005,
    installFailed = 1006,
};

struct UpdateArchive {
    QUrl url;
    std::int64_t length = 0;
    QByteArray sha256; // 32 bytes

    friend bool operator==(const UpdateArchive&, const UpdateArchive&) = default;
};

struct UpdateFeedItem {
    std::int64_t serial = 0;
    QString version;
    std::int64_t build = 0;
    UpdateArchive archive;

    friend bool operator==(const UpdateFeedItem&, const UpdateFeedItem&) = default;
};

namespace UpdateFeed {

inline const QString product = QStringLiteral("com.tarrow.Kestrin");
constexpr qint64 maxBodyBytes = 64 * 1024;
constexpr std::int64_t maxArchiveBytes = 2LL * 1024 * 1024 * 1024;

using Result = std::variant<UpdateFeedItem, UpdateErrorCode>;

// The feed's update when the body is signed by `publicKey` (the 32 raw
// bytes) and names this product and channel, a serial not below
// `storedSerial` (else replayedFeed), an archive on an address the channel
// accepts, and a build above `currentBuild` (else noUpdate). Anything else
// malformed or unsigned: feedRefused.
Result verify(const QByteArray& body, const QByteArray& publicKey, UpdateChannel channel,
              std::int64_t storedSerial, std::int64_t currentBuild);

// Ed25519 over `message`. False for a key or signature of the wrong size.
bool signatureMatches(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

} // namespace UpdateFeed
