/*
 * Keeps the preferences as one JSON object in memory, filled from disk by the constructor and
 * written back whole after a change. Typed reads go through object(), which looks in the stored
 * values first and then in the registered defaults, and convert the copy they get. set() and
 * remove() edit the object and call writeLocked() under m_mutex, then emit `changed` once the lock
 * is released. A file that load() cannot use goes to moveAside(), which either frees the path or
 * turns writing off.
 */
#include "Core/Platform/UserDefaults.h"

#include "Core/Platform/AppPaths.h"
#include "Core/Platform/Logging.h"
#include "Core/Platform/PreferenceCodec.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above what the application stores; a larger file is not ours.
constexpr qint64 kMaximumFileSize = 16 * 1024 * 1024;

// One hook shared by the stores of the process; an empty function means nothing runs.
std::function<void()>& beforeReplaceHook()
{
    static std::function<void()> hook;
    return hook;
}

// The JSON object is keyed by UTF-8 std::string. The size is passed along, so a key with an
// embedded NUL is not cut short.
std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Syncs the folder entry of a replaced file; best effort.
void syncFolder(const QString& folder)
{
    // A rename is durable only once its folder is synced too. A failure here does not change the
    // result of the save, since the file has already been replaced.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

UserDefaults::UserDefaults(QString filePath, QObject* parent) : QObject(parent), m_filePath(std::move(filePath))
{
    load();
}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard()
{
    // Never destroyed: readers may run during static destruction.
    static UserDefaults* store = new UserDefaults(AppPaths::current().preferencesFile());
    return *store;
}

void UserDefaults::setBeforeReplaceHookForTesting(std::function<void()> hook)
{
    beforeReplaceHook() = std::move(hook);
}

// Each failure below returns before m_domain is assigned, so the store stays the empty object it
// was initialised with.
void UserDefaults::load()
{
    std::lock_guard lock(m_mutex);
    QFile file(m_filePath);
    const QFileInfo info(m_filePath);
    // exists() follows links, so a dangling symbolic link reports false; the second test sends it
    // on to be moved aside. A path with nothing there returns with m_writable still true, and the
    // first set() creates the file.
    if (!info.exists() && !info.isSymLink())
        return;
    // isFile() follows links as well: a link to a regular file is accepted, while a folder or a
    // dangling link is not.
    if (!info.isFile()) {
        moveAside(QStringLiteral("not a regular file"));
        return;
    }
    if (info.size() > kMaximumFileSize) {
        moveAside(QStringLiteral("larger than %1 bytes").arg(kMaximumFileSize));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        moveAside(file.errorString());
        return;
    }
    // Asks for one byte more than the limit of 16777216, so a file that grew after the size check
    // shows up as 16777217 bytes instead of being silently cut.
    const QByteArray bytes = file.read(kMaximumFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaximumFileSize) {
        moveAside(file.error() != QFileDevice::NoError ? file.errorString()
                                                       : QStringLiteral("larger than %1 bytes").arg(kMaximumFileSize));
        return;
    }
    // With exceptions turned off, a syntax error gives a discarded value. An empty file ends up
    // there too.
    nlohmann::json parsed = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (parsed.is_discarded()) {
        moveAside(QStringLiteral("not JSON"));
        return;
    }
    // Valid JSON such as [] or 3 must be turned away as well: the keyed edits in set() and
    // remove() throw on an array or a number.
    if (!parsed.is_object()) {
        moveAside(QStringLiteral("not a JSON object"));
        return;
    }
    m_domain = std::move(parsed);
}

// Renames within the same folder. The caller holds m_mutex, which guards m_writable.
void UserDefaults::moveAside(const QString& reason)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QByteArray from = QFile::encodeName(m_filePath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString aside = m_filePath + QStringLiteral(".unreadable-") + stamp;
        if (attempt > 0)
            aside += QLatin1Char('-') + QString::number(attempt);
        // RENAME_NOREPLACE fails with EEXIST instead of overwriting a file set aside earlier. The
        // stamp counts whole seconds, so a second file within one second gets the suffix "-1", the
        // next "-2".
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(aside).constData(), RENAME_NOREPLACE)
            == 0) {
            qCWarning(lcPlatform).noquote() << "The preferences file" << m_filePath << "could not be used (" + reason
                    + "); it was moved to" << aside << "and the preferences start empty.";
            return;
        }
        // Only a taken name is worth another try; a different error would not be cured by a new
        // suffix.
        if (errno != EEXIST)
            break;
    }
    // Saved first, because building the log message may overwrite errno.
    const int error = errno;
    // From here on writeLocked() returns false at once, while set() and remove() still change the
    // values in memory and emit `changed`.
    m_writable = false;
    qCWarning(lcPlatform).noquote() << "The preferences file" << m_filePath << "could not be used (" + reason
            + ") nor moved aside (" + QString::fromLocal8Bit(std::strerror(error))
            + "); changes are kept until the application quits and never written over it.";
}

std::optional<PreferenceValue> UserDefaults::storedObject(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_domain.find(utf8(key));
    if (found == m_domain.end())
        return std::nullopt;
    return PreferenceCodec::decode(*found);
}

