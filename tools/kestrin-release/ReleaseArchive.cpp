/*
 * Packs a folder tree into an xz-compressed tar and builds the signed JSON that describes it. The
 * functions share no state; the caller passes the result of one to the next. pack has to finish
 * before fileDigest reads the archive, the digest and length then go into payload, and signedFeed
 * signs the serialised bytes of that object. Failures come back as false or an empty optional, and
 * pack and signedFeed also give a reason through fail.
 */
#include "ReleaseArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <archive.h>
#include <archive_entry.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace Release {

namespace {

// Always returns false, so a bool function can store the reason and leave in one statement. A null
// problem is accepted and the text is dropped.
bool fail(QString* problem, const QString& text)
{
    if (problem)
        *problem = text;
    return false;
}

} // namespace

bool pack(const QString& tree, const QString& archivePath, QString* problem, int compressionLevel)
{
    // The deleter frees the writer on every early return below.
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_add_filter_xz(writer.get());
    if (archive_write_set_filter_option(writer.get(), "xz", "compression-level",
                                        std::to_string(compressionLevel).c_str())
        != ARCHIVE_OK)
        return fail(problem, QString::fromUtf8(archive_error_string(writer.get())));
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_filename(writer.get(), QFile::encodeName(archivePath).constData()) != ARCHIVE_OK)
        return fail(problem, QString::fromUtf8(archive_error_string(writer.get())));
    QStringList paths;
    QDirIterator walk(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        paths.push_back(walk.next());
    // The iterator promises no order, so sorting gives an unchanged tree the same entry order each
    // time. It also puts a folder before its contents, since "lib" is a prefix of "lib/a" and
    // sorts first.
    paths.sort();
    const QDir root(tree);
    for (const QString& path : paths) {
        struct stat status {};
        // lstat looks at a symbolic link itself and not at its target, so a link is refused by the
        // check below instead of being packed as the file it points to.
        if (lstat(QFile::encodeName(path).constData(), &status) != 0)
            return fail(problem, QStringLiteral("cannot read %1").arg(path));
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            return fail(problem, QStringLiteral("neither a folder nor a file: %1").arg(path));
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), root.relativeFilePath(path).toUtf8().constData());
        archive_entry_set_filetype(entry.get(), S_ISDIR(status.st_mode) ? AE_IFDIR : AE_IFREG);
        // The mask keeps the owner's bits but drops write permission for group and others as well
        // as the setuid, setgid and sticky bits: 0664 becomes 0644 and 0775 becomes 0755.
        archive_entry_set_perm(entry.get(), status.st_mode & 0755);
        archive_entry_set_mtime(entry.get(), status.st_mtime, 0);
        // Tar stores the size in the header, ahead of the data, so it must be set before the
        // header is written. A folder has no data, so the size lstat reports for it is replaced by
        // 0.
        archive_entry_set_size(entry.get(), S_ISREG(status.st_mode) ? status.st_size : 0);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return fail(problem, QString::fromUtf8(archive_error_string(writer.get())));
        if (S_ISREG(status.st_mode)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return fail(problem, QStringLiteral("cannot read %1").arg(path));
            while (!file.atEnd()) {
                const QByteArray chunk = file.read(1 << 20);
                if (archive_write_data(writer.get(), chunk.constData(), static_cast<size_t>(chunk.size())) < 0)
                    return fail(problem, QString::fromUtf8(archive_error_string(writer.get())));
            }
        }
    }
    // Closing writes the end of the archive and flushes the compressor, so it can still fail.
    // Calling it here makes that failure visible; the deleter would discard the result.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return fail(problem, QString::fromUtf8(archive_error_string(writer.get())));
    return true;
}

QJsonObject payload(const FeedFields& fields)
{
    // JSON numbers are held as doubles here, which are exact for whole numbers up to 2^53. The
    // digest is written as hex, 64 characters for 32 bytes.
    return QJsonObject{
        {"product", "com.tarrow.Kestrin"},
        {"channel", fields.channel},
        {"serial", static_cast<double>(fields.serial)},
        {"version", fields.version},
        {"build", static_cast<double>(fields.build)},
        {"archive", QJsonObject{{"url", fields.url},
                                {"length", static_cast<double>(fields.length)},
                                {"sha256", QString::fromLatin1(fields.sha256.toHex())}}},
    };
}

// Signs the bytes exactly as given and embeds those same bytes as Base64. A reader can therefore
// check the signature over the decoded bytes without having to reproduce the JSON formatting.
std::optional<QByteArray> signedFeed(const QByteArray& payloadBytes, const QString& keyFile, QString* problem)
{
    FILE* file = std::fopen(QFile::encodeName(keyFile).constData(), "rb");
    if (!file) {
        fail(problem, QStringLiteral("cannot read the key file %1").arg(keyFile));
        return std::nullopt;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr),
                                                           &EVP_PKEY_free);
    // The key is in memory by now, so the file is closed before the checks and no later return has
    // to do it.
    std::fclose(file);
    // Other key types load from PEM too; they are refused because the signing below relies on
    // Ed25519's fixed 64-byte signature.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        fail(problem, QStringLiteral("the key file holds no Ed25519 private key"));
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t size = 64;
    // Ed25519 does its own hashing, so no digest is named and the message is signed in one call
    // rather than in pieces. size goes in as the room in the buffer and comes back as the length
    // written.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                          reinterpret_cast<const unsigned char*>(payloadBytes.constData()),
                          static_cast<size_t>(payloadBytes.size()))
               != 1) {
        fail(problem, QStringLiteral("signing failed"));
        return std::nullopt;
    }
    return QJsonDocument(QJsonObject{{"signed", QString::fromLatin1(payloadBytes.toBase64())},
                                     {"signature", QString::fromLatin1(signature.toBase64())}})
        .toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> fileDigest(const QString& path, std::int64_t* length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    // The length is set only on success, so a caller must not use it when the result is empty.
    if (length)
        *length = file.size();
    return hash.result();
}

} // namespace Release
