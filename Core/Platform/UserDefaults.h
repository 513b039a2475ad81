#pragma once

// The user's preferences: a typed key-value store kept in one JSON file
// (preferences.json in the configuration folder), in the form
// PreferenceCodec describes.
//
// Reads answer the stored value, else the registered default (kept in memory
// only, never written). Every change rewrites the whole file atomically
// (temporary file, fsync, rename; file 0600, a created folder 0700), so the
// file always holds either the old or the new set of values.
//
// A file that cannot be read or parsed is moved aside to
// "preferences.json.unreadable-<UTC time>" with a warning and the store
// starts empty; should the move fail, the store keeps its values in memory
// and never writes over that file.
//
// Entries the store cannot decode read as absent and are written back
// unchanged. Typed reads answer only a value of their own kind: a Boolean is
// not a number and a number is not a Boolean.
//
// Thread: any (internally locked); `changed` is emitted on the calling
// thread after the change, outside the lock.

#include "Core/Platform/PreferenceValue.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>

template <typename T>
struct Preference;

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // Loads `filePath` (a missing file is an empty store).
    explicit UserDefaults(QString filePath, QObject* parent = nullptr);
    ~UserDefaults() override;

    // The process's store at AppPaths::current().preferencesFile(), created
    // on first use and kept for the life of the process.
    static UserDefaults& standard();

    QString filePath() const { return m_filePath; }

    // The stored value, else the registered default, else nothing.
    std::optional<PreferenceValue> object(const QString& key) const;
    // The stored value only.
    std::optional<PreferenceValue> storedObject(const QString& key) const;
    // The keys stored in the file (undecodable entries included).
    QStringList storedKeys() const;

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<std::int64_t> int64Value(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const; // an integer counts
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QDateTime> dateValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QStringList> stringListValue(const QString& key) const;
    std::optional<PreferenceValue::Dictionary> dictionaryValue(const QString& key) const;

    // Stores `value` and rewrites the file. False (with a warning) when the
    // value cannot be stored (NaN, infinity, invalid date, too deep) or the
    // file could not be written; a value that could be encoded stays in
    // memory either way.
    bool set(const QString& key, const PreferenceValue& value);
    // Removes `key` and rewrites the file; true when nothing was stored or the
    // file was written.
    bool remove(const QString& key);

    // Adds in-memory defaults (replacing earlier ones of the same keys).
    void registerDefaults(const PreferenceValue::Dictionary& defaults);

    // Typed access through a declared preference (Preferences.h).
    template <typename T>
    T value(const Preference<T>& preference) const;
    template <typename T>
    std::optional<T> storedValue(const Preference<T>& preference) const;
    template <typename T>
    bool set(const Preference<T>& preference, const std::type_identity_t<T>& value);

    // Test hook: runs after the new contents are written and synced to the
    // temporary file, before it replaces the preferences file.
    static void setBeforeReplaceHookForTesting(std::function<void()> hook);

signals:
    // The effective value of `key` may have changed (set, remove, or a
    // registered default of a key that is not stored).
    void changed(const QString& key);

private:
    void load();
    void moveAside(const QString& reason);
    bool writeLocked();

    const QString m_filePath;
    mutable std::mutex m_mutex;
    nlohmann::json m_domain = nlohmann::json::object(); // guarded by m_mutex
    PreferenceValue::Dictionary m_defaults; // guarded by m_mutex
    bool m_writable = true; // guarded by m_mutex; false after a bad file could not be moved aside
};

#include "Core/Platform/Preferences.h"

template <typename T>
std::optional<T> UserDefaults::storedValue(const Preference<T>& preference) const
{
    std::optional<PreferenceValue> stored = storedObject(preference.key);
    if (!stored)
        return std::nullopt;
    return Preference<T>::read(*stored);
}

template <typename T>
T UserDefaults::value(const Preference<T>& preference) const
{
    if (std::optional<PreferenceValue> found = object(preference.key)) {
        if (std::optional<T> typed = Preference<T>::read(*found))
            return *typed;
    }
    return preference.defaultValue;
}

template <typename T>
bool UserDefaults::set(const Preference<T>& preference, const std::type_identity_t<T>& value)
{
    return set(preference.key, PreferenceValue(value));
}
