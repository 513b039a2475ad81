// The updater against a real HTTP server on 127.0.0.1 with a throwaway key
// pair: a good update is downloaded, unpacked beside the install and swapped
// in; every refused feed or archive leaves the install byte for byte as it
// was and no temporary or staging folder behind. Also the install checks at
// start, the leftovers of an earlier swap, install at quit, scheduling on a
// manual clock, and the swap killed between its steps.

#include "Core/Updates/KestrinUpdater.h"
#include "Core/Updates/UpdateInstall.h"

#include "Core/Async/ManualClock.h"
#include "Core/Platform/UserDefaults.h"
#include "ReleaseArchive.h"
#include "support/http_test_server.h"
#include "support/qt_event_loop.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include "support/ed25519_key_pair.h"
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Code = UpdateErrorCode;

using KeyPair = kestrin::test::Ed25519KeyPair;

// Creates missing parent folders and replaces an existing file. The assertion returns only from
// this helper, so a caller carries on after a failed open. Without `permissions` the mode is
// whatever the process's umask gives.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// The build goes in as a string, not a JSON number: build 20 becomes "20".
QByteArray info(const QString& version, int build, const QString& identifier = QStringLiteral("com.tarrow.Kestrin"))
{
    return QJsonDocument(QJsonObject{{"CFBundleIdentifier", identifier},
                                     {"CFBundleShortVersionString", version},
                                     {"CFBundleVersion", QString::number(build)}})
        .toJson();
}

// Lays out a minimal install or release tree. Calling it on an existing tree overwrites these
// three files and leaves others alone, which the start test uses to put back a removed Info.json.
void makeTree(const QString& root, const QString& version, int build, const QByteArray& program)
{
    // The executable bit matters: the loopback test checks that it survives packing, download and
    // unpacking.
    writeFile(root + "/bin/kestrin", program,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    writeFile(root + "/share/kestrin/Info.json", info(version, build));
    writeFile(root + "/libexec/kestrin-relaunch", "helper " + version.toUtf8());
}

// Every path, kind, mode and content below `root`.
QByteArray treeDigest(const QString& root)
{
    // One line per entry, for example "bin/kestrin 100750 <hash>" for the program that makeTree
    // writes. Comparing two digests then shows an added, removed, altered or re-moded entry
    // without naming which one.
    QStringList lines;
    // Hidden and System are needed to list dot files, FIFOs, devices and dangling links, which are
    // just what a bad archive might leave behind.
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        struct stat status {};
        // lstat describes a symbolic link itself, so a file replaced by a link to identical
        // content still changes the digest.
        lstat(QFile::encodeName(path).constData(), &status);
        QString line = QDir(root).relativeFilePath(path) + QStringLiteral(" %1").arg(status.st_mode, 0, 8);
        if (S_ISREG(status.st_mode)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            line += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(file.readAll(),
                                                                                    QCryptographicHash::Sha256)
                                                               .toHex());
        }
        lines.push_back(line);
    }
    // The iterator promises no order, so two walks of the same tree could differ without the sort.
    lines.sort();
    return QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex();
}

// One archive member for rawArchive. `content` is used only for regular files; `link` makes the
// entry a symbolic link when it is not empty.
struct RawEntry {
    std::string path;
    mode_t type = AE_IFREG;
    std::string content;
    std::string link;
};

// Writes the archive through libarchive directly, so that entries can have paths and kinds that a
// normal release tree would not contain. The output goes to a fixed 8 MiB buffer, which the
// compressed result must fit.
QByteArray rawArchive(const std::vector<RawEntry>& entries)
{
    QByteArray out(8 << 20, '\0');
    size_t used = 0;
    // Declared after `out` and `used` because libarchive keeps pointers to both; the writer has to
    // be destroyed first.
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_add_filter_xz(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_open_memory(writer.get(), out.data(), static_cast<size_t>(out.size()), &used);
    for (const RawEntry& raw : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), raw.path.c_str());
        archive_entry_set_filetype(entry.get(), raw.type);
        archive_entry_set_perm(entry.get(), raw.type == AE_IFDIR ? 0755 : 0644);
        if (!raw.link.empty())
            archive_entry_set_symlink(entry.get(), raw.link.c_str());
        if (raw.type == AE_IFCHR)
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
        // The size belongs to the header, so it must be set before archive_write_header;
        // libarchive accepts no more data than the header declares. Entries other than regular
        // files carry none.
        archive_entry_set_size(entry.get(), raw.type == AE_IFREG ? static_cast<la_int64_t>(raw.content.size()) : 0);
        archive_write_header(writer.get(), entry.get());
        if (raw.type == AE_IFREG)
            archive_write_data(writer.get(), raw.content.data(), raw.content.size());
    }
    // Closing flushes the xz filter and writes the end of the archive. `used` is final only after
    // this, so truncating earlier would cut the archive short.
    archive_write_close(writer.get());
    out.truncate(static_cast<qsizetype>(used));
    return out;
}

