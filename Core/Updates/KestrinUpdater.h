#pragma once

// KestrinUpdater: the program's own updater. It fetches the signed feed
// (at most 64 KiB; every redirect must pass the channel rule), checks it
// (UpdateFeed), downloads the archive into a private temporary folder while
// hashing it (never past the announced length; length and SHA-256 exact),
// unpacks it beside the install (UpdateInstall), and swaps it in when told
// to: at once with a relaunch, or when the application quits. Nothing is
// unpacked before the archive is proven whole and announced by a feed
// signed with the configured key; a failure removes the temporary and
// staging folders and leaves the install as it was.
//
// Its delegate is asked at every decision (may a check run, show a found
// update, postpone the relaunch) and told of every result; its user driver
// shows the dialogs. Scheduled checks run 24 h after the last, on the
// injected clock. Its preferences are user-defaults keys
// "KestrinUpdater…".
//
// GUI thread. The log lines name it "Kestrin Updater".

#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Core/Updates/UpdateConfiguration.h"
#include "Core/Updates/UpdateFeed.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class UserDefaults;

class KestrinUpdater : public QObject {
    Q_OBJECT

public:
    enum class CheckKind { userInitiated, scheduled };
    enum class Choice { install, later };

    struct Refusal {
        int code = 0;
        QString message;
    };

    // The updater's decision points; all called on the GUI thread.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual QUrl feedURL() = 0;
        // Asked once at start; the updater itself never prompts.
        virtual bool shouldPromptForPermission() = 0;
        virtual std::optional<Refusal> mayPerformCheck(CheckKind kind) = 0;
        // True: the updater waits until `resume` runs (it swaps and relaunches).
        virtual bool shouldPostponeRelaunch(const QString& version, std::function<void()> resume) = 0;
        // The update is staged and will be installed at quit; true to install
        // at once instead through `installNow`.
        virtual bool willInstallOnQuit(const QString& version, std::function<void()> installNow) = 0;
        virtual void userMadeChoice(Choice choice, bool installing) = 0;
        virtual void didFindValidUpdate(const QString& version) = 0;
        virtual void didNotFindUpdate() = 0;
        virtual void didAbort(int code) = 0;
        virtual void didFinishUpdateCycle(CheckKind kind, std::optional<int> code) = 0;
        virtual bool supportsGentleReminders() = 0;
        virtual bool shouldShowScheduledUpdate() = 0;
        virtual void willShowUpdate(const QString& version, bool handledByUpdater, bool userInitiated) = 0;
        virtual void didGiveUserAttention() = 0;
        virtual void willFinishUpdateSession() = 0;
    };

    // The updater's own dialogs.
    class UserDriver {
    public:
        struct Permission {
            bool automaticChecks = false;
            std::optional<bool> automaticDownloads;
        };
        virtual ~UserDriver() = default;
        // `reply` runs once, possibly later.
        virtual void showUpdateFound(const QString& version, std::function<void(Choice)> reply) = 0;
        virtual void showUpToDate() = 0;
        virtual void showFailure(int code) = 0;
        virtual void showPermissionRequest(std::function<void(Permission)> reply) = 0;
    };

    struct Setup {
        UpdateChannel channel = UpdateChannel::production;
        QByteArray publicKey; // 32 raw bytes
        std::int64_t currentBuild = 0;
        QString programPath; // bin/kestrin of the install, read at start
        UserDefaults* defaults = nullptr;
        Async::Clock* clock = nullptr; // schedules checks
        std::function<QDateTime()> now; // the date stored as the last check
        QNetworkAccessManager* network = nullptr; // one of its own when null
        // A fresh private folder for the download; AppPaths' by default.
        std::function<std::optional<QString>()> makeDownloadFolder;
        // Removes a folder the updater made or left; std::filesystem by default.
        std::function<void(const QString& path)> removeTree;
        // The quit entry, after an install now.
        std::function<void()> terminate;
        // Starts the relaunch helper for the program path (at will-terminate).
        std::function<bool()> relaunch;
    };

    // Preferences (user-defaults keys).
    static inline const QString automaticChecksKey = QStringLiteral("KestrinUpdaterAutomaticChecks");
    static inline const QString automaticDownloadsKey = QStringLiteral("KestrinUpdaterAutomaticDownloads");
    static inline const QString lastCheckDateKey = QStringLiteral("KestrinUpdaterLastCheckDate");
    static inline const QString hasLaunchedBeforeKey = QStringLiteral("KestrinUpdaterHasLaunchedBefore");
    static inline const QString feedSerialKey = QStringLiteral("KestrinUpdaterFeedSerial");

    static constexpr auto checkInterval = std::chrono::hours(24);

    // REQUIRES: `delegate`, `driver`, the defaults and the clock outlive it.
    KestrinUpdater(Setup setup, Delegate& delegate, UserDriver& driver, QObject* parent = nullptr);
    ~KestrinUpdater() override;

    // Refuses (1006) an install this user cannot replace; removes what
    // earlier updates left beside it; schedules the checks.
    std::optional<int> start();
    bool isStarted() const { return m_started; }

    bool canCheck() const { return m_started && !m_busy; }
    std::optional<QDateTime> lastCheckDate() const;
    bool automaticChecks() const;
    void setAutomaticChecks(bool value);
    bool automaticDownloads() const;
    void setAutomaticDownloads(bool value);
    bool automaticChecksAnswered() const;

    void checkNow();
    void presentPermissionRequest(std::function<void()> completion);

    // The application is about to exit: a staged update is swapped in, and
    // after an install now the relaunch helper starts.
    void applicationWillTerminate();

    // The staged tree, while one waits.
    const std::optional<QString>& stagedTree() const { return m_stagedTree; }
    QString installFolder() const;

signals:
    void canCheckChanged(bool value);
    void preferencesChanged();
    // A cycle ended (tests wait for it).
    void cycleEnded();

private:
    struct Body {
        std::variant<QByteArray, int> result;
    };

    void setBusy(bool value);
    void reschedule();
    void beginCycle(CheckKind kind);
    void endCycle(CheckKind kind, std::optional<int> code);
    void installAndRelaunch();
    void discardStaged();
    bool swapStaged();
    std::int64_t storedSerial() const;

    static QCoro::Task<void> runCycle(QPointer<KestrinUpdater> self, CheckKind kind);
    static QCoro::Task<void> waitAndCheck(QPointer<KestrinUpdater> self, Async::Clock* clock,
                                          Async::Clock::Duration delay, Async::Cancellation cancellation);
    static QCoro::Task<std::variant<QByteArray, int>> fetchFeed(QPointer<KestrinUpdater> self, QUrl url);
    // The staged tree, or the error code.
    static QCoro::Task<std::variant<QString, int>> downloadAndStage(QPointer<KestrinUpdater> self,
                                                                    UpdateFeedItem item);
    static QCoro::Task<Choice> ask(QPointer<KestrinUpdater> self, QString version);

    Setup m_setup;
    Delegate& m_delegate;
    UserDriver& m_driver;
    QNetworkAccessManager* m_network = nullptr;
    QString m_installFolder;
    bool m_started = false;
    bool m_busy = false;
    Async::Cancellation m_schedule;
    std::optional<QString> m_stagedTree;
    std::int64_t m_stagedBuild = 0;
    QString m_stagedVersion;
    bool m_relaunchAtExit = false;
};
