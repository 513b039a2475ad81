/*
 * Runs update checks as coroutines: a timed wait or a user's request begins a cycle, which fetches
 * and verifies the feed, consults the delegate and may download and unpack an archive into a
 * staging folder. start() must succeed first, because canCheck() and reschedule() test m_started.
 * m_busy keeps cycles from overlapping; endCycle() clears it and arms the next wait. The staged
 * tree outlives its cycle, so that a later cycle, a relaunch or the quit can use it. The
 * coroutines hold the updater through a QPointer, since it may be destroyed while they wait.
 */
#include "Core/Updates/KestrinUpdater.h"

#include "Core/Async/CancellationError.h"
#include "Core/Async/OneShot.h"
#include "Core/Async/SharedPool.h"
#include "Core/Platform/AppPaths.h"
#include "Core/Platform/Logging.h"
#include "Core/Platform/UserDefaults.h"
#include "Core/Updates/UpdateInstall.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

constexpr const char* logName = "Kestrin Updater:";
constexpr int feedTimeoutMs = 30'000;
// A transfer timeout counts time without data, not the whole transfer, so a large archive may take
// far longer than this as long as bytes keep coming.
constexpr int archiveIdleTimeoutMs = 60'000;
constexpr int maxRedirects = 5;

int code(UpdateErrorCode error)
{
    return static_cast<int>(error);
}

void removeWithStd(const QString& path)
{
    // The error_code overload reports file system errors here instead of throwing, which lets a
    // scope guard call this function. A folder that cannot be removed simply stays.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

// A GET whose every redirect must pass the channel rule; any other
// redirect ends it.
QNetworkReply* get(QNetworkAccessManager& network, const QUrl& url, UpdateChannel channel, int timeoutMs)
{
    QNetworkRequest request(url);
    // Under this policy Qt follows a redirect only after redirectAllowed() is emitted, which gives
    // the handler below its chance to refuse the target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, channel](const QUrl& target) {
        if (UpdateConfiguration::validFeed(target.toString(QUrl::FullyEncoded), channel)) {
            emit reply->redirectAllowed();
        } else {
            qCWarning(lcUpdates).noquote() << logName << "redirect refused:" << target.toString();
            reply->abort();
        }
    });
    return reply;
}

bool succeeded(QNetworkReply& reply)
{
    // A reply without an HTTP status yields 0 here and so fails, as does any status but 200, even
    // another 2xx one.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply.error() == QNetworkReply::NoError && status == 200;
}

} // namespace

KestrinUpdater::KestrinUpdater(Setup setup, Delegate& delegate, UserDriver& driver, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)), m_delegate(delegate), m_driver(driver)
{
    // The updater's own manager is its child and dies with it; one passed in keeps its owner.
    m_network = m_setup.network ? m_setup.network : new QNetworkAccessManager(this);
    if (!m_setup.now)
        m_setup.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_setup.removeTree)
        m_setup.removeTree = &removeWithStd;
    if (!m_setup.makeDownloadFolder)
        m_setup.makeDownloadFolder = [] {
            return AppPaths::current().makePrivateDirectory(QStringLiteral("com.tarrow.Kestrin.update-"));
        };
    m_installFolder = UpdateInstall::installFolder(m_setup.programPath);
}

KestrinUpdater::~KestrinUpdater()
{
    m_schedule.cancel();
}

QString KestrinUpdater::installFolder() const
{
    return m_installFolder;
}

