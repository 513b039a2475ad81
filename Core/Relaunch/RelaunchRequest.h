#pragma once

// What a relaunching process tells the next one, as command-line arguments:
// the history key of the file that plays ("--resume-last=<Base64 JSON>"),
// the relaunch handoff file holding its torrent ("--resume-torrent=<path>")
// and the diagnostic options carried over. A value; pure.

#include "Core/History/HistoryIdentity.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

struct RelaunchRequest {
    std::optional<HistoryKey> resumeKey;
    std::optional<QString> torrentFile; // a file-system path
    QStringList keptArguments;

    // "--resume-last=…", the kept arguments, then "--resume-torrent=…";
    // only the kept arguments without a key.
    QStringList arguments() const;

    // The options of this process carried over, in this order when present:
    // "--silent" (also for KESTRIN_SILENT=1), "--swarm-loopback-peers=V",
    // "--cleanup-delay=V", "--swarm-loopback-dht".
    static QStringList verificationArguments(const QStringList& arguments, const QHash<QString, QString>& environment);
    // The process environment as verificationArguments takes it.
    static QHash<QString, QString> processEnvironment();

    friend bool operator==(const RelaunchRequest&, const RelaunchRequest&) = default;
};
