#pragma once

// The install seal: "share/kestrin/seal.json" inside an install directory
// lists every entry of the directory (folders, regular files with their
// SHA-256, symbolic links with their target text; the seal itself left out)
// and names the bundle identifier. The listing is signed with Ed25519.
//
//   {"format": 1,
//    "document": {"identifier": "...", "entries": [{"path": "bin", "type": "folder"},
//                 {"path": "bin/kestrin", "type": "file", "sha256": "<hex>"},
//                 {"path": "lib/a.so", "type": "link", "target": "a.so.1"}, ...]},
//    "signature": "<base64 of the signature over the compact JSON of document>"}
//
// The tree is read through directory descriptors without following any
// link; entries of another kind (FIFO, socket, device) cannot be sealed.
// Thread: any; no shared state.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace Uninstaller::Seal {

inline constexpr const char* sealPath = "share/kestrin/seal.json";

struct Entry {
    enum class Type { folder, file, link };
    QString path; // relative, "/"-separated
    Type type = Type::file;
    QByteArray sha256;     // lower-case hex, files only
    QByteArray linkTarget; // links only
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Every entry below the open folder `rootFD` except the seal, sorted by
// path. Fails (with a reason in `error`) on an entry of another kind, on
// more than `maximumEntries` entries or `maximumDepth` levels, or on a read
// error.
std::optional<std::vector<Entry>> scan(int rootFD, QString* error = nullptr);

inline constexpr int maximumDepth = 64;
inline constexpr std::size_t maximumEntries = 200000;
inline constexpr qint64 maximumSealSize = 64 * 1024 * 1024;

// The bytes that are signed.
QByteArray documentBytes(const QString& identifier, const std::vector<Entry>& entries);

// Whether `sealText` is a seal of `identifier` signed by `publicKey` (32
// raw bytes) that lists exactly `entries`.
bool matches(const QByteArray& sealText, const QByteArray& publicKey, const QString& identifier,
             const std::vector<Entry>& entries);

// Writes the seal of the install directory at `installDirectory`, signed
// with the Ed25519 private key in `privateKeyPEM`. Returns false with a
// reason in `error`.
bool sign(const QString& installDirectory, const QByteArray& privateKeyPEM, const QString& identifier,
          QString* error = nullptr);

// A fresh key pair: the private key as PEM, the public key as 32 raw bytes.
struct KeyPair {
    QByteArray privateKeyPEM;
    QByteArray publicKey;
};
std::optional<KeyPair> generateKeyPair();

// The raw public key of a PEM private key.
std::optional<QByteArray> publicKeyOf(const QByteArray& privateKeyPEM);

} // namespace Uninstaller::Seal