// Answers the updater from public fields that a test sets beforehand and records what it is told.
// `cycles` is the signal the tests wait on, since it rises at the end of a check whether that
// check succeeded or failed.
class RecordingDelegate final : public KestrinUpdater::Delegate {
public:
    QUrl feed;
    bool postpone = false;
    bool showScheduled = true;
    // Empty lets every check proceed; a value turns down manual and scheduled checks alike,
    // because the kind is ignored.
    std::optional<KestrinUpdater::Refusal> refusal;
    std::vector<int> aborts;
    std::vector<QString> found;
    std::vector<QString> withheld;
    std::function<void()> resume;
    bool staged = false;
    int cycles = 0;

    QUrl feedURL() override { return feed; }
    bool shouldPromptForPermission() override { return false; }
    std::optional<KestrinUpdater::Refusal> mayPerformCheck(KestrinUpdater::CheckKind) override { return refusal; }
    // The action is kept even when the answer is false. In that case the updater goes on by itself
    // and `resume` is not needed; with true, the install waits until the test calls it.
    bool shouldPostponeRelaunch(const QString&, std::function<void()> action) override
    {
        resume = std::move(action);
        return postpone;
    }
    // Only notes that an update is staged for the quit. The offered action is dropped, so
    // installing is left to applicationWillTerminate.
    bool willInstallOnQuit(const QString&, std::function<void()>) override
    {
        staged = true;
        return false;
    }
    void userMadeChoice(KestrinUpdater::Choice, bool) override {}
    void didFindValidUpdate(const QString& version) override { found.push_back(version); }
    void didNotFindUpdate() override {}
    void didAbort(int code) override { aborts.push_back(code); }
    void didFinishUpdateCycle(KestrinUpdater::CheckKind, std::optional<int>) override { ++cycles; }
    bool supportsGentleReminders() override { return true; }
    bool shouldShowScheduledUpdate() override { return showScheduled; }
    // `handled` is false when the delegate declined to show a scheduled update, so `withheld`
    // lists versions that were found but kept from the user.
    void willShowUpdate(const QString& version, bool handled, bool) override
    {
        if (!handled)
            withheld.push_back(version);
    }
    void didGiveUserAttention() override {}
    void willFinishUpdateSession() override {}
};

// Stands in for the user interface and replies at once, inside the call, so the updater must cope
// with its callback running before showUpdateFound returns.
class ScriptedDriver final : public KestrinUpdater::UserDriver {
public:
    KestrinUpdater::Choice choice = KestrinUpdater::Choice::install;
    std::vector<QString> shown;
    std::vector<int> failures;
    int upToDate = 0;

    void showUpdateFound(const QString& version, std::function<void(KestrinUpdater::Choice)> reply) override
    {
        shown.push_back(version);
        reply(choice);
    }
    void showUpToDate() override { ++upToDate; }
    void showFailure(int code) override { failures.push_back(code); }
    void showPermissionRequest(std::function<void(Permission)> reply) override { reply(Permission{true, false}); }
};

// One complete installation with its server, clocks, preferences and updater. Member order is part
// of the design: members are destroyed in reverse, so the updater goes before the driver,
// delegate, preferences and clock it refers to, and the temporary folder goes last.
struct Rig {
    QTemporaryDir scratch;
    QString root = scratch.path();
    // The install sits one level down in `opt`, so the staging and old trees that appear beside it
    // are easy to list and do not mix with the rig's own files.
    QString install = root + "/opt/Kestrin";
    QString downloads = root + "/tmp";
    KeyPair key = KeyPair::make();
    kestrin::test::HttpTestServer server;
    Async::ManualClock clock;
    // Supplies the dates the updater reads, while `clock` supplies elapsed time. They are
    // independent, so a test that lets time pass has to move both by the same amount.
    QDateTime wallClock = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    std::unique_ptr<UserDefaults> defaults;
    RecordingDelegate delegate;
    ScriptedDriver driver;
    std::unique_ptr<KestrinUpdater> updater;
    int terminated = 0;
    int relaunched = 0;

    Rig()
    {
        kestrin::test::application();
        makeTree(install, "1.0.0", 10, "old program");
        QDir().mkpath(downloads);
        defaults = std::make_unique<UserDefaults>(root + "/preferences.json");
        delegate.feed = QUrl(QString::fromStdString(server.url("/feed.json")));
    }