// Returns nothing on success or when already started. After an error m_started stays false, so no
// check runs and a later call tries everything again.
std::optional<int> KestrinUpdater::start()
{
    if (m_started)
        return std::nullopt;
    QString swapProblem;
    // Recovery comes before the leftovers are removed, since an interrupted swap may still need
    // the trees beside the install. A failed recovery returns before that loop for the same
    // reason.
    switch (UpdateInstall::recoverSwap(m_installFolder, &swapProblem)) {
    case UpdateInstall::SwapRecovery::rolledBack:
        qCWarning(lcUpdates).noquote() << logName << "an update was cut off while it was moved in; the old version is back";
        break;
    case UpdateInstall::SwapRecovery::completed:
        qCWarning(lcUpdates).noquote() << logName << "an update was cut off while it was moved in; it is now in place";
        break;
    case UpdateInstall::SwapRecovery::failed:
        // Both trees stay where they are for the user to put back.
        qCCritical(lcUpdates).noquote() << logName << "cannot finish an interrupted update:" << swapProblem;
        return code(UpdateErrorCode::installFailed);
    case UpdateInstall::SwapRecovery::none:
    case UpdateInstall::SwapRecovery::cleared:
        break;
    }
    if (const std::optional<QString> problem = UpdateInstall::replaceProblem(m_installFolder)) {
        qCCritical(lcUpdates).noquote() << logName << "cannot replace" << m_installFolder << "-" << *problem;
        return code(UpdateErrorCode::installFailed);
    }
    for (const QString& leftover : UpdateInstall::leftovers(m_installFolder))
        m_setup.removeTree(leftover);
    // The answer is not used, but the call must stay ahead of the next line: the delegate may read
    // hasLaunchedBeforeKey here to learn whether an earlier run took place.
    m_delegate.shouldPromptForPermission();
    m_setup.defaults->set(hasLaunchedBeforeKey, PreferenceValue(true));
    // Set before the signal and reschedule(), because both depend on it.
    m_started = true;
    emit canCheckChanged(canCheck());
    reschedule();
    return std::nullopt;
}

// MARK: preferences

std::optional<QDateTime> KestrinUpdater::lastCheckDate() const
{
    return m_setup.defaults->dateValue(lastCheckDateKey);
}

bool KestrinUpdater::automaticChecks() const
{
    return m_setup.defaults->boolValue(automaticChecksKey).value_or(false);
}

void KestrinUpdater::setAutomaticChecks(bool value)
{
    m_setup.defaults->set(automaticChecksKey, PreferenceValue(value));
    emit preferencesChanged();
    // Turning checks off cancels the pending wait; turning them on starts one, which may be due at
    // once.
    reschedule();
}

bool KestrinUpdater::automaticDownloads() const
{
    return m_setup.defaults->boolValue(automaticDownloadsKey).value_or(false);
}

void KestrinUpdater::setAutomaticDownloads(bool value)
{
    m_setup.defaults->set(automaticDownloadsKey, PreferenceValue(value));
    emit preferencesChanged();
}

bool KestrinUpdater::automaticChecksAnswered() const
{
    // Looks for a stored value rather than its meaning, because automaticChecks() returns false
    // both for a refusal and for a question never answered.
    return m_setup.defaults->storedObject(automaticChecksKey).has_value();
}

std::int64_t KestrinUpdater::storedSerial() const
{
    return m_setup.defaults->int64Value(feedSerialKey).value_or(0);
}

void KestrinUpdater::presentPermissionRequest(std::function<void()> completion)
{
    QPointer<KestrinUpdater> self(this);
    m_driver.showPermissionRequest([self, completion = std::move(completion)](UserDriver::Permission answer) {
        if (self) {
            self->m_setup.defaults->set(automaticChecksKey, PreferenceValue(answer.automaticChecks));
            // An answer that leaves downloads open keeps the stored preference as it is.
            if (answer.automaticDownloads)
                self->m_setup.defaults->set(automaticDownloadsKey, PreferenceValue(*answer.automaticDownloads));
            emit self->preferencesChanged();
            self->reschedule();
        }
        // Runs even when the updater is gone, so the caller is not left waiting for the dialog.
        if (completion)
            completion();
    });
}

// MARK: checks

void KestrinUpdater::setBusy(bool value)
{
    if (m_busy == value)
        return;
    m_busy = value;
    emit canCheckChanged(canCheck());
}

void KestrinUpdater::reschedule()
{
    // Ends the earlier wait, so at most one is pending. The new wait gets a fresh token, as the
    // old one is already cancelled.
    m_schedule.cancel();
    m_schedule = Async::Cancellation();
    if (!m_started || !automaticChecks())
        return;
    Async::Clock::Duration delay = Async::Clock::Duration::zero();
    if (const std::optional<QDateTime> last = lastCheckDate()) {
        const qint64 since = last->msecsTo(m_setup.now());
        const qint64 interval = std::chrono::duration_cast<std::chrono::milliseconds>(checkInterval).count();
        // A last check 20 h ago gives a delay of 4 h. One 30 h ago gives -6 h, clamped to zero. A
        // date 2 h in the future, after the system clock was set back, gives 26 h, clamped to 24
        // h. With no stored date the delay stays zero.
        delay = std::chrono::milliseconds(std::clamp<qint64>(interval - since, 0, interval));
    }
    waitAndCheck(QPointer<KestrinUpdater>(this), m_setup.clock, delay, m_schedule);
}

