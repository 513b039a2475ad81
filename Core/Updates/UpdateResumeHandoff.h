#pragma once

// The arguments an update install leaves for the next launch, so that the
// new version reopens the file that was playing: "update-resume.plist" in
// the relaunch directory, a CBOR map {"arguments": [text…], "created":
// date}. The next launch takes it only while it is fresh (written at most
// 600 s before, less than 60 s ahead of the launching clock) and removes it
// in every case.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace UpdateResumeHandoff {

inline const QString fileName = QStringLiteral("update-resume.plist");
// Handoffs larger than this are not ours.
constexpr qint64 maxFileBytes = 64 * 1024;

struct Payload {
    QStringList arguments;
    QDateTime created;

    friend bool operator==(const Payload&, const Payload&) = default;
};

// The relaunch directory: the cache folder + "/Relaunch".
QString defaultDirectory();

QByteArray encode(const Payload& payload);
// None unless a CBOR map holds "arguments" (an array of texts) and
// "created" (a date); other keys are ignored.
std::optional<Payload> decode(const QByteArray& data);

// Creates the directory (0700) and replaces the file atomically; false when
// either fails. The file work runs off the calling thread.
QCoro::Task<bool> write(QStringList arguments, QDateTime now, QString directory);

// The accepted arguments of a pending handoff (possibly none). Reads only
// a regular file, without blocking and at most maxFileBytes; the file is
// removed afterwards whatever it held. Synchronous: for start-up.
QStringList takeNow(const QDateTime& now, const QString& directory);

// Removes the directory with everything in it; failures are ignored. The
// file work runs off the calling thread.
QCoro::Task<void> discard(QString directory);

} // namespace UpdateResumeHandoff
