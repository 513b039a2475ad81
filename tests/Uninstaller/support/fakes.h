// Stand-ins for the uninstaller's system services, and a fake user's home
// with its XDG folders and two application folders, all in a temporary
// folder.
#pragma once

#include "Uninstaller/Core/SystemServices.h"
#include "Uninstaller/Core/UninstallContext.h"
#include "Uninstaller/support/install_tree.h"

#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

namespace kestrin::test {

// Gives tests a preferences store in memory and a user's home on disk that is separate from the
// real one. FakePreferences only remembers which domains have keys: a test sets that up, the code
// under test asks and removes, and one mutex guards the set throughout. FakeHome starts with empty
// folders; context() describes them, while addUserData and installCopy fill them when a test needs
// content. The folders vanish with the FakeHome object, so it must outlive whatever uses its
// paths.
class FakePreferences final : public Uninstaller::PreferencesAccess {
public:
    bool hasValues(const QString& domain) const override
    {
        std::lock_guard lock(m_mutex);
        return m_withKeys.count(domain) > 0;
    }
    void removeAll(const QString& domain) const override
    {
        std::lock_guard lock(m_mutex);
        // Counts the call even if the domain has no keys, so a test can tell a removal that was
        // asked for from keys that were simply absent.
        ++removeAllCalls;
        m_withKeys.erase(domain);
    }
    void setHasKeys(const QString& domain, bool has)
    {
        std::lock_guard lock(m_mutex);
        if (has)
            m_withKeys.insert(domain);
        else
            m_withKeys.erase(domain);
    }
    // Mutable because removeAll is const in the interface, and atomic because tests read it
    // without taking the mutex.
    mutable std::atomic<int> removeAllCalls{0};

private:
    mutable std::mutex m_mutex;
    // A domain is in the set exactly while it has keys; the keys and their values are not kept.
    mutable std::set<QString> m_withKeys;
};

// A fake home: root/home with .config, .local/share, .cache, .local/state,
// application folders root/opt and root/home/.local/opt.
struct FakeHome {
    // Deletes the folder with everything in it on destruction. It cannot be copied, and so neither
    // can a FakeHome.
    QTemporaryDir dir;
    std::filesystem::path root() const { return dir.path().toStdString(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path config() const { return home() / ".config"; }
    std::filesystem::path data() const { return home() / ".local" / "share"; }
    std::filesystem::path cache() const { return home() / ".cache"; }
    std::filesystem::path state() const { return home() / ".local" / "state"; }
    std::filesystem::path systemApps() const { return root() / "opt"; }
    std::filesystem::path userApps() const { return home() / ".local" / "opt"; }

    FakeHome()
    {
        // Parent folders are created along the way, which is how home itself and .local come to
        // exist.
        for (const auto& p : {config(), data(), cache(), state(), systemApps(), userApps()})
            std::filesystem::create_directories(p);
    }

    static QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

    // Filled in by hand from the fake folders, so it does not depend on HOME or the XDG variables.
    // Only the user ID is the real one, which matches the owner of the files the tests create.
    Uninstaller::UninstallContext context() const
    {
        Uninstaller::UninstallContext c;
        c.homeDirectory = q(home());
        c.userID = ::getuid();
        c.userName = "tester";
        c.bundleIdentifier = bundleIdentifier;
        c.applicationDirectories = {q(systemApps()), q(userApps())};
        c.configBase = q(config());
        c.dataBase = q(data());
        c.cacheBase = q(cache());
        c.stateBase = q(state());
        return c;
    }

    // Everything a user of Kestrin has: preferences, history with torrent
    // copies, cache, state and the registered desktop files.
    void addUserData() const
    {
        namespace fs = std::filesystem;
        fs::create_directories(config() / "com.tarrow.Kestrin");
        // One key is enough for PreferencesFileAccess to report values; an empty object would not
        // count.
        writeText(config() / "com.tarrow.Kestrin" / "preferences.json", "{\"appearance\": \"dark\"}");
        fs::create_directories(data() / "com.tarrow.Kestrin" / "History" / "Torrents");
        writeText(data() / "com.tarrow.Kestrin" / "History" / "playback-history.json", "{}");
        writeText(data() / "com.tarrow.Kestrin" / "History" / "Torrents" / "a.torrent", "d4:infoe");
        fs::create_directories(cache() / "com.tarrow.Kestrin" / "sessions" / "x");
        writeText(cache() / "com.tarrow.Kestrin" / "sessions" / "x" / "index.v1", "x");
        fs::create_directories(state() / "com.tarrow.Kestrin");
        writeText(state() / "com.tarrow.Kestrin" / "window.json", "{}");
        // The desktop entry and the icon lie in shared folders of the data base, outside Kestrin's
        // own folder, so removing that folder would leave them behind.
        fs::create_directories(data() / "applications");
        writeText(data() / "applications" / "com.tarrow.Kestrin.desktop", "[Desktop Entry]\n");
        fs::create_directories(data() / "icons" / "hicolor" / "scalable" / "apps");
        writeText(data() / "icons" / "hicolor" / "scalable" / "apps" / "com.tarrow.Kestrin.svg", "<svg/>");
    }

    // A sealed copy of the application in `folder`.
    std::filesystem::path installCopy(const std::filesystem::path& folder) const
    {
        const auto bundle = folder / "Kestrin";
        makeInstallTree(bundle);
        // Sealing comes last because the seal covers the tree as it stands, and a file changed
        // later makes it invalid. A verifier accepts this copy only with the public key of the
        // test pair.
        sealTree(bundle, testKeys().privateKeyPEM);
        return bundle;
    }
};

} // namespace kestrin::test
