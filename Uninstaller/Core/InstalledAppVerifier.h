#pragma once

// Whether an install directory really is the Kestrin application: the
// layout, the installed "share/kestrin/Info.json" with the expected
// identifier, the executable in "bin/", and the signed seal over every
// entry of the directory (see Seal.h). Every level is read through
// directory descriptors without following a link.
//
// Thread: any; no state between calls.

#include <QByteArray>
#include <QString>

#include <optional>

namespace Uninstaller {

struct AppVerificationProblem {
    enum class Kind {
        notAnAppBundle,
        missingIdentifier,
        identifierMismatch, // `foundIdentifier`
        missingExecutable,
        signatureNotValid,
    };
    Kind kind = Kind::notAnAppBundle;
    QString foundIdentifier;

    static AppVerificationProblem make(Kind kind) { return {kind, {}}; }

    // The user text (translated when a translation is loaded).
    QString explanation() const;

    friend bool operator==(const AppVerificationProblem&, const AppVerificationProblem&) = default;
};

class AppVerifying {
public:
    virtual ~AppVerifying() = default;
    // Nothing when the directory at `bundlePath` is a genuine copy of the
    // application `expectedIdentifier`; otherwise the first problem found.
    // Changes nothing.
    virtual std::optional<AppVerificationProblem> verify(const QString& bundlePath,
                                                         const QString& expectedIdentifier) const = 0;
};

class InstalledAppVerifier final : public AppVerifying {
public:
    // `sealPublicKey`: the 32-byte Ed25519 key the seal must be signed with.
    explicit InstalledAppVerifier(QByteArray sealPublicKey = builtInPublicKey());

    std::optional<AppVerificationProblem> verify(const QString& bundlePath,
                                                 const QString& expectedIdentifier) const override;

    // The key of this build (the one `cmake --install` signs with).
    static QByteArray builtInPublicKey();

    static constexpr qint64 maximumInfoSize = 1024 * 1024;

private:
    QByteArray m_publicKey;
};

} // namespace Uninstaller
