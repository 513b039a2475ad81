#pragma once

// The application's folders, after the XDG base directory rules:
//   data    $XDG_DATA_HOME   (else ~/.local/share) + "/com.tarrow.Kestrin"
//   cache   $XDG_CACHE_HOME  (else ~/.cache)       + "/com.tarrow.Kestrin"
//   config  $XDG_CONFIG_HOME (else ~/.config)      + "/com.tarrow.Kestrin"
//   state   $XDG_STATE_HOME  (else ~/.local/state) + "/com.tarrow.Kestrin"
// An empty or relative variable is ignored, as the rules say. The temporary
// directory is $XDG_RUNTIME_DIR when it is absolute, a directory (not a
// symlink) owned by this user with mode 0700; else QDir::tempPath().
//
// A value type over an environment snapshot; any thread. Nothing is created
// until asked (makeFolder, makePrivateDirectory).

#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

class AppPaths {
public:
    struct Environment {
        // Reads a variable; absent when unset.
        std::function<std::optional<QString>(const char* name)> variable;
        QString home;          // the user's home folder
        QString systemTemporary; // used when the runtime folder does not qualify
        uid_t uid = 0;         // the owner the runtime folder must have
        // Names for private folders; a new lower-case UUID when empty.
        std::function<QString()> uniqueName;
    };

    static inline const QString bundleIdentifier = QStringLiteral("com.tarrow.Kestrin");

    explicit AppPaths(Environment environment);

    // Over the process environment at the time of the call.
    static AppPaths current();

    // The XDG bases (absolute, no trailing slash).
    QString dataBase() const;
    QString cacheBase() const;
    QString configBase() const;
    QString stateBase() const;

    // The application's folders below them.
    QString dataDirectory() const;   // history
    QString cacheDirectory() const;  // sessions, relaunch handoffs
    QString configDirectory() const; // preferences
    QString stateDirectory() const;  // window geometry, logs

    QString preferencesFile() const; // configDirectory() + "/preferences.json"
    QString sessionsDirectory() const; // cacheDirectory() + "/sessions"

    QString temporaryDirectory() const;

    // Creates `prefix` + a new UUID (lower case, with dashes) in the temporary
    // directory with mode 0700 and answers its path. Fails (absent, with the
    // reason in `error`) when the name exists in any form, a symlink
    // included; nothing existing is ever reused.
    std::optional<QString> makePrivateDirectory(const QString& prefix, QString* error = nullptr) const;

    // Whether `path` names an entry directly inside the temporary directory
    // (not the directory itself, nothing deeper, no "." or ".." name).
    // Compared textually after removing trailing slashes: no link is followed.
    bool isDirectlyInTemporaryDirectory(const QString& path) const;

    // Creates `path` and its missing parents with mode 0700; true when it is
    // a directory afterwards.
    static bool makeFolder(const QString& path, QString* error = nullptr);

private:
    QString base(const char* variable, const QString& fallbackBelowHome) const;

    Environment m_environment;
};
