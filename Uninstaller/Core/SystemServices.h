#pragma once

// The two system services the uninstaller reaches, behind interfaces so that
// the inventory and the engine hold no platform calls and tests substitute
// them:
// - ProcessControlling: the running instances of the application and the
//   request to quit. On Linux over the application's single-instance
//   channel: an instance runs while it holds the instance lock, and the quit
//   request is the channel's quit message, never a signal.
// - PreferencesAccess: the application's preferences domain. On Linux one
//   level: the preferences file of the domain's configuration folder.
//
// Thread: any; the implementations keep no state between calls.

#include "Core/Platform/InstanceChannel.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace Uninstaller {

struct RunningInstance {
    QString description; // for logs: how the instance was found
    friend bool operator==(const RunningInstance&, const RunningInstance&) = default;
};

class ProcessControlling {
public:
    virtual ~ProcessControlling() = default;
    // The running instances of the application, never the calling process.
    virtual std::vector<RunningInstance> instances() const = 0;
    // Asks every running instance to quit; whether it does is seen through
    // instances().
    virtual void requestQuit() const = 0;
};

class PreferencesAccess {
public:
    virtual ~PreferencesAccess() = default;
    // Whether the domain holds at least one key for the current user. A
    // store that cannot be read holds none.
    virtual bool hasValues(const QString& domain) const = 0;
    // Removes every key of the domain; reports nothing.
    virtual void removeAll(const QString& domain) const = 0;
};

// Over the single-instance channel: an instance runs while some process
// holds the instance lock (the uninstaller never takes it).
class InstanceProcessControl final : public ProcessControlling {
public:
    explicit InstanceProcessControl(InstanceChannel::Options options = InstanceChannel::defaultOptions());
    std::vector<RunningInstance> instances() const override;
    // The channel's quit message; never a signal.
    void requestQuit() const override;

private:
    InstanceChannel::Options m_options;
};

// One level: the file "preferences.json" in the domain's folder below the
// configuration base, read without following a link at the folder or the
// file. A file that cannot be read or is not a JSON object holds no keys.
// removeAll removes exactly the keys found, through the preferences store,
// which writes the file back atomically.
class PreferencesFileAccess final : public PreferencesAccess {
public:
    explicit PreferencesFileAccess(QString configBase);
    bool hasValues(const QString& domain) const override;
    void removeAll(const QString& domain) const override;
    // The value of `key` when it is a list of texts, read the same way.
    std::optional<QStringList> stringList(const QString& domain, const QString& key) const;

    static constexpr qint64 maximumSize = 16 * 1024 * 1024;

private:
    std::optional<QJsonObject> read(const QString& domain) const;
    std::optional<QStringList> keys(const QString& domain) const;
    QString filePath(const QString& domain) const;

    QString m_configBase;
};

} // namespace Uninstaller