QCoro::Task<void> KestrinUpdater::waitAndCheck(QPointer<KestrinUpdater> self, Async::Clock* clock,
                                               Async::Clock::Duration delay, Async::Cancellation cancellation)
{
    try {
        co_await clock->sleep(delay, cancellation);
    } catch (const Async::CancellationError&) {
        co_return;
    }
    // A wait that ends during a running cycle does nothing, since that cycle's endCycle() arms the
    // next one.
    if (self && !self->m_busy)
        self->beginCycle(CheckKind::scheduled);
}

void KestrinUpdater::checkNow()
{
    if (canCheck())
        beginCycle(CheckKind::userInitiated);
}

void KestrinUpdater::beginCycle(CheckKind kind)
{
    if (m_delegate.mayPerformCheck(kind))
        return;
    // Must come before runCycle(), which runs at once up to its first real wait. A feed URL that
    // is refused ends the whole cycle inside that call, and setting the flag afterwards would
    // leave it stuck.
    setBusy(true);
    runCycle(QPointer<KestrinUpdater>(this), kind);
}

void KestrinUpdater::endCycle(CheckKind kind, std::optional<int> code)
{
    // Cleared first, so that the delegate and the listeners of cycleEnded already find canCheck()
    // true.
    setBusy(false);
    m_delegate.didFinishUpdateCycle(kind, code);
    reschedule();
    emit cycleEnded();
}