    // May be called again to imitate the next start of the program: the install, preferences and
    // server persist, only the updater is new. The Setup lambdas capture the rig by pointer, so a
    // Rig must not move once this has run.
    void makeUpdater()
    {
        KestrinUpdater::Setup setup;
        setup.channel = UpdateChannel::test;
        setup.publicKey = key.publicKey;
        setup.currentBuild = 10;
        setup.programPath = install + "/bin/kestrin";
        setup.defaults = defaults.get();
        setup.clock = &clock;
        setup.now = [this] { return wallClock; };
        // Download folders are made under `downloads`, where leftFolders looks for forgotten ones.
        // The counter makes each name new; mkdir fails on an existing folder, which is reported as
        // no folder.
        setup.makeDownloadFolder = [this]() -> std::optional<QString> {
            const QString path = downloads + "/com.tarrow.Kestrin.update-" + QString::number(++folders);
            if (!QDir().mkdir(path))
                return std::nullopt;
            return path;
        };
        // Quitting is only counted, since the test process must live on. A test that wants the
        // rest of the quit calls applicationWillTerminate itself.
        setup.terminate = [this] { ++terminated; };
        setup.relaunch = [this] {
            ++relaunched;
            return true;
        };
        updater = std::make_unique<KestrinUpdater>(std::move(setup), delegate, driver);
    }

    // Publishes `archive` at /update.tar.xz and a feed for it.
    void publish(const QByteArray& archive, const std::function<void(Release::FeedFields&)>& change = {},
                 const KeyPair* signer = nullptr)
    {
        // Serves the archive first, then describes it in a signed feed with serial 7, version
        // 2.0.0 and build 20. Size and hash come from the given bytes, so a test that later
        // replaces /update.tar.xz creates a mismatch with the feed.
        server.set("/update.tar.xz", {200, archive.toStdString(), {}});
        Release::FeedFields fields{"test", 7, "2.0.0", 20, QString::fromStdString(server.url("/update.tar.xz")),
                                   archive.size(), QCryptographicHash::hash(archive, QCryptographicHash::Sha256)};
        // The change is applied before signing, so an altered field still has a valid signature
        // and a refusal must come from the field's value.
        if (change)
            change(fields);
        const QByteArray payload = QJsonDocument(Release::payload(fields)).toJson(QJsonDocument::Compact);
        // The updater trusts `key` regardless, so passing another signer gives a well-formed feed
        // with a signature it cannot verify.
        const KeyPair& by = signer ? *signer : key;
        const std::optional<QByteArray> feed = Release::signedFeed(payload, by.writePem(root + "/key.pem"), nullptr);
        server.set("/feed.json", {200, feed->toStdString(), {}});
    }

