#pragma once

// The arguments an update install leaves for the next launch
// ("update-resume.plist" in the relaunch directory). This build installs no
// updates, so it never leaves one and a launch takes none.

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace UpdateResumeHandoff {

// The accepted arguments of a pending handoff; the file does not survive
// the call.
inline QStringList takeNow(const QDateTime& /*now*/, const QString& /*directory*/)
{
    return {};
}

} // namespace UpdateResumeHandoff
