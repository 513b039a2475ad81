// kestrin-release: packs an install tree as a .tar.xz and writes the signed
// feed that announces it. The Ed25519 private key (PEM) comes from the file
// named on the command line; none is built in. Developer tool.
//
//   kestrin-release --tree DIR --key KEY.pem --channel test|production
//                   --serial N --url ARCHIVE_URL --archive OUT.tar.xz
//                   --feed OUT.json [--compression-level 0-9]
// The version and build come from the tree's share/kestrin/Info.json; the
// archive is xz at level 6 unless told (a lower level packs much faster).

#include "ReleaseArchive.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Returns 2 for main to pass on. Besides bad options it also reports an unusable Info.json and an
// archive that cannot be read back.
int usage(const char* why)
{
    std::fprintf(stderr,
                 "kestrin-release: %s\n"
                 "usage: kestrin-release --tree DIR --key KEY.pem --channel test|production --serial N\n"
                 "                       --url ARCHIVE_URL --archive OUT.tar.xz --feed OUT.json\n"
                 "                       [--compression-level 0-9]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::map<std::string, QString> options;
    // Walks name and value together. The bound keeps argv[i + 1] valid, so a last name without a
    // value is not visited here and is left to the count check below.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name.rfind("--", 0) != 0)
            return usage("options come in pairs");
        // The key is stored without its two dashes, and when an option is repeated the last value
        // wins.
        options[name.substr(2)] = QString::fromLocal8Bit(argv[i + 1]);
    }
    // argc includes the program name, so complete pairs make it odd: one pair gives 3, and 4 means
    // one argument is left over.
    if (argc % 2 == 0)
        return usage("an option lacks its value");
    // After this loop the lookups with operator[] find an existing entry for each of these names;
    // for an absent one they would quietly insert an empty string.
    for (const char* required : {"tree", "key", "channel", "serial", "url", "archive", "feed"}) {
        if (!options.count(required))
            return usage((std::string("missing --") + required).c_str());
    }
    const QString channel = options["channel"];
    if (channel != QLatin1String("test") && channel != QLatin1String("production"))
        return usage("the channel is test or production");
    bool serialOk = false;
    const qlonglong serial = options["serial"].toLongLong(&serialOk);
    // Empty text, other characters and overflow all clear serialOk. Zero is accepted.
    if (!serialOk || serial < 0)
        return usage("the serial is a whole number");

    int compressionLevel = 6;
    if (options.count("compression-level")) {
        bool levelOk = false;
        compressionLevel = options["compression-level"].toInt(&levelOk);
        if (!levelOk || compressionLevel < 0 || compressionLevel > 9)
            return usage("the compression level is 0 to 9");
    }

    // The version and build are read before packing, so a tree without them is refused before the
    // slow step starts.
    QFile infoFile(options["tree"] + QStringLiteral("/share/kestrin/Info.json"));
    if (!infoFile.open(QIODevice::ReadOnly))
        return usage("the tree has no share/kestrin/Info.json");
    // Text that is not valid JSON gives an empty object here, not an error. The version is then
    // empty and the build 0, which the check below refuses.
    const QJsonObject info = QJsonDocument::fromJson(infoFile.readAll()).object();
    Release::FeedFields fields;
    fields.channel = channel;
    fields.serial = serial;
    fields.version = info.value(QLatin1String("CFBundleShortVersionString")).toString();
    // The build has to be a JSON string holding a whole number. A bare number or text such as
    // "1.2" converts to 0 and is refused.
    fields.build = info.value(QLatin1String("CFBundleVersion")).toString().toLongLong();
    fields.url = options["url"];
    if (fields.version.isEmpty() || fields.build < 1)
        return usage("Info.json lacks a version or build");

    QString problem;
    if (!Release::pack(options["tree"], options["archive"], &problem, compressionLevel)) {
        std::fprintf(stderr, "kestrin-release: %s\n", qPrintable(problem));
        return 1;
    }
    // Reads the finished archive back from disk, so the digest and length describe the bytes
    // actually written. This also fills fields.length, so it must run before the payload is made.
    const std::optional<QByteArray> digest = Release::fileDigest(options["archive"], &fields.length);
    if (!digest)
        return usage("cannot read the archive back");
    fields.sha256 = *digest;
    // Serialised once: these exact bytes are both signed and embedded in the feed.
    const QByteArray payload = QJsonDocument(Release::payload(fields)).toJson(QJsonDocument::Compact);
    const std::optional<QByteArray> feed = Release::signedFeed(payload, options["key"], &problem);
    if (!feed) {
        std::fprintf(stderr, "kestrin-release: %s\n", qPrintable(problem));
        return 1;
    }
    // QSaveFile writes to a temporary file and replaces the target only at commit, so a failed
    // write leaves an existing feed as it was. Writing it last means a failed pack or signature
    // produces no new feed.
    QSaveFile out(options["feed"]);
    if (!out.open(QIODevice::WriteOnly) || out.write(*feed) != feed->size() || !out.commit()) {
        std::fprintf(stderr, "kestrin-release: cannot write the feed\n");
        return 1;
    }
    // The result goes to stdout as version, archive length and SHA-256 in hex, while errors go to
    // stderr, so a script can capture this line alone.
    std::printf("%s %lld %s\n", qPrintable(fields.version), static_cast<long long>(fields.length),
                digest->toHex().constData());
    return 0;
}