QCoro::Task<void> KestrinUpdater::runCycle(QPointer<KestrinUpdater> self, CheckKind kind)
{
    const bool user = kind == CheckKind::userInitiated;
    QCoro::Task<std::variant<QByteArray, int>> fetch = fetchFeed(self, self->m_delegate.feedURL());
    const std::variant<QByteArray, int> body = co_await std::move(fetch);
    if (!self)
        co_return;
    // Stored for failed fetches too, so an unreachable server is tried again after the full
    // interval and not in a tight loop.
    self->m_setup.defaults->set(lastCheckDateKey, PreferenceValue(self->m_setup.now()));
    emit self->preferencesChanged();

    // This value stands when there is no body to verify. The code from fetchFeed() then takes
    // precedence below: a feed that was too long is reported as feedRefused, not as network.
    UpdateFeed::Result verified = UpdateErrorCode::network;
    if (const auto* bytes = std::get_if<QByteArray>(&body))
        verified = UpdateFeed::verify(*bytes, self->m_setup.publicKey, self->m_setup.channel, self->storedSerial(),
                                      self->m_setup.currentBuild);
    if (const auto* error = std::get_if<UpdateErrorCode>(&verified)) {
        const int failure = std::holds_alternative<int>(body) ? std::get<int>(body) : code(*error);
        // Verification returns "no update" as an error code, but the user sees it as being up to
        // date.
        if (failure == code(UpdateErrorCode::noUpdate)) {
            self->m_delegate.didNotFindUpdate();
            if (user)
                self->m_driver.showUpToDate();
        } else {
            qCWarning(lcUpdates).noquote() << logName << "check failed:" << failure;
            if (user)
                self->m_driver.showFailure(failure);
        }
        self->m_delegate.didAbort(failure);
        self->endCycle(kind, failure);
        co_return;
    }
    const UpdateFeedItem item = std::get<UpdateFeedItem>(verified);
    self->m_delegate.didFindValidUpdate(item.version);

    // A tree staged by an earlier cycle is used again when its build matches; any other build is
    // downloaded and takes its place.
    const bool staged = self->m_stagedTree && self->m_stagedBuild == item.build;
    // The silent path: no dialog is shown, and a failure goes to the delegate only. On success the
    // tree waits for installAndRelaunch() or applicationWillTerminate().
    if (!user && self->automaticDownloads()) {
        if (!staged) {
            QCoro::Task<std::variant<QString, int>> job = downloadAndStage(self, item);
            const std::variant<QString, int> result = co_await std::move(job);
            if (!self)
                co_return;
            if (const int* failure = std::get_if<int>(&result)) {
                self->m_delegate.didAbort(*failure);
                self->endCycle(kind, *failure);
                co_return;
            }
        }
        QPointer<KestrinUpdater> updater = self;
        const bool now = self->m_delegate.willInstallOnQuit(item.version, [updater] {
            if (updater)
                updater->installAndRelaunch();
        });
        if (now)
            self->installAndRelaunch();
        self->endCycle(kind, std::nullopt);
        co_return;
    }

    // For a scheduled check the delegate may keep the dialog back. It is then told of the version
    // with handledByUpdater false, and nothing is downloaded in this cycle.
    if (!user && self->m_delegate.supportsGentleReminders() && !self->m_delegate.shouldShowScheduledUpdate()) {
        self->m_delegate.willShowUpdate(item.version, false, false);
        self->endCycle(kind, std::nullopt);
        co_return;
    }
    self->m_delegate.willShowUpdate(item.version, true, user);
    QCoro::Task<Choice> question = ask(self, item.version);
    const Choice choice = co_await std::move(question);
    if (!self)
        co_return;
    self->m_delegate.didGiveUserAttention();
    if (choice == Choice::later) {
        self->m_delegate.userMadeChoice(Choice::later, false);
        self->m_delegate.willFinishUpdateSession();
        self->endCycle(kind, std::nullopt);
        co_return;
    }
    self->m_delegate.userMadeChoice(Choice::install, false);
    if (!staged) {
        QCoro::Task<std::variant<QString, int>> job = downloadAndStage(self, item);
        const std::variant<QString, int> result = co_await std::move(job);
        if (!self)
            co_return;
        if (const int* failure = std::get_if<int>(&result)) {
            self->m_driver.showFailure(*failure);
            self->m_delegate.didAbort(*failure);
            self->m_delegate.willFinishUpdateSession();
            self->endCycle(kind, *failure);
            co_return;
        }
    }
    self->m_delegate.willFinishUpdateSession();
    // The cycle ends before the relaunch is discussed, because a postponement can last
    // indefinitely and checks must stay possible meanwhile. The tree remains staged, so quitting
    // before `resume` runs still installs it.
    self->endCycle(kind, std::nullopt);
    QPointer<KestrinUpdater> updater = self;
    const bool postponed = self->m_delegate.shouldPostponeRelaunch(item.version, [updater] {
        if (updater)
            updater->installAndRelaunch();
    });
    // The delegate's code has just run and may have destroyed the updater, so the pointer is
    // tested again.
    if (self && !postponed)
        self->installAndRelaunch();
}

QCoro::Task<KestrinUpdater::Choice> KestrinUpdater::ask(QPointer<KestrinUpdater> self, QString version)
{
    // Shared by the reply callback and this coroutine, so it lives until both are done with it.
    // The cycle stays open, and m_busy set, until the driver replies.
    auto answer = std::make_shared<Async::OneShot<Choice>>();
    self->m_driver.showUpdateFound(version, [answer](Choice choice) { answer->succeed(choice); });
    co_return co_await answer->wait();
}

QCoro::Task<std::variant<QByteArray, int>> KestrinUpdater::fetchFeed(QPointer<KestrinUpdater> self, QUrl url)
{
    // The redirect handler sees only later targets, so the first URL has to pass the channel rule
    // here.
    if (!UpdateConfiguration::validFeed(url.toString(QUrl::FullyEncoded), self->m_setup.channel))
        co_return code(UpdateErrorCode::feedRefused);
    QNetworkReply* reply = get(*self->m_network, url, self->m_setup.channel, feedTimeoutMs);
    // The coroutine can resume inside the reply's own finished signal, where deleting the sender
    // outright would be unsafe; deleteLater() waits for the event loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    auto body = std::make_shared<QByteArray>();
    auto tooLong = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLong] {
        // Asks for one byte more than may be kept, which is enough to show an overrun. With a
        // limit of 100 and 90 held, up to 11 are read: a total of 101 is too long, 100 passes.
        body->append(reply->read(UpdateFeed::maxBodyBytes + 1 - body->size()));
        if (body->size() > UpdateFeed::maxBodyBytes) {
            *tooLong = true;
            // The flag is set before this call because abort() can emit finished before it
            // returns, and the code after the wait reads the flag.
            reply->abort();
        }
    });
    // finished is emitted once, so waiting on a reply that has already ended would never resume.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    // Tested before succeeded(), since the abort also leaves an error on the reply and would be
    // reported as network.
    if (*tooLong)
        co_return code(UpdateErrorCode::feedRefused);
    if (!succeeded(*reply))
        co_return code(UpdateErrorCode::network);
    // Picks up bytes still in the reply's buffer at the end, under the same limit.
    body->append(reply->read(UpdateFeed::maxBodyBytes + 1 - body->size()));
    if (body->size() > UpdateFeed::maxBodyBytes)
        co_return code(UpdateErrorCode::feedRefused);
    co_return *body;
}