    // Packs with the release code itself. The tree and archive are created directly under `root`,
    // outside the two folders that leftFolders inspects, so they do not count as remains.
    QByteArray goodArchive(const QString& version = "2.0.0", int build = 20)
    {
        const QString tree = root + "/release-" + QString::number(++folders);
        makeTree(tree, version, build, "new program " + version.toUtf8());
        const QString archive = tree + ".tar.xz";
        QString problem;
        EXPECT_TRUE(Release::pack(tree, archive, &problem)) << problem.toStdString();
        QFile file(archive);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // Runs one manual check to its end by pumping the event loop. The assertion leaves only this
    // helper, so after a timeout the caller continues with its own expectations.
    void check()
    {
        // Read before checkNow, so a cycle that ends inside the call is still noticed.
        const int before = delegate.cycles;
        updater->checkNow();
        ASSERT_TRUE(kestrin::test::pumpUntil([&] { return delegate.cycles > before; }));
    }

    // Lists what an update left in the download folder and beside the install. Hidden entries are
    // included because staging trees, old trees and the swap marker have names that start with a
    // dot.
    QStringList leftFolders() const
    {
        QStringList left = QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left += QDir(root + "/opt").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.removeAll(QStringLiteral("Kestrin"));
        return left;
    }

    int folders = 0;
};

// A missing file reads as empty bytes, so a comparison with expected content fails cleanly.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Each row arranges the server for a fresh rig, runs one check, then compares the outcome. A row
// with a code must leave the install untouched; a row without one must install, relaunch and clean
// up at the next start.
TEST(KestrinUpdater, LoopbackTable)
{
    const KeyPair other = KeyPair::make();
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::optional<Code> code; // nothing: installed
    };
    // Publishes the intact archive, then serves a copy with one bit flipped in the middle. The
    // length still matches the feed, so the size cannot give it away and the hash has to.
    const auto tamperedArchive = [](Rig& rig) {
        QByteArray archive = rig.goodArchive();
        rig.publish(archive);
        archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x01);
        rig.server.set("/update.tar.xz", {200, archive.toStdString(), {}});
    };
    // Builds an arrange step that appends the given entries to a program and a matching Info.json.
    // The feed carries the true size and hash and a good signature, so the refusal has to come
    // from examining the entries.
    const auto hostile = [](std::vector<RawEntry> entries) {
        return [entries](Rig& rig) {
            std::vector<RawEntry> all = {{"bin/kestrin", AE_IFREG, "new", {}},
                                         {"share/kestrin/Info.json", AE_IFREG, info("2.0.0", 20).toStdString(), {}}};
            all.insert(all.end(), entries.begin(), entries.end());
            rig.publish(rawArchive(all));
        };
    };
    // The rows with noUpdate offer builds 9 and 10 against the running build 10: older and equal
    // both count as nothing new. In "archive names another version" the feed says 2.0.0 build 20
    // while the packed Info.json says 2.0.1 build 21, so a valid hash alone is not enough.
    const std::vector<Case> cases = {
        {"good", [](Rig& rig) { rig.publish(rig.goodArchive()); }, std::nullopt},
        {"redirected feed on loopback",
         [](Rig& rig) {
             rig.publish(rig.goodArchive());
             // The updater is pointed at /moved.json, which answers with a redirect to the real
             // feed; the update must still install.
             rig.server.set("/moved.json", {302, "", rig.server.url("/feed.json")});
             rig.delegate.feed = QUrl(QString::fromStdString(rig.server.url("/moved.json")));
         },
         std::nullopt},
        {"one archive byte tampered", tamperedArchive, Code::archiveRefused},
        {"another key", [&](Rig& rig) { rig.publish(rig.goodArchive(), {}, &other); }, Code::feedRefused},
        {"downgrade", [](Rig& rig) { rig.publish(rig.goodArchive("0.9.0", 9), [](auto& f) { f.version = "0.9.0"; f.build = 9; }); },
         Code::noUpdate},
        {"equal build", [](Rig& rig) { rig.publish(rig.goodArchive("1.0.0", 10), [](auto& f) { f.version = "1.0.0"; f.build = 10; }); },
         Code::noUpdate},
        {"truncated archive",
         [](Rig& rig) {
             const QByteArray archive = rig.goodArchive();
             rig.publish(archive);
             // Ten bytes short of the size in the feed.
             rig.server.set("/update.tar.xz", {200, archive.left(archive.size() - 10).toStdString(), {}});
         },
         Code::archiveRefused},
        {"over-long archive",
         [](Rig& rig) {
             const QByteArray archive = rig.goodArchive();
             rig.publish(archive);
             // The complete archive followed by 4096 extra bytes, so reading only up to the
             // announced size and ignoring the rest would wrongly pass.
             rig.server.set("/update.tar.xz", {200, (archive + QByteArray(4096, 'x')).toStdString(), {}});
         },
         Code::archiveRefused},
        {"replayed serial",
         [](Rig& rig) {
             // The stored serial is 8 and publish uses 7, so a correctly signed but older feed
             // must be refused.
             rig.defaults->set(KestrinUpdater::feedSerialKey, PreferenceValue(std::int64_t{8}));
             rig.publish(rig.goodArchive());
         },
         Code::replayedFeed},
        {"other channel", [](Rig& rig) { rig.publish(rig.goodArchive(), [](auto& f) { f.channel = "production"; }); },
         Code::feedRefused},
        {"malformed feed", [](Rig& rig) { rig.server.set("/feed.json", {200, "{\"signed\": 3", {}}); },
         Code::feedRefused},
        {"feed too long", [](Rig& rig) { rig.server.set("/feed.json", {200, std::string(70 * 1024, ' '), {}}); },
         Code::feedRefused},
        {"feed missing", [](Rig&) {}, Code::network},
        {"archive names another version",
         [](Rig& rig) { rig.publish(rig.goodArchive("2.0.1", 21)); }, Code::archiveRefused},
        {"entry with ..", hostile({{"../escape", AE_IFREG, "x", {}}}), Code::archiveRefused},
        {"entry inside with ..", hostile({{"bin/../../escape", AE_IFREG, "x", {}}}), Code::archiveRefused},
        {"absolute entry", hostile({{"/tmp/kestrin-absolute-entry", AE_IFREG, "x", {}}}), Code::archiveRefused},
        {"symlink entry", hostile({{"lib", AE_IFLNK, "", "/etc"}}), Code::archiveRefused},
        {"device entry", hostile({{"dev-null", AE_IFCHR, "", {}}}), Code::archiveRefused},
        {"fifo entry", hostile({{"pipe", AE_IFIFO, "", {}}}), Code::archiveRefused},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.makeUpdater();
        // start returns an error code on failure, so an empty result means it succeeded.
        ASSERT_FALSE(rig.updater->start()) << c.name;
        c.arrange(rig);
        // Taken after the arrangement and just before the check, so any difference is the check's
        // doing.
        const QByteArray before = treeDigest(rig.install);
        rig.check();
        if (c.code) {
            ASSERT_FALSE(rig.delegate.aborts.empty()) << c.name;
            EXPECT_EQ(rig.delegate.aborts.back(), static_cast<int>(*c.code)) << c.name;
            EXPECT_EQ(treeDigest(rig.install), before) << c.name << ": the install is unchanged";
            EXPECT_EQ(rig.terminated, 0) << c.name;
            // A failed check must not store the feed's serial, even if the feed was genuine and
            // only the archive was refused. The replay row is left out because its arrangement
            // stored 8 itself.
            if (*c.code != Code::replayedFeed) {
                EXPECT_EQ(rig.defaults->int64Value(KestrinUpdater::feedSerialKey), std::nullopt) << c.name;
            }
        } else {
            EXPECT_TRUE(rig.delegate.aborts.empty()) << c.name;
            EXPECT_EQ(readAll(rig.install + "/bin/kestrin"), QByteArray("new program 2.0.0")) << c.name;
            EXPECT_TRUE(QFileInfo(rig.install + "/bin/kestrin").isExecutable()) << c.name;
            EXPECT_EQ(rig.terminated, 1) << c.name;
            EXPECT_EQ(rig.defaults->int64Value(KestrinUpdater::feedSerialKey), std::int64_t{7}) << c.name;
            // The relaunch happens during the quit, not when termination is requested, so the test
            // plays the quit by hand.
            rig.updater->applicationWillTerminate();
            EXPECT_EQ(rig.relaunched, 1) << c.name;
            // The old tree waits beside the install until the next start.
            ASSERT_EQ(UpdateInstall::leftovers(rig.install).size(), 1u) << c.name;
            // A second updater stands for the next start, which removes the old tree; without it
            // the check for leftover folders below would fail.
            rig.makeUpdater();
            ASSERT_FALSE(rig.updater->start()) << c.name;
        }
        EXPECT_EQ(rig.leftFolders(), QStringList()) << c.name << ": no folder left";
        // This path lies outside the rig's temporary folder, where an absolute entry would land if
        // its leading slash were honoured.
        EXPECT_FALSE(QFileInfo::exists("/tmp/kestrin-absolute-entry")) << c.name;
        // Both ".." rows resolve here: from a staging folder in `opt`, "../escape" and
        // "bin/../../escape" each climb out to opt/escape.
        EXPECT_FALSE(QFileInfo::exists(rig.root + "/opt/escape")) << c.name;
    }
}

