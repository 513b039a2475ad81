// kestrin-seal: signs and checks the seal of an install directory.
//
//   kestrin-seal sign --key PRIVATE.pem [--identifier ID] DIR
//   kestrin-seal check (--public-key HEX | --key PRIVATE.pem) [--identifier ID] DIR
//   kestrin-seal keygen PRIVATE.pem      (writes a new key, prints the public key in hex)
//
// `check` runs the uninstaller's whole verification of DIR and prints
// "valid" or the problem; exit status 0 when valid, 1 otherwise, 2 on usage
// errors.

#include "Uninstaller/Core/InstalledAppVerifier.h"
#include "Uninstaller/Core/Seal.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

// Runs one of three commands named by the first argument. The keygen command is dealt with before
// any option is parsed, since it takes nothing but a path. The other two share one option loop and
// one read of the private key file, then hand the directory and identifier to Uninstaller::Seal or
// InstalledAppVerifier. A failed check is a result, so its explanation goes to standard output
// like "valid" does; other errors go to standard error.
int usage()
{
    std::fputs("usage: kestrin-seal sign --key PRIVATE.pem [--identifier ID] DIR\n"
               "       kestrin-seal check (--public-key HEX | --key PRIVATE.pem) [--identifier ID] DIR\n"
               "       kestrin-seal keygen PRIVATE.pem\n",
               stderr);
    return 2;
}

// Leaves content untouched when the file cannot be opened. An empty file still gives true, with
// empty content.
bool readAll(const QString& path, QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    content = file.readAll();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();

    if (command == "keygen") {
        if (args.size() != 1)
            return usage();
        const auto pair = Uninstaller::Seal::generateKeyPair();
        QFile file(args[0]);
        // The pair is tested first, so a failed generation creates no file. NewOnly makes open
        // fail on an existing path, which keeps an earlier private key from being overwritten, and
        // the permissions are set at creation so that the key is open to its owner alone from the
        // start.
        if (!pair || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(pair->privateKeyPEM) != pair->privateKeyPEM.size()) {
            std::fprintf(stderr, "kestrin-seal: cannot write %s\n", argv[2]);
            return 1;
        }
        std::printf("%s\n", pair->publicKey.toHex().constData());
        return 0;
    }

    QString keyPath, publicKeyHex, identifier = QStringLiteral("com.tarrow.Kestrin"), directory;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option counts only when a value follows it. A trailing "--key" falls through to the
        // next test, fails it because of the leading "--", and ends in usage; so does a second
        // directory.
        if ((a == "--key" || a == "--public-key" || a == "--identifier") && i + 1 < args.size()) {
            const QString value = args[++i];
            (a == "--key" ? keyPath : a == "--public-key" ? publicKeyHex : identifier) = value;
        } else if (directory.isEmpty() && !a.startsWith("--")) {
            directory = a;
        } else {
            return usage();
        }
    }
    if (directory.isEmpty())
        return usage();

    QByteArray privateKey;
    // Applies to check as well: a --key file that cannot be read ends the run even when
    // --public-key is also given and would be the one used.
    if (!keyPath.isEmpty() && !readAll(keyPath, privateKey)) {
        std::fprintf(stderr, "kestrin-seal: cannot read %s\n", qPrintable(keyPath));
        return 1;
    }

    if (command == "sign") {
        if (keyPath.isEmpty())
            return usage();
        QString error;
        if (!Uninstaller::Seal::sign(directory, privateKey, identifier, &error)) {
            std::fprintf(stderr, "kestrin-seal: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (command == "check") {
        QByteArray publicKey;
        if (!publicKeyHex.isEmpty())
            publicKey = QByteArray::fromHex(publicKeyHex.toLatin1());
        else if (!keyPath.isEmpty())
            publicKey = Uninstaller::Seal::publicKeyOf(privateKey).value_or(QByteArray());
        else
            return usage();
        const auto problem = Uninstaller::InstalledAppVerifier(publicKey).verify(directory, identifier);
        std::printf("%s\n", problem ? qPrintable(problem->explanation()) : "valid");
        return problem ? 1 : 0;
    }
    return usage();
}