std::optional<PreferenceValue> UserDefaults::object(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_domain.find(utf8(key));
    // A stored entry decides the answer by itself; the registered defaults are consulted only when
    // the key is not in m_domain.
    if (found != m_domain.end())
        return PreferenceCodec::decode(*found);
    const auto registered = m_defaults.find(key);
    if (registered != m_defaults.end())
        return registered->second;
    return std::nullopt;
}

// The JSON object is a sorted map, so the keys come in the byte order of their UTF-8 form, not in
// the order they were set.
QStringList UserDefaults::storedKeys() const
{
    std::lock_guard lock(m_mutex);
    QStringList keys;
    for (auto it = m_domain.begin(); it != m_domain.end(); ++it)
        keys.append(QString::fromStdString(it.key()));
    return keys;
}

// This and the typed readers below must not hold m_mutex, as object() takes it and it is not
// recursive. They convert their own copy outside the lock, and a value of another kind gives
// nothing, not the registered default.
std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const auto value = object(key);
    return value ? value->toBool() : std::nullopt;
}

std::optional<std::int64_t> UserDefaults::int64Value(const QString& key) const
{
    const auto value = object(key);
    return value ? value->toInt64() : std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const auto value = object(key);
    return value ? value->toDouble() : std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const auto value = object(key);
    return value ? value->toString() : std::nullopt;
}

std::optional<QDateTime> UserDefaults::dateValue(const QString& key) const
{
    const auto value = object(key);
    return value ? value->toDate() : std::nullopt;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const
{
    const auto value = object(key);
    return value ? value->toData() : std::nullopt;
}

// One element of another kind, as in the array "a", 1, makes the whole list read as nothing.
std::optional<QStringList> UserDefaults::stringListValue(const QString& key) const
{
    const auto value = object(key);
    return value ? value->toStringList() : std::nullopt;
}

std::optional<PreferenceValue::Dictionary> UserDefaults::dictionaryValue(const QString& key) const
{
    const auto value = object(key);
    // toDictionary() points into the local `value`, so the dictionary is returned as a copy.
    if (!value || !value->toDictionary())
        return std::nullopt;
    return *value->toDictionary();
}

bool UserDefaults::set(const QString& key, const PreferenceValue& value)
{
    // Checked before anything changes: a refused value leaves memory and file as they were and
    // emits nothing.
    if (!PreferenceCodec::isEncodable(value)) {
        qCWarning(lcPlatform).noquote() << "The preference" << key << "was not stored: the value has no stored form.";
        return false;
    }
    bool written = false;
    {
        // The inner scope ends the lock before the signal. A directly connected slot that reads
        // the store would otherwise deadlock on m_mutex.
        std::lock_guard lock(m_mutex);
        m_domain[utf8(key)] = PreferenceCodec::encode(value);
        written = writeLocked();
    }
    // Emitted even if the write failed, since readers already get the new value from memory.
    emit changed(key);
    return written;
}

bool UserDefaults::remove(const QString& key)
{
    bool written = true;
    {
        std::lock_guard lock(m_mutex);
        // Nothing was stored under the key, so the file is not rewritten and no signal is sent.
        if (m_domain.erase(utf8(key)) == 0)
            return true;
        written = writeLocked();
    }
    emit changed(key);
    return written;
}

void UserDefaults::registerDefaults(const PreferenceValue::Dictionary& defaults)
{
    QStringList affected;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [key, value] : defaults) {
            m_defaults.insert_or_assign(key, value);
            if (!m_domain.contains(utf8(key)))
                affected.append(key);
        }
    }
    // Stored keys were left out, because a stored value hides its default and their effective
    // value stays the same.
    for (const QString& key : affected)
        emit changed(key);
}

// The caller holds m_mutex. Until commit() the new text lives in a temporary file, so a return
// before it leaves the previous preferences file in place.
bool UserDefaults::writeLocked()
{
    if (!m_writable)
        return false;
    const QFileInfo info(m_filePath);
    const QString folder = info.absolutePath();
    QString folderError;
    if (!AppPaths::makeFolder(folder, &folderError)) {
        qCWarning(lcPlatform).noquote() << "The preferences were not saved: cannot create" << folder << "(" + folderError
                + ").";
        return false;
    }
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcPlatform).noquote() << "The preferences were not saved:" << file.errorString();
        return false;
    }
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    const std::string text = m_domain.dump(2) + "\n";
    // The order matters: flush() hands Qt's buffer to the system and fsync() then puts it on disk.
    // Renaming before that could leave the final name on incomplete data after a crash.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.flush()
        || ::fsync(file.handle()) != 0) {
        qCWarning(lcPlatform).noquote() << "The preferences were not saved:" << file.errorString();
        file.cancelWriting();
        return false;
    }
    // Runs with m_mutex held, so a hook that reads or changes this store would deadlock.
    if (const auto& hook = beforeReplaceHook())
        hook();
    if (!file.commit()) {
        qCWarning(lcPlatform).noquote() << "The preferences were not saved:" << file.errorString();
        return false;
    }
    // Comes after commit(), because the rename is the folder change that has to reach the disk.
    syncFolder(folder);
    return true;
}
