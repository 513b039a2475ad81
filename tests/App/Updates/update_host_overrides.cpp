// Linked with Program/main.cpp into kestrin-update-host: the real program with
// the update configuration of a test. KESTRIN_UPDATE_HOST names a JSON file:
//   "info":    the information dictionary's update entries (test channel,
//              loopback feed, the test's public key), test build facts;
//   "install": the install alert's answer, "stopAndInstall" or "later";
//   "chooseUpdateAvailable": true to pick "Update Available…" once shown;
//   "report":  a file that gets one JSON line per start: the pid, the
//              program path, the arguments and the build named by the
//              install's share/kestrin/Info.json (the host's own build);
//   "quietLog": where a start whose standard error is /dev/null (the
//              relaunch helper's) writes it instead.
// The updater's dialogs answer at once: automatic checks on, install.

#include "App/Updates/UpdateWiring.h"
#include "Core/Relaunch/RelaunchHelper.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTimer>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject& hostConfiguration()
{
    static QJsonObject configuration = [] {
        const char* path = std::getenv("KESTRIN_UPDATE_HOST");
        return path ? readJson(QFile::decodeName(path)) : QJsonObject();
    }();
    return configuration;
}

// The build named by the install this program runs from.
std::int64_t installedBuild()
{
    const QString info = QFileInfo(RelaunchHelper::programPath()).absolutePath() + "/../share/kestrin/Info.json";
    return readJson(info).value(QStringLiteral("CFBundleVersion")).toString().toLongLong();
}

class AnsweringDriver final : public KestrinUpdater::UserDriver {
public:
    void showUpdateFound(const QString&, std::function<void(KestrinUpdater::Choice)> reply) override
    {
        QTimer::singleShot(0, qApp, [reply = std::move(reply)] { reply(KestrinUpdater::Choice::install); });
    }
    void showUpToDate() override {}
    void showFailure(int code) override { std::fprintf(stderr, "update host: failure %d\n", code); }
    void showPermissionRequest(std::function<void(Permission)> reply) override
    {
        QTimer::singleShot(0, qApp, [reply = std::move(reply)] { reply(Permission{true, false}); });
    }
};

void report()
{
    const QJsonObject& configuration = hostConfiguration();
    const QString path = configuration.value(QStringLiteral("report")).toString();
    if (path.isEmpty())
        return;
    const QJsonObject line{{QStringLiteral("pid"), QCoreApplication::applicationPid()},
                           {QStringLiteral("program"), RelaunchHelper::programPath()},
                           {QStringLiteral("arguments"), QJsonArray::fromStringList(QCoreApplication::arguments())},
                           {QStringLiteral("build"), qint64(installedBuild())}};
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

// Picks "Update Available…" 2 s after a menu first offers it (time for a
// screenshot of the reminder).
void watchForUpdateAvailable()
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* menu = qobject_cast<QMenu*>(widget);
            if (!menu)
                continue;
            for (QAction* action : menu->actions()) {
                if (action->isVisible() && action->isEnabled() && action->text().startsWith("Update Available")) {
                    timer->stop();
                    std::fprintf(stderr, "update host: offered %s\n", qPrintable(action->text()));
                    QTimer::singleShot(2000, action, [action] {
                        std::fprintf(stderr, "update host: choosing %s\n", qPrintable(action->text()));
                        action->trigger();
                    });
                    return;
                }
            }
        }
    });
    timer->start(200);
}

void installOverrides()
{
    const QJsonObject& configuration = hostConfiguration();
    if (configuration.isEmpty())
        return;
    static AnsweringDriver driver;
    UpdateWiring::TestOverrides overrides;
    overrides.info = configuration.value(QStringLiteral("info")).toObject();
    overrides.facts.isTestBuild = true;
    overrides.driver = &driver;
    overrides.currentBuild = &installedBuild;
    const bool stop = configuration.value(QStringLiteral("install")).toString() == QStringLiteral("stopAndInstall");
    overrides.confirmInstall = [stop](const QString& version) {
        std::fprintf(stderr, "update host: install alert for %s\n", qPrintable(version));
        return stop ? InstallDuringSessionChoice::stopAndInstall : InstallDuringSessionChoice::later;
    };
    overrides.reportProblem = [](UpdateInstallProblem problem) {
        std::fprintf(stderr, "update host: Update Not Installed (%s)\n",
                     problem == UpdateInstallProblem::installNotSafe ? "installNotSafe" : "quitNotSafe");
        return UpdateInstallProblemChoice::notNow;
    };
    UpdateWiring::setTestOverrides(std::move(overrides));
}

// A relaunched program's messages go where the test can show them.
void keepQuietLog()
{
    const QString path = hostConfiguration().value(QStringLiteral("quietLog")).toString();
    struct stat error {}, null {};
    if (path.isEmpty() || fstat(2, &error) != 0 || stat("/dev/null", &null) != 0 || error.st_rdev != null.st_rdev ||
        !S_ISCHR(error.st_mode))
        return;
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    dup2(fd, 2);
    close(fd);
}

// Runs inside the QApplication constructor, before main makes the delegate.
void startHost()
{
    keepQuietLog();
    installOverrides();
    report();
    if (hostConfiguration().value(QStringLiteral("chooseUpdateAvailable")).toBool())
        QTimer::singleShot(0, qApp, &watchForUpdateAvailable);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startHost)