// Pairs one payload with the signature of another. Both come from the right key, so this proves
// that the signature is checked against the very bytes that are used, not merely that a signature
// from the key is present.
TEST(KestrinUpdater, SignatureOverOtherBytesIsRefused)
{
    Rig rig;
    rig.makeUpdater();
    ASSERT_FALSE(rig.updater->start());
    const QByteArray archive = rig.goodArchive();
    rig.publish(archive);
    Release::FeedFields fields{"test", 7, "2.0.0", 20, QString::fromStdString(rig.server.url("/update.tar.xz")),
                               archive.size(), QCryptographicHash::hash(archive, QCryptographicHash::Sha256)};
    const QByteArray announced = QJsonDocument(Release::payload(fields)).toJson(QJsonDocument::Compact);
    // Only the serial differs, 7 against 8; everything else in the two payloads is the same.
    fields.serial = 8;
    const QByteArray other = QJsonDocument(Release::payload(fields)).toJson(QJsonDocument::Compact);
    const QJsonObject signedOther =
        QJsonDocument::fromJson(*Release::signedFeed(other, rig.key.writePem(rig.root + "/key.pem"), nullptr)).object();
    const QJsonObject forged{{"signed", QString::fromLatin1(announced.toBase64())},
                             {"signature", signedOther.value("signature")}};
    // Replaces the good feed from publish. The archive stays available and correct, so nothing but
    // the signature can stop the update.
    rig.server.set("/feed.json", {200, QJsonDocument(forged).toJson().toStdString(), {}});
    const QByteArray before = treeDigest(rig.install);
    rig.check();
    EXPECT_EQ(rig.delegate.aborts, std::vector<int>{static_cast<int>(Code::feedRefused)});
    EXPECT_EQ(treeDigest(rig.install), before);
    // The refusal comes before the user is offered anything, and it is reported exactly once.
    EXPECT_TRUE(rig.driver.shown.empty());
    EXPECT_EQ(rig.driver.failures, std::vector<int>{static_cast<int>(Code::feedRefused)});
}

// Covers both ways out of a postponed install: the kept action is called, or the program quits
// first.
TEST(KestrinUpdater, PostponedInstallAndInstallAtQuit)
{
    {
        Rig rig;
        rig.makeUpdater();
        ASSERT_FALSE(rig.updater->start());
        rig.publish(rig.goodArchive());
        rig.delegate.postpone = true;
        // The check cycle ends although the install is still waiting, otherwise this call would
        // time out.
        rig.check();
        EXPECT_EQ(readAll(rig.install + "/bin/kestrin"), QByteArray("old program")) << "nothing before the resume";
        ASSERT_TRUE(rig.updater->stagedTree());
        ASSERT_TRUE(rig.delegate.resume);
        // The swap and the request to quit both finish inside this call, so the results can be
        // read without pumping events.
        rig.delegate.resume();
        EXPECT_EQ(readAll(rig.install + "/bin/kestrin"), QByteArray("new program 2.0.0"));
        EXPECT_EQ(rig.terminated, 1);
    }
    {
        // Postponed and never resumed ("Later"): the quit installs it, without a relaunch.
        Rig rig;
        rig.makeUpdater();
        ASSERT_FALSE(rig.updater->start());
        rig.publish(rig.goodArchive());
        rig.delegate.postpone = true;
        rig.check();
        // The quit is already under way here, so the updater must neither ask for termination
        // again nor start the program afresh.
        rig.updater->applicationWillTerminate();
        EXPECT_EQ(readAll(rig.install + "/bin/kestrin"), QByteArray("new program 2.0.0"));
        EXPECT_EQ(rig.relaunched, 0);
        EXPECT_EQ(rig.terminated, 0);
    }
}

