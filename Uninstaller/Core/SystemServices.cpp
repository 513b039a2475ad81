/*
 * Learns from the instance lock whether the application runs, and reads or clears its preferences
 * file. Reading opens the base, the domain's folder and the file in turn, each relative to the one
 * before; a failure on the way gives no value. The key queries build on that one read, and removal
 * takes its key names from it before handing the deletion to UserDefaults by path.
 */
#include "Uninstaller/Core/SystemServices.h"

#include "Core/Platform/UserDefaults.h"
#include "Uninstaller/Core/FileStatus.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Uninstaller {

using detail::FileStatus;
using detail::UniqueFd;

InstanceProcessControl::InstanceProcessControl(InstanceChannel::Options options) : m_options(std::move(options)) {}

std::vector<RunningInstance> InstanceProcessControl::instances() const
{
    // The lock tells whether it is held, not by how many, so the list has one element or none.
    if (!InstanceChannel::isInstanceRunning(m_options))
        return {};
    return {RunningInstance{QStringLiteral("instance lock held")}};
}

void InstanceProcessControl::requestQuit() const
{
    if (!instances().empty())
        InstanceChannel::requestQuit(m_options);
}

PreferencesFileAccess::PreferencesFileAccess(QString configBase) : m_configBase(std::move(configBase)) {}

QString PreferencesFileAccess::filePath(const QString& domain) const
{
    return m_configBase + QLatin1Char('/') + domain + QStringLiteral("/preferences.json");
}

std::optional<QJsonObject> PreferencesFileAccess::read(const QString& domain) const
{
    // The domain is used as a path component below, so it is checked before anything is opened.
    if (!SafeRemover::isValidComponentList({domain}))
        return std::nullopt;
    UniqueFd base(::open(QFile::encodeName(m_configBase).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd folder = base ? UniqueFd(::openat(base.get(), QFile::encodeName(domain).constData(),
                                              O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC))
                           : UniqueFd();
    if (!folder)
        return std::nullopt;
    // O_NONBLOCK avoids waiting on a FIFO of this name; the status test then refuses it.
    UniqueFd file(::openat(folder.get(), "preferences.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    FileStatus status;
    if (!file || FileStatus::read(file.get(), status) != 0 || !status.isRegularFile() || status.size > maximumSize)
        return std::nullopt;
    QFile reader;
    if (!reader.open(file.get(), QIODevice::ReadOnly))
        return std::nullopt;
    // The cap holds even if the file grew after its size was checked; text cut off there no longer
    // parses as an object.
    const QJsonDocument document = QJsonDocument::fromJson(reader.read(maximumSize + 1));
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QStringList> PreferencesFileAccess::keys(const QString& domain) const
{
    const std::optional<QJsonObject> object = read(domain);
    if (!object)
        return std::nullopt;
    return object->keys();
}

std::optional<QStringList> PreferencesFileAccess::stringList(const QString& domain, const QString& key) const
{
    const std::optional<QJsonObject> object = read(domain);
    if (!object || !object->value(key).isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : object->value(key).toArray()) {
        // One element of another type rejects the whole list: ["a", 1] gives nullopt, while []
        // gives an empty list.
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

bool PreferencesFileAccess::hasValues(const QString& domain) const
{
    const std::optional<QStringList> found = keys(domain);
    return found && !found->isEmpty();
}

void PreferencesFileAccess::removeAll(const QString& domain) const
{
    const std::optional<QStringList> found = keys(domain);
    if (!found || found->isEmpty())
        return;
    UserDefaults store(filePath(domain));
    for (const QString& key : *found)
        store.remove(key);
}

} // namespace Uninstaller