namespace {

// Receives the archive: written and hashed as it arrives, stopped past the
// announced length.
struct Download {
    QFile file;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 received = 0;
    qint64 limit = 0;
    bool overLength = false;
    bool writeFailed = false;

    void take(QNetworkReply* reply)
    {
        while (reply->bytesAvailable() > 0 && !overLength && !writeFailed) {
            // Reading at most 256 KiB at a time bounds the memory used, however much the reply has
            // buffered.
            const QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), 256 * 1024));
            received += chunk.size();
            // Checked before hashing and writing, so no excess byte reaches the file. With a limit
            // of 1000 and 900 received, a chunk of 200 makes 1100 and is dropped whole.
            if (received > limit) {
                overLength = true;
                reply->abort();
                return;
            }
            hash.addData(chunk);
            if (file.write(chunk) != chunk.size()) {
                writeFailed = true;
                reply->abort();
            }
        }
    }
};

QString unpackJob(const QString& archive, const QString& staging, const UpdateInstall::Expected& expected)
{
    QString problem;
    // Runs on a pool thread, so it works on its arguments alone and never touches the updater. An
    // empty result means success; the tree's description can be compared only once it is unpacked.
    if (!UpdateInstall::unpack(archive, staging, &problem))
        return problem;
    if (!UpdateInstall::describes(staging, expected, &problem))
        return problem;
    return {};
}

} // namespace

