/*
 * Answers the help and version options as plain text, without needing an application object.
 * answer() scans the arguments, lets usage() or version() build the text, writes it to the given
 * stream and returns the exit status. An empty result means that no such option was found and the
 * program should carry on.
 */
#include "Program/CommandLine.h"

#include "Core/Platform/BuildInfo.h"

namespace CommandLine {

QString usage()
{
    return QStringLiteral(
        "Usage: kestrin [OPTION]... [FILE.torrent | MAGNET-LINK]\n"
        "\n"
        "Kestrin plays a video from a torrent while it downloads.\n"
        "\n"
        "It opens the .torrent file or the magnet link (\"magnet:?xt=urn:btih:...\")\n"
        "given first; a .torrent file can also be named by a file:// URL. When\n"
        "Kestrin already runs for this user, the input goes to that window and\n"
        "this process exits. Arguments after \"--\" are always inputs.\n"
        "\n"
        "Options:\n"
        "  --swarm-loopback-peers PORTS  meet only the peers on 127.0.0.1 at these\n"
        "                                comma-separated ports (a local swarm, for\n"
        "                                example a seeder on this machine); also\n"
        "                                written --swarm-loopback-peers=PORTS\n"
        "  --swarm-loopback-dht          with --swarm-loopback-peers: run the DHT\n"
        "                                too, on 127.0.0.1 without bootstrap nodes\n"
        "  --silent                      play without sound (as KESTRIN_SILENT=1)\n"
        "  -h, --help                    print this help and exit\n"
        "  --version                     print the version and exit\n"
        "\n"
        "The --harness-... and --gate-... options run the diagnostic self-tests\n"
        "described in the README.\n");
}

QString version()
{
    // Without build information a fixed line is printed, so "--version" still gets an answer and
    // status 0.
    const std::optional<BuildInfo>& build = BuildInfo::current();
    if (!build)
        return QStringLiteral("Kestrin (version unknown)\n");
    return QStringLiteral("Kestrin %1 (%2)\nrevision %3\n")
        .arg(build->marketingVersion)
        .arg(build->build)
        .arg(build->gitRevision);
}

std::optional<int> answer(const QStringList& arguments, std::FILE* out)
{
    // Starts at 1 because the first entry is the program path.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Everything after this is an input, so "kestrin -- --help" prints nothing here.
        if (argument == QStringLiteral("--"))
            return std::nullopt;
        const bool help = argument == QStringLiteral("--help") || argument == QStringLiteral("-h");
        // Other arguments are passed over, not rejected; unknown options are not reported here.
        if (!help && argument != QStringLiteral("--version"))
            continue;
        // The first match decides: "kestrin --version --help" prints the version only and returns
        // 0.
        const QByteArray text = (help ? usage() : version()).toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), out);
        // Flushed here, so the text is out even if the process then ends without the usual stream
        // cleanup.
        std::fflush(out);
        return 0;
    }
    return std::nullopt;
}

} // namespace CommandLine
