/*
 * Checks an install directory step by step and stops at the first problem. One descriptor for the
 * bundle is opened at the start, and the folders, the information file, the program and the seal
 * scan are all reached through it, so they concern the same directory even if its path is renamed
 * meanwhile. The cheap checks of layout, identifier and executable come first and give specific
 * problems; the seal over all entries comes last. An empty result means that every step passed.
 */
#include "Uninstaller/Core/InstalledAppVerifier.h"

#include "Uninstaller/Core/FileStatus.h"
#include "Uninstaller/Core/Seal.h"
#include "Uninstaller/SealPublicKey.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Uninstaller {

using detail::FileStatus;
using detail::UniqueFd;
using Kind = AppVerificationProblem::Kind;

QString AppVerificationProblem::explanation() const
{
    switch (kind) {
    case Kind::notAnAppBundle:
        return QCoreApplication::translate("AppVerificationProblem", "Not an app bundle");
    // Both identifier problems share one text; the identifier that was found is not shown in it.
    case Kind::missingIdentifier:
    case Kind::identifierMismatch:
        return QCoreApplication::translate("AppVerificationProblem", "Skipped: not a verified Kestrin app");
    case Kind::missingExecutable:
        return QCoreApplication::translate("AppVerificationProblem",
                                           "Skipped: not a verified Kestrin app (the executable is missing)");
    case Kind::signatureNotValid:
        return QCoreApplication::translate("AppVerificationProblem",
                                           "Skipped: not a verified Kestrin app (the code signature is not valid)");
    }
    return {};
}

namespace {

// Opens the folder `name` of `parentFD` without following a link.
UniqueFd openFolder(int parentFD, const char* name)
{
    UniqueFd folder(::openat(parentFD, name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    return folder;
}

// Reads the regular file `name` of `folderFD` (not a link, at most
// `limit` bytes).
std::optional<QByteArray> readRegularFile(int folderFD, const char* name, qint64 limit)
{
    // Checked by name before opening, so that a link, a device or an oversized file is turned away
    // without being opened.
    FileStatus checked;
    if (FileStatus::read(folderFD, QByteArray(name), checked) != 0 || !checked.isRegularFile() || checked.size > limit)
        return std::nullopt;
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since the check.
    UniqueFd file(::openat(folderFD, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    FileStatus opened;
    // The entry may have been replaced between the two calls; comparing device and inode ties the
    // open file to the one checked.
    if (!file || FileStatus::read(file.get(), opened) != 0 || !opened.sameEntry(checked) || !opened.isRegularFile())
        return std::nullopt;
    QByteArray content;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return content;
        content.append(buffer, static_cast<int>(n));
        // The file can grow after its size was checked, so the limit is enforced on the bytes
        // really read. Exactly `limit` bytes still pass.
        if (content.size() > limit)
            return std::nullopt;
    }
}

} // namespace

InstalledAppVerifier::InstalledAppVerifier(QByteArray sealPublicKey) : m_publicKey(std::move(sealPublicKey)) {}

QByteArray InstalledAppVerifier::builtInPublicKey()
{
    // The explicit length keeps a zero byte in the key from ending the copy early.
    return QByteArray(reinterpret_cast<const char*>(kestrinSealPublicKey), sizeof kestrinSealPublicKey);
}

std::optional<AppVerificationProblem> InstalledAppVerifier::verify(const QString& bundlePath,
                                                                   const QString& expectedIdentifier) const
{
    // The layout: the bundle and share/kestrin are folders, no link anywhere.
    UniqueFd bundle = openFolder(AT_FDCWD, QFile::encodeName(bundlePath).constData());
    if (!bundle)
        return AppVerificationProblem::make(Kind::notAnAppBundle);
    UniqueFd share = openFolder(bundle.get(), "share");
    // If "share" did not open, the empty descriptor makes the one test below cover both folders.
    UniqueFd contents = share ? openFolder(share.get(), "kestrin") : UniqueFd();
    if (!contents)
        return AppVerificationProblem::make(Kind::notAnAppBundle);

    // Info.json: a regular file holding a JSON object.
    const std::optional<QByteArray> infoText = readRegularFile(contents.get(), "Info.json", maximumInfoSize);
    if (!infoText)
        return AppVerificationProblem::make(Kind::notAnAppBundle);
    QJsonParseError parseError;
    const QJsonDocument info = QJsonDocument::fromJson(*infoText, &parseError);
    if (parseError.error != QJsonParseError::NoError || !info.isObject())
        return AppVerificationProblem::make(Kind::notAnAppBundle);

    // The identifier.
    const QJsonValue identifier = info.object().value(QLatin1String("CFBundleIdentifier"));
    // A missing key yields an undefined value, so this covers both an absent identifier and one of
    // another type.
    if (!identifier.isString())
        return AppVerificationProblem::make(Kind::missingIdentifier);
    if (identifier.toString() != expectedIdentifier)
        return AppVerificationProblem{Kind::identifierMismatch, identifier.toString()};

    // The executable: one name, a regular file in bin/.
    const QJsonValue executable = info.object().value(QLatin1String("CFBundleExecutable"));
    if (!executable.isString())
        return AppVerificationProblem::make(Kind::missingExecutable);
    const QString name = executable.toString();
    // A slash would lead out of bin/, as in "../share/x", and a zero character would cut the name
    // short in the system call. The names "." and ".." get past this line but are folders, which
    // the regular file test below refuses.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0')))
        return AppVerificationProblem::make(Kind::missingExecutable);
    UniqueFd bin = openFolder(bundle.get(), "bin");
    FileStatus program;
    if (!bin || FileStatus::read(bin.get(), QFile::encodeName(name), program) != 0 || !program.isRegularFile())
        return AppVerificationProblem::make(Kind::missingExecutable);

    // The seal over the whole directory.
    const std::optional<QByteArray> sealText = readRegularFile(contents.get(), "seal.json", Seal::maximumSealSize);
    // A missing, unreadable or oversized seal counts as an invalid signature, not as a broken
    // layout.
    if (!sealText)
        return AppVerificationProblem::make(Kind::signatureNotValid);
    const std::optional<std::vector<Seal::Entry>> entries = Seal::scan(bundle.get());
    // The seal is matched against the expected identifier as well as the key and the scanned
    // entries. A failed scan ends the test before `entries` is dereferenced.
    if (!entries || !Seal::matches(*sealText, m_publicKey, expectedIdentifier, *entries))
        return AppVerificationProblem::make(Kind::signatureNotValid);
    return std::nullopt;
}

} // namespace Uninstaller
