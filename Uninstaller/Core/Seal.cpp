/*
 * Turns a directory tree into a sorted JSON listing, signs that listing, and later checks a seal
 * against a tree. When sealing, sign reads the key, walks the tree through scan and its Scanner,
 * builds the document with documentObject, signs its compact bytes and writes document and
 * signature together. When checking, matches first tests the signature over the document held in
 * the seal, then compares that document with one built from the caller's entries. Both directions
 * depend on documentObject and on the order scan gives, so a change to either alters the signed
 * bytes and makes existing seals stop matching.
 */
#include "Uninstaller/Core/Seal.h"

#include "Uninstaller/Core/FileStatus.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace Uninstaller::Seal {

using detail::FileStatus;
using detail::UniqueFd;

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Callers may pass null when they do not want the reason, so failures are reported through here
// and not by writing to the pointer directly.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString errnoText(const QString& path, int number)
{
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(number));
}

// Reads from the descriptor's current offset to the end, so it needs a freshly opened file. An
// empty file still yields a digest, that of zero bytes; nullopt means that reading or hashing
// failed.
std::optional<QByteArray> sha256Of(int fd)
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any byte arrives; that is no read error, so the
        // same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    // The digest goes into JSON as text, so the 32 bytes become 64 lower-case hex characters. A
    // comparison with a seal needs this exact spelling.
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex();
}

// Collects the entries of one walk. scanFolder and scanEntry call each other depth first and share
// both fields, so the first failure unwinds the whole walk with its reason in `error`. After a
// failure `entries` holds a partial listing that must not be used; scan drops it.
struct Scanner {
    std::vector<Entry> entries;
    QString error;

    bool scanFolder(int folderFD, const QString& prefix, int depth)
    {
        // The root is depth 0, so a folder 64 components down is still read and one with 65
        // components ends the scan. Since each level keeps its descriptor open while its children
        // are visited, this also bounds the open descriptors.
        if (depth > maximumDepth) {
            error = prefix + QStringLiteral(": folders nested too deep");
            return false;
        }
        std::vector<QByteArray> names;
        if (int e = detail::readEntryNames(folderFD, names); e != 0) {
            error = errnoText(prefix, e);
            return false;
        }
        for (const QByteArray& name : names) {
            // The root has an empty prefix, which keeps paths relative: "bin" at the top, then
            // "bin/kestrin" below it, with no leading slash.
            const QString path = prefix.isEmpty() ? QFile::decodeName(name) : prefix + QLatin1Char('/') + QFile::decodeName(name);
            // The seal cannot contain its own digest, and it is written after the scan. Leaving it
            // out gives the same listing before and after sealing. Its parent folders are still
            // listed like any others.
            if (path == QLatin1String(sealPath))
                continue;
            // Tested before the entry is added, so the list never grows past the limit; the seal
            // skipped above does not count towards it.
            if (entries.size() >= maximumEntries) {
                error = QStringLiteral("too many entries");
                return false;
            }
            if (!scanEntry(folderFD, name, path, depth))
                return false;
        }
        return true;
    }

