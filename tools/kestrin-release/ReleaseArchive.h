#pragma once

// Making a release: an install tree packed as .tar.xz (directories and
// regular files, modes kept, paths relative to the tree) and the signed
// feed that announces it. The private key is an Ed25519 PEM file given by
// the caller; no key is built in. Developer tool code.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace Release {

// Packs `tree` into `archive` with xz at `compressionLevel` (0 to 9); false
// with the reason when an entry is neither a directory nor a regular file,
// or writing fails.
bool pack(const QString& tree, const QString& archive, QString* problem, int compressionLevel = 6);

struct FeedFields {
    QString channel;
    std::int64_t serial = 0;
    QString version;
    std::int64_t build = 0;
    QString url;
    std::int64_t length = 0;
    QByteArray sha256; // 32 bytes
};

// The payload object for `fields`.
QJsonObject payload(const FeedFields& fields);

// {"signed": Base64 payload, "signature": Base64 Ed25519 signature} over
// the payload's compact JSON bytes, signed with the PEM private key in
// `keyFile`.
std::optional<QByteArray> signedFeed(const QByteArray& payloadBytes, const QString& keyFile, QString* problem);

// SHA-256 of a file, or nothing when it cannot be read.
std::optional<QByteArray> fileDigest(const QString& path, std::int64_t* length = nullptr);

} // namespace Release
