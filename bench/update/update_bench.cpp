// bench/update: verifying (SHA-256), unpacking and swapping in a 50 MB
// update archive, against `sha256sum` plus `tar -xJf` of the same archive
// in the same run. Prints both times and their ratio; never fails on time.
//
//   update_bench [MEGABYTES]

#include "Core/Updates/UpdateInstall.h"
#include "ReleaseArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

double seconds(std::chrono::steady_clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

// Lays out a release tree: an Info.json with the identity fields, then one 1 MiB file of random
// bytes per megabyte. The identifier, version and build number must match the values main hands to
// UpdateInstall::describes, or the chain there ends before the swap.
void writeTree(const QString& root, qint64 megabytes)
{
    QDir().mkpath(root + "/bin");
    QDir().mkpath(root + "/share/kestrin");
    QFile info(root + "/share/kestrin/Info.json");
    info.open(QIODevice::WriteOnly);
    info.write(QJsonDocument(QJsonObject{{"CFBundleIdentifier", "com.tarrow.Kestrin"},
                                         {"CFBundleShortVersionString", "2.0.0"},
                                         {"CFBundleVersion", "20"}})
                   .toJson());
    // The fixed seed gives the same bytes on every run, so times can be compared. Random words
    // hardly compress, which keeps the archive about as large as the tree.
    std::mt19937_64 random(42);
    for (qint64 i = 0; i < megabytes; ++i) {
        QByteArray chunk(1 << 20, '\0');
        auto* words = reinterpret_cast<std::uint64_t*>(chunk.data());
        for (std::size_t w = 0; w < chunk.size() / sizeof(std::uint64_t); ++w)
            words[w] = random();
        // Padded to three digits, so 7 becomes part-007; from 1000 on the number just grows wider.
        QFile file(root + QStringLiteral("/bin/part-%1").arg(i, 3, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write(chunk);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // toLongLong gives 0 for text that is not a number, and the tree then holds only Info.json.
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 50;
    QTemporaryDir scratch;
    const QString release = scratch.path() + "/release";
    writeTree(release, megabytes);
    const QString archive = scratch.path() + "/update.tar.xz";
    QString problem;
    if (!Release::pack(release, archive, &problem)) {
        std::fprintf(stderr, "pack: %s\n", qPrintable(problem));
        return 1;
    }
    const QString install = scratch.path() + "/opt/Kestrin";
    // The folder that swap replaces has to exist first; it is made before the clock starts, so it
    // costs neither side time.
    QDir().mkpath(install + "/share/kestrin");
    std::printf("archive: %.1f MB\n", static_cast<double>(QFile(archive).size()) / 1e6);

    // Ours: digest, unpack beside the install, check, swap.
    const auto ourStart = std::chrono::steady_clock::now();
    // The digest is computed for its cost and is not compared with a known value; a missing one
    // still stops the chain below.
    const std::optional<QByteArray> digest = Release::fileDigest(archive);
    const std::optional<QString> staging = UpdateInstall::makeStagingFolder(install);
    // The && order matters: *staging is read only after both optionals are known to hold a value,
    // and each step runs only if the one before it succeeded.
    const bool unpacked = digest && staging && UpdateInstall::unpack(archive, *staging, &problem)
                          && UpdateInstall::describes(*staging, {"com.tarrow.Kestrin", "2.0.0", 20}, &problem);
    const bool swapped = unpacked && UpdateInstall::swap(install, *staging, {}, &problem).has_value();
    const double ours = seconds(std::chrono::steady_clock::now() - ourStart);
    if (!swapped) {
        std::fprintf(stderr, "update: %s\n", qPrintable(problem));
        return 1;
    }

    // The tools: sha256sum, then tar -xJf into an empty folder.
    const QString plain = scratch.path() + "/plain";
    QDir().mkpath(plain);
    const auto toolStart = std::chrono::steady_clock::now();
    const int sum = QProcess::execute(QStringLiteral("sha256sum"), {archive});
    // execute blocks until the program ends, so process start-up counts towards the tools' time.
    // It returns a negative code when a program cannot start, which the non-zero check below also
    // catches.
    const int tar = QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-xJf"), archive, QStringLiteral("-C"), plain});
    const double tools = seconds(std::chrono::steady_clock::now() - toolStart);
    if (sum != 0 || tar != 0) {
        std::fprintf(stderr, "sha256sum or tar failed\n");
        return 1;
    }
    std::printf("verify+unpack+swap: %.3f s\nsha256sum + tar -xJf: %.3f s\nratio: %.2f (target <= 1.5)\n", ours, tools,
                ours / tools);
    return 0;
}