    bool scanEntry(int folderFD, const QByteArray& name, const QString& path, int depth)
    {
        // The kind is decided from this status. Folders and files are then opened and compared
        // with it, so that the thing read is the thing that was classified.
        FileStatus status;
        if (int e = FileStatus::read(folderFD, name, status); e != 0) {
            error = errnoText(path, e);
            return false;
        }
        if (status.isLink()) {
            QByteArray target(4096, Qt::Uninitialized);
            const ssize_t n = ::readlinkat(folderFD, name.constData(), target.data(), static_cast<std::size_t>(target.size()));
            // readlinkat neither adds a terminator nor reports truncation. A result that fills the
            // whole buffer may have been cut off, so it is refused; the longest accepted target is
            // 4095 bytes.
            if (n < 0 || n >= target.size()) {
                error = errnoText(path, n < 0 ? errno : ENAMETOOLONG);
                return false;
            }
            target.truncate(static_cast<int>(n));
            entries.push_back(Entry{path, Entry::Type::link, {}, target});
            return true;
        }
        if (status.isFolder()) {
            // Between the status and this call the name may come to mean something else.
            // O_NOFOLLOW refuses a link, O_DIRECTORY refuses a non-folder, and sameEntry catches a
            // different folder under the same name.
            UniqueFd folder(::openat(folderFD, name.constData(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
            FileStatus opened;
            if (!folder || FileStatus::read(folder.get(), opened) != 0 || !opened.sameEntry(status)) {
                error = path + QStringLiteral(": changed while it was read");
                return false;
            }
            entries.push_back(Entry{path, Entry::Type::folder, {}, {}});
            return scanFolder(folder.get(), path, depth + 1);
        }
        if (status.isRegularFile()) {
            // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name meanwhile; the
            // isRegularFile test on the opened descriptor then refuses it.
            UniqueFd file(::openat(folderFD, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            FileStatus opened;
            if (!file || FileStatus::read(file.get(), opened) != 0 || !opened.sameEntry(status) || !opened.isRegularFile()) {
                error = path + QStringLiteral(": changed while it was read");
                return false;
            }
            const std::optional<QByteArray> digest = sha256Of(file.get());
            if (!digest) {
                error = path + QStringLiteral(": cannot be read");
                return false;
            }
            entries.push_back(Entry{path, Entry::Type::file, *digest, {}});
            return true;
        }
        // An entry of another kind fails the scan instead of being passed over, since a listing
        // without it would claim to describe the whole tree.
        error = path + QStringLiteral(": neither a file, a folder nor a link");
        return false;
    }
};

// These words are part of the signed document; renaming one would make existing seals fail to
// match. The last return serves a value outside the enumeration.
const char* typeName(Entry::Type type)
{
    switch (type) {
    case Entry::Type::folder:
        return "folder";
    case Entry::Type::file:
        return "file";
    case Entry::Type::link:
        return "link";
    }
    return "file";
}

// Object keys may be inserted in any order because QJsonObject keeps them sorted, but the array
// keeps the order of `entries`. Callers therefore pass the list sorted as scan returns it. A
// folder becomes {"path":"bin","type":"folder"}, with neither digest nor target.
QJsonObject documentObject(const QString& identifier, const std::vector<Entry>& entries)
{
    QJsonArray list;
    for (const Entry& entry : entries) {
        QJsonObject object{{"path", entry.path}, {"type", QLatin1String(typeName(entry.type))}};
        if (entry.type == Entry::Type::file)
            object.insert("sha256", QString::fromLatin1(entry.sha256));
        if (entry.type == Entry::Type::link)
            object.insert("target", QFile::decodeName(entry.linkTarget));
        list.append(object);
    }
    return QJsonObject{{"identifier", identifier}, {"entries", list}};
}

bool verifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    // The call below is told to read 32 bytes whatever the array holds, so a shorter key must be
    // turned away first.
    if (publicKey.size() != 32)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.constData()), 32));
    MdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; OpenSSL expects null here and the
    // message in a single call.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The result is 1 for a valid signature, while 0 and negative values stand for a mismatch or
    // an error. Comparing with 1 keeps an error from counting as success.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<std::size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<std::size_t>(message.size()))
           == 1;
}

// Gives null for text that is not a PEM private key and for a key of another algorithm. The BIO
// reads the caller's bytes in place, which works because it is gone before this function returns.
Pkey readPrivateKey(const QByteArray& pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

std::optional<QByteArray> rawPublicKey(EVP_PKEY* key)
{
    QByteArray raw(32, Qt::Uninitialized);
    std::size_t length = 32;
    // `length` goes in as the room available and comes back as the bytes written; anything but 32
    // is not a raw Ed25519 key.
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 || length != 32)
        return std::nullopt;
    return raw;
}

} // namespace