// One rig runs through the whole sequence, so every step relies on the cycle count, last check
// date and settings left by the step before it.
TEST(KestrinUpdater, ScheduledChecksOnTheClock)
{
    Rig rig;
    rig.makeUpdater();
    ASSERT_FALSE(rig.updater->start());
    // The feed is missing at first: a failed check ends its cycle quickly and still counts for the
    // schedule.
    rig.server.set("/feed.json", {404, "", {}});
    // Showing that nothing happens needs a fixed wait; the events are pumped so that a wrongly
    // scheduled check would get the chance to run.
    kestrin::test::pumpFor(50ms);
    EXPECT_TRUE(rig.server.requests().empty()) << "automatic checks are off until answered";
    rig.updater->setAutomaticChecks(true);
    ASSERT_TRUE(kestrin::test::pumpUntil([&] { return rig.delegate.cycles == 1; })) << "never checked: due now";
    // The date is stored although the fetch failed, so a dead server is not asked again before the
    // interval has passed.
    EXPECT_EQ(rig.updater->lastCheckDate(), rig.wallClock);

    // Wall time moves before the manual clock, so whatever the advance fires already reads the new
    // date. After 23 hours nothing may be due; one more hour completes the day and starts the
    // second cycle.
    rig.wallClock = rig.wallClock.addSecs(23 * 3600);
    rig.clock.advance(23h);
    kestrin::test::pumpFor(50ms);
    EXPECT_EQ(rig.delegate.cycles, 1);
    rig.wallClock = rig.wallClock.addSecs(3600);
    rig.clock.advance(1h);
    ASSERT_TRUE(kestrin::test::pumpUntil([&] { return rig.delegate.cycles == 2; }));

    // A withheld scheduled update: found, not shown, nothing downloaded.
    rig.publish(rig.goodArchive());
    // The delegate now declines to show scheduled updates, so the find is reported to it as not
    // handled and the driver is never called.
    rig.delegate.showScheduled = false;
    rig.wallClock = rig.wallClock.addSecs(24 * 3600);
    rig.clock.advance(24h);
    ASSERT_TRUE(kestrin::test::pumpUntil([&] { return rig.delegate.cycles == 3; }));
    EXPECT_EQ(rig.delegate.withheld, std::vector<QString>{QStringLiteral("2.0.0")});
    EXPECT_TRUE(rig.driver.shown.empty());
    EXPECT_FALSE(rig.updater->stagedTree());

    // Automatic downloads: staged silently for the quit.
    rig.updater->setAutomaticDownloads(true);
    // With downloads allowed, the same update that was withheld a day earlier is fetched and
    // unpacked without asking, yet the install keeps the old program until the quit.
    rig.wallClock = rig.wallClock.addSecs(24 * 3600);
    rig.clock.advance(24h);
    ASSERT_TRUE(kestrin::test::pumpUntil([&] { return rig.delegate.cycles == 4; }));
    EXPECT_TRUE(rig.delegate.staged);
    EXPECT_TRUE(rig.updater->stagedTree());
    EXPECT_EQ(readAll(rig.install + "/bin/kestrin"), QByteArray("old program"));

    rig.delegate.refusal = KestrinUpdater::Refusal{2, QStringLiteral("Automatic update checks are off.")};
    // The count is taken once the earlier cycle is over, so any increase would come from the
    // refused check.
    const std::size_t requests = rig.server.requests().size();
    rig.wallClock = rig.wallClock.addSecs(24 * 3600);
    rig.clock.advance(24h);
    kestrin::test::pumpFor(50ms);
    EXPECT_EQ(rig.server.requests().size(), requests) << "a refused check fetches nothing";
}