QCoro::Task<std::variant<QString, int>> KestrinUpdater::downloadAndStage(QPointer<KestrinUpdater> self,
                                                                        UpdateFeedItem item)
{
    const std::optional<QString> folder = self->m_setup.makeDownloadFolder();
    if (!folder) {
        qCCritical(lcUpdates).noquote() << logName << "no download folder";
        co_return code(UpdateErrorCode::installFailed);
    }
    // Copied out of the updater because the cleanup below must work even after the updater is
    // destroyed.
    const std::function<void(const QString&)> removeTree = self->m_setup.removeTree;
    // Removes the archive and its folder on every way out, success included, since only the
    // unpacked tree is needed later.
    const auto removeFolder = qScopeGuard([removeTree, folder] { removeTree(*folder); });
    const QString archivePath = *folder + QStringLiteral("/update.tar.xz");

    auto download = std::make_shared<Download>();
    download->file.setFileName(archivePath);
    download->limit = item.archive.length;
    // NewOnly makes the open fail if the file already exists, so nothing already there is
    // overwritten.
    if (!download->file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        co_return code(UpdateErrorCode::installFailed);
    QNetworkReply* reply = get(*self->m_network, item.archive.url, self->m_setup.channel, archiveIdleTimeoutMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, download] { download->take(reply); });
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    if (!self)
        co_return code(UpdateErrorCode::installFailed);
    // Takes what the last readyRead left behind, but only from a reply that is still good. This
    // may itself set one of the flags, which is why they are tested afterwards.
    if (!download->overLength && !download->writeFailed && succeeded(*reply))
        download->take(reply);
    download->file.close();
    // The two flags come before the reply's status because both abort the reply, and the failure
    // would otherwise be reported as network.
    if (download->writeFailed)
        co_return code(UpdateErrorCode::installFailed);
    if (download->overLength) {
        qCWarning(lcUpdates).noquote() << logName << "archive longer than announced";
        co_return code(UpdateErrorCode::archiveRefused);
    }
    if (!succeeded(*reply))
        co_return code(UpdateErrorCode::network);
    // A reply can end without an error and still be wrong: 900 bytes of an announced 1000 are
    // refused here, as is a full-length archive with another digest.
    if (download->received != item.archive.length || download->hash.result() != item.archive.sha256) {
        qCWarning(lcUpdates).noquote() << logName << "archive refused: length or digest differs";
        co_return code(UpdateErrorCode::archiveRefused);
    }

    QString problem;
    const std::optional<QString> staging = UpdateInstall::makeStagingFolder(self->m_installFolder, &problem);
    if (!staging) {
        qCCritical(lcUpdates).noquote() << logName << problem;
        co_return code(UpdateErrorCode::installFailed);
    }
    const UpdateInstall::Expected expected{UpdateFeed::product, item.version, item.build};
    // Unpacking is slow, so it leaves the GUI thread. The job captures copies and stays valid if
    // the updater goes away meanwhile.
    QFuture<QString> job = Async::onSharedPool(
        [archivePath, staging = *staging, expected] { return unpackJob(archivePath, staging, expected); });
    problem = co_await job;
    if (!problem.isEmpty() || !self) {
        qCWarning(lcUpdates).noquote() << logName << "archive refused:" << problem;
        // The scope guard covers only the download folder, so the staging folder must be removed
        // by hand, also when the updater is gone and nobody would own the tree.
        removeTree(*staging);
        co_return code(UpdateErrorCode::archiveRefused);
    }
    // The earlier tree is dropped only now that its successor is complete; a failed download
    // leaves it ready to install.
    if (self->m_stagedTree)
        self->discardStaged();
    self->m_stagedTree = *staging;
    self->m_stagedBuild = item.build;
    self->m_stagedVersion = item.version;
    // Stored once the update is staged, not when the feed is verified, so a failed download does
    // not advance the serial passed to the next verification.
    self->m_setup.defaults->set(feedSerialKey, PreferenceValue(item.serial));
    qCInfo(lcUpdates).noquote() << logName << "staged" << item.version << "(" << item.build << ")";
    co_return *staging;
}

// MARK: installing

void KestrinUpdater::discardStaged()
{
    if (m_stagedTree)
        m_setup.removeTree(*m_stagedTree);
    m_stagedTree.reset();
    m_stagedBuild = 0;
    m_stagedVersion.clear();
}

// No tree is staged afterwards whatever the outcome: on success it has become the install, on
// failure it is discarded and a later cycle must download again.
bool KestrinUpdater::swapStaged()
{
    if (!m_stagedTree)
        return false;
    QString problem;
    const std::optional<QString> old = UpdateInstall::swap(m_installFolder, *m_stagedTree, {}, &problem);
    if (!old) {
        qCCritical(lcUpdates).noquote() << logName << "swap failed:" << problem;
        discardStaged();
        return false;
    }
    qCInfo(lcUpdates).noquote() << logName << "installed" << m_stagedVersion;
    // The old tree is removed at the next start.
    m_stagedTree.reset();
    return true;
}

void KestrinUpdater::installAndRelaunch()
{
    if (!swapStaged()) {
        // After a failed swap the program keeps running: neither the relaunch flag nor the quit is
        // reached.
        m_delegate.didAbort(code(UpdateErrorCode::installFailed));
        return;
    }
    // Set before terminate(), which may lead to applicationWillTerminate() within the same call;
    // that method reads the flag to decide on the relaunch.
    m_relaunchAtExit = true;
    if (m_setup.terminate)
        m_setup.terminate();
}

void KestrinUpdater::applicationWillTerminate()
{
    m_schedule.cancel();
    if (m_relaunchAtExit) {
        // Cleared first, so a second call does not start the helper again.
        m_relaunchAtExit = false;
        if (m_setup.relaunch && !m_setup.relaunch())
            qCCritical(lcUpdates).noquote() << logName << "the relaunch helper did not start";
        return;
    }
    // A quit without a requested relaunch: the staged tree is moved in and the program stays
    // closed. The result is not needed, as swapStaged() logs its own failure.
    if (m_stagedTree)
        swapStaged();
}