std::optional<std::vector<Entry>> scan(int rootFD, QString* error)
{
    Scanner scanner;
    if (!scanner.scanFolder(rootFD, QString(), 0)) {
        setError(error, scanner.error);
        return std::nullopt;
    }
    // Folder reading promises no order, while the signed bytes depend on it. QString compares by
    // code unit and not by locale, so the result is the same on each machine. "bin-x" sorts
    // between "bin" and "bin/kestrin", since "-" comes before "/"; a folder's content need not
    // follow it directly.
    std::sort(scanner.entries.begin(), scanner.entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return std::move(scanner.entries);
}

QByteArray documentBytes(const QString& identifier, const std::vector<Entry>& entries)
{
    return QJsonDocument(documentObject(identifier, entries)).toJson(QJsonDocument::Compact);
}

bool matches(const QByteArray& sealText, const QByteArray& publicKey, const QString& identifier,
             const std::vector<Entry>& entries)
{
    QJsonParseError parseError;
    const QJsonDocument seal = QJsonDocument::fromJson(sealText, &parseError);
    if (parseError.error != QJsonParseError::NoError || !seal.isObject())
        return false;
    const QJsonObject root = seal.object();
    // A missing "format" reads as undefined, which differs from 1 and is refused like an unknown
    // format.
    if (root.value("format") != QJsonValue(1) || !root.value("document").isObject() || !root.value("signature").isString())
        return false;
    // With this option a stray character makes the result empty instead of being skipped during
    // decoding.
    const auto signature = QByteArray::fromBase64Encoding(root.value("signature").toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    // The signature is checked over the document written out again in compact form, not over the
    // bytes in the file. Whitespace and key order in the seal are thus irrelevant, which is why
    // sign can store it indented.
    const QJsonObject document = root.value("document").toObject();
    if (!signature || !verifySignature(QJsonDocument(document).toJson(QJsonDocument::Compact), *signature, publicKey))
        return false;
    // Signed: now the listing must name this identifier and this very tree.
    return document == documentObject(identifier, entries);
}

// The key is checked before the tree is touched, and the seal is written last, so a failure in
// between leaves an earlier seal as it was.
bool sign(const QString& installDirectory, const QByteArray& privateKeyPEM, const QString& identifier, QString* error)
{
    Pkey key = readPrivateKey(privateKeyPEM);
    if (!key) {
        setError(error, QStringLiteral("not an Ed25519 private key"));
        return false;
    }
    // O_NOFOLLOW applies to the last component: an install directory that is itself a link is
    // refused, while links further up the path are followed.
    UniqueFd root(::open(QFile::encodeName(installDirectory).constData(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        setError(error, errnoText(installDirectory, errno));
        return false;
    }
    const std::optional<std::vector<Entry>> entries = scan(root.get(), error);
    if (!entries)
        return false;
    const QJsonObject document = documentObject(identifier, *entries);
    const QByteArray message = QJsonDocument(document).toJson(QJsonDocument::Compact);

    MdCtx ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The first EVP_DigestSign has no output buffer and just reports the size needed; the second,
    // with the same message, produces the signature.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<std::size_t>(message.size())) != 1) {
        setError(error, QStringLiteral("signing failed"));
        return false;
    }
    QByteArray signature(static_cast<int>(length), Qt::Uninitialized);
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<std::size_t>(message.size())) != 1) {
        setError(error, QStringLiteral("signing failed"));
        return false;
    }
    signature.truncate(static_cast<int>(length));

    const QJsonObject seal{{"format", 1}, {"document", document}, {"signature", QString::fromLatin1(signature.toBase64())}};
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves no half seal. It creates no folders; the seal's folder must already exist.
    QSaveFile file(installDirectory + QLatin1Char('/') + QLatin1String(sealPath));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(seal).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

std::optional<KeyPair> generateKeyPair()
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return std::nullopt;
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher leaves the PEM unencrypted, which fits readPrivateKey, where no passphrase
    // is supplied.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    const std::optional<QByteArray> publicKey = rawPublicKey(key.get());
    if (!publicKey)
        return std::nullopt;
    // `data` points into the BIO's own memory, so the bytes are copied here before the BIO is
    // freed.
    return KeyPair{QByteArray(data, static_cast<int>(size)), *publicKey};
}

// Derives the public half in the 32-byte form that matches takes as `publicKey`; nullopt when
// readPrivateKey refuses the text.
std::optional<QByteArray> publicKeyOf(const QByteArray& privateKeyPEM)
{
    Pkey key = readPrivateKey(privateKeyPEM);
    if (!key)
        return std::nullopt;
    return rawPublicKey(key.get());
}

} // namespace Uninstaller::Seal