// Breaks the install in one way at a time and repairs it in between. The final start must succeed,
// which shows that the refusals came from those conditions and not from the rig.
TEST(KestrinUpdater, StartRefusesAnInstallThatCannotBeReplaced)
{
    Rig rig;
    // A build tree: no installed Info.json.
    QFile::remove(rig.install + "/share/kestrin/Info.json");
    rig.makeUpdater();
    EXPECT_EQ(rig.updater->start(), static_cast<int>(Code::installFailed));
    makeTree(rig.install, "1.0.0", 10, "old program");
    // A parent its owner cannot write. Root ignores the mode, so then a child
    // takes another user's identity for the check.
    QFile::setPermissions(rig.root + "/opt", QFile::ReadOwner | QFile::ExeOwner);
    // Replacing the install renames entries in `opt`, which needs write permission on that folder
    // rather than on the install itself.
    if (geteuid() != 0) {
        rig.makeUpdater();
        EXPECT_EQ(rig.updater->start(), static_cast<int>(Code::installFailed));
    } else {
        const pid_t child = fork();
        if (child == 0) {
            const uid_t nobody = 65534;
            // The tree is handed to the new user first, while the child is still root. The owner
            // check is then satisfied and only the folder's mode can be the problem.
            QDirIterator walk(rig.root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (walk.hasNext())
                (void)lchown(QFile::encodeName(walk.next()).constData(), nobody, nobody);
            (void)chown(QFile::encodeName(rig.root).constData(), nobody, nobody);
            // The group changes first because a process that has given up root may no longer
            // change it. Exit status 2 sets a failed switch apart from 1, a wrong answer.
            if (setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(2);
            const std::optional<QString> problem = UpdateInstall::replaceProblem(rig.install);
            // _exit skips destructors; a normal exit path could let the child's copy of the rig
            // delete the temporary folder the parent still uses.
            _exit(problem && problem->contains(QStringLiteral("not writable")) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Ownership returns to root, otherwise the last start would meet a tree that belongs to
        // another user.
        QDirIterator walk(rig.root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (walk.hasNext())
            (void)lchown(QFile::encodeName(walk.next()).constData(), 0, 0);
        (void)chown(QFile::encodeName(rig.root).constData(), 0, 0);
    }
    // Write permission is also needed for the temporary folder to be removed at the end.
    QFile::setPermissions(rig.root + "/opt", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Another owner (root's /opt seen by a user) is refused by the owner check.
    EXPECT_TRUE(UpdateInstall::replaceProblem("/").has_value());
    rig.makeUpdater();
    EXPECT_FALSE(rig.updater->start());
}

// Runs the real command-line tool and feeds its output to the updater, so the two must agree on
// archive layout, feed format and signature. The tool is found through KESTRIN_TOOLS_DIR, which
// has to be set for this test.
TEST(KestrinUpdater, ReleaseToolOutputInstalls)
{
    Rig rig;
    rig.makeUpdater();
    ASSERT_FALSE(rig.updater->start());
    const QString tree = rig.root + "/release";
    makeTree(tree, "2.0.0", 20, "new program 2.0.0");
    const QString tool = QString::fromLocal8Bit(qgetenv("KESTRIN_TOOLS_DIR")) + "/kestrin-release";
    const QString archive = rig.root + "/out.tar.xz";
    const QString feed = rig.root + "/out.json";
    QProcess process;
    process.start(tool, {"--tree", tree, "--key", rig.key.writePem(rig.root + "/release-key.pem"), "--channel", "test",
                         "--serial", "9", "--url", QString::fromStdString(rig.server.url("/update.tar.xz")),
                         "--archive", archive, "--feed", feed});
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The tool was given this address before the archive existed, and it is part of the feed, so
    // the archive must be served at exactly that path.
    rig.server.set("/update.tar.xz", {200, readAll(archive).toStdString(), {}});
    rig.server.set("/feed.json", {200, readAll(feed).toStdString(), {}});
    rig.check();
    EXPECT_TRUE(rig.delegate.aborts.empty());
    EXPECT_EQ(readAll(rig.install + "/bin/kestrin"), QByteArray("new program 2.0.0"));
    // Serial 9 is the value from the tool's command line, which shows that the argument reaches
    // the feed and is stored after the install.
    EXPECT_EQ(rig.defaults->int64Value(KestrinUpdater::feedSerialKey), std::int64_t{9});

    // Without a usable key the tool writes no feed.
    QProcess refused;
    // Same tree, but the key file does not exist. The exit status and the missing feed are
    // checked; whether an archive was written is left open.
    refused.start(tool, {"--tree", tree, "--key", rig.root + "/absent.pem", "--channel", "test", "--serial", "10",
                         "--url", "http://127.0.0.1:1/a.tar.xz", "--archive", rig.root + "/b.tar.xz", "--feed",
                         rig.root + "/b.json"});
    ASSERT_TRUE(refused.waitForFinished(120000));
    EXPECT_NE(refused.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(rig.root + "/b.json"));
}

// Runs the swap in a child process that is killed right after step `killAt`.
void swapKilledAfter(const QString& install, const QString& staging, bool exchange, int killAt)
{
    // A separate process is killed because SIGKILL allows no handler or destructor to run, so the
    // folders stay exactly as an abrupt end would leave them.
    const pid_t child = fork();
    if (child == 0) {
        // Set in the child only, so the parent's own setting is not disturbed.
        UpdateInstall::setExchangeUnsupportedForTesting(!exchange);
        UpdateInstall::swap(install, staging, [killAt](int step) {
            if (step == killAt)
                raise(SIGKILL);
        });
        // Reached only if the swap never reported step `killAt`. The child then exits normally and
        // the signal check in the parent fails.
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// Kills the swap at each tabled step, then recovers as a start would. Whatever the moment, a
// complete program must be back at the install path and the other tree must be whole beside it.
TEST(UpdateInstall, SwapKilledBetweenStepsIsRecoveredAtTheNextStart)
{
    using R = UpdateInstall::SwapRecovery;
    struct Case {
        bool exchange;
        int killAt;
        bool installPresent;  // right after the kill
        R recovery;
        const char* program;  // at the install path after the recovery
    };
    // With the exchange, both trees change places in one step, so nothing needs recovery. Without
    // it there are two renames: after step 0 the old tree is still in place, after step 1 the path
    // is empty and the old tree must be moved back, and after step 2 the new tree is in place and
    // only the record of the swap is cleared.
    const std::vector<Case> cases = {
        {true, 1, true, R::none, "new program"},
        {false, 0, true, R::cleared, "old program"},
        {false, 1, false, R::rolledBack, "old program"},
        {false, 2, true, R::cleared, "new program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "exchange " << c.exchange << " killed after step " << c.killAt);
        QTemporaryDir scratch;
        const QString install = scratch.path() + "/Kestrin";
        makeTree(install, "1.0.0", 10, "old program");
        // The staging folder is made beside the install, on the same file system, because a rename
        // cannot cross from one to another.
        const std::optional<QString> staging = UpdateInstall::makeStagingFolder(install);
        ASSERT_TRUE(staging);
        makeTree(*staging, "2.0.0", 20, "new program");
        swapKilledAfter(install, *staging, c.exchange, c.killAt);
        EXPECT_EQ(QFileInfo::exists(install), c.installPresent);

        EXPECT_EQ(UpdateInstall::recoverSwap(install), c.recovery);
        EXPECT_EQ(UpdateInstall::recoverSwap(install), R::none);  // done once
        EXPECT_EQ(readAll(install + "/bin/kestrin"), QByteArray(c.program));
        // The other tree is whole and a leftover; nothing else is beside it.
        const QStringList left = UpdateInstall::leftovers(install);
        ASSERT_EQ(left.size(), 1);
        // The leftover must be the opposite tree: the old one if the new program won, the new one
        // after a rollback.
        EXPECT_NE(readAll(left.front() + "/bin/kestrin"), QByteArray(c.program));
        EXPECT_FALSE(readAll(left.front() + "/share/kestrin/Info.json").isEmpty());
        // Exactly the install and the one leftover, which also proves that the swap marker is
        // gone.
        EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    }
    // Without the exchange, a failed second step restores the old tree.
    QTemporaryDir scratch;
    const QString install = scratch.path() + "/Kestrin";
    makeTree(install, "1.0.0", 10, "old program");
    // The setting is process-wide, so it is switched back right after the swap; otherwise later
    // tests in this process would run without the exchange.
    UpdateInstall::setExchangeUnsupportedForTesting(true);
    QString problem;
    // The staging folder does not exist, so moving the old tree away works and moving the new one
    // in fails. The empty callback means that no steps are reported.
    EXPECT_FALSE(UpdateInstall::swap(install, scratch.path() + "/.Kestrin-update-missing", {}, &problem));
    UpdateInstall::setExchangeUnsupportedForTesting(false);
    EXPECT_EQ(readAll(install + "/bin/kestrin"), QByteArray("old program"));
    EXPECT_TRUE(UpdateInstall::leftovers(install).isEmpty());
    EXPECT_EQ(UpdateInstall::recoverSwap(install), UpdateInstall::SwapRecovery::none);
}

// The updater's own start puts the old tree back after a swap killed with
// nothing at the install path, removes the update's tree, and checks again.
TEST(KestrinUpdater, StartRecoversASwapKilledBetweenItsRenames)
{
    Rig rig;
    const std::optional<QString> staging = UpdateInstall::makeStagingFolder(rig.install);
    ASSERT_TRUE(staging);
    makeTree(*staging, "2.0.0", 20, "new program");
    // The same state as the rolledBack row above: the old tree has been moved aside and the new
    // one has not yet taken its place.
    swapKilledAfter(rig.install, *staging, /*exchange=*/false, 1);
    ASSERT_FALSE(QFileInfo::exists(rig.install));
    rig.makeUpdater();
    // Recovery has to come before the install check, since there is no Info.json at the install
    // path until the old tree is back.
    EXPECT_FALSE(rig.updater->start());
    EXPECT_EQ(readAll(rig.install + "/bin/kestrin"), QByteArray("old program"));
    EXPECT_TRUE(rig.leftFolders().isEmpty()) << rig.leftFolders().join(' ').toStdString();

    // A marker whose trees are both gone: the start refuses and leaves it.
    Rig broken;
    // With the install gone and neither tree named by the marker present, there is nothing to move
    // back.
    ASSERT_TRUE(QDir(broken.install).removeRecursively());
    // The marker names both trees by folder name alone, relative to the folder that holds the
    // install.
    writeFile(broken.root + "/opt/.Kestrin-swap", R"({"old":".Kestrin-old-X","incoming":".Kestrin-update-Y"})");
    broken.makeUpdater();
    EXPECT_EQ(broken.updater->start(), static_cast<int>(Code::installFailed));
    EXPECT_TRUE(QFileInfo::exists(broken.root + "/opt/.Kestrin-swap"));
}

} // namespace
