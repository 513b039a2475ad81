#pragma once

// The validated version identity of the running program, read from its
// information dictionary (":/Info.json", written at build time).
// An immutable value; any thread.

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

// The program's information dictionary: ":/Info.json", or an empty object
// when the program embeds none or it is not a JSON object. Read once.
const QJsonObject& mainInfo();

class BuildInfo {
    Q_DECLARE_TR_FUNCTIONS(BuildInfo)
public:
    QString marketingVersion; // "1.2.3": three numbers, none with a leading zero
    std::int64_t build = 0;   // 1 … 999,999,999
    QString gitRevision;      // 40 lower-case hex digits, optionally "-dirty"; or "unknown"

    // Absent when the version or the build number is invalid; a bad or
    // missing revision becomes "unknown".
    static std::optional<BuildInfo> make(const QString& marketingVersion, const QString& build,
                                         const std::optional<QString>& gitRevision);

    // From an information dictionary: "CFBundleShortVersionString" and
    // "CFBundleVersion" count only as strings (anything else is the empty
    // string), "KestrinGitRevision" only as a string.
    static std::optional<BuildInfo> fromInfo(const QJsonObject& info);

    // fromInfo(mainInfo()), evaluated once.
    static const std::optional<BuildInfo>& current();

    // "Version 2.1.0 (57)" in the interface language.
    QString displayVersion() const;

    friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};
