// The history's files on a real file system: modes, the backup link, the
// hook, the size limits, leftovers, quarantine and kept copies. Unreadable
// files are made with links, folders and oversize files, never with
// permissions (CI may run as root).
#include "Core/History/FileHistoryStorage.h"
#include "Core/History/HistoryFileError.h"
#include "Core/Platform/AppPaths.h"
#include "history_fixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace {

// The limit is inclusive: a document of exactly this size is written and read, one byte more is
// refused.
constexpr qsizetype limit = HistoryStorage::maxFileBytes;

// The order of the members matters: `dir` is built from `scratch` and `storage` from `dir`. On
// destruction the storage goes first and the temporary folder last.
struct Fixture {
    std::unique_ptr<QTemporaryDir> scratch = history_fixtures::scratch();
    // Neither Data nor History exists yet, so the first write in each test has to create both
    // levels.
    QString dir = scratch->path() + "/Data/History";
    FileHistoryStorage storage{dir};

    QString at(const QString& name) const { return dir + "/" + name; }
    QString copies() const { return dir + "/Torrents"; }
};

// Returns an empty code when the body does not throw, so a comparison with an expected error fails
// if the call wrongly succeeds. Exceptions other than system_error pass through.
std::error_code codeOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::system_error& error) {
        return error.code();
    }
    return {};
}

// lstat looks at a link itself and not at its target. The mask removes the file type and leaves
// the permission bits, so the result compares directly with values such as 0600.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// The inode tells whether two names mean the same file, or whether a file was replaced by one with
// equal content. A failed lstat leaves the zeroed struct, which gives 0.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    ::lstat(path.toLocal8Bit().constData(), &info);
    return info.st_ino;
}

// Reads around the storage, with no size limit and following links, so that checks do not rely on
// the code under test. A missing file reads as empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Writes around the storage too, which lets a test place files that the storage itself would
// refuse. The data reaches the disk when `file` is destroyed on return.
void put(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Hidden and System are needed to see dot files, such as leftover temporaries, and special files.
// A set makes comparisons independent of the folder's order.
std::set<QString> listing(const QString& dir)
{
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return {names.begin(), names.end()};
}

// Valid copy names: v1 goes with 40 hexadecimal digits and v2 with 64.
const QString copyA = "v1-" + QString(40, 'a') + ".torrent";
const QString copyB = "v2-" + QString(64, 'b') + ".torrent";

TEST(FileHistoryStorageWrite, FirstWriteModesThenBackupLink)
{
    Fixture f;
    f.storage.write("A");
    EXPECT_EQ(modeOf(f.dir), 0700u);
    EXPECT_EQ(modeOf(f.scratch->path() + "/Data"), 0700u);
    EXPECT_EQ(modeOf(f.at("playback-history.json")), 0600u);
    EXPECT_FALSE(QFile::exists(f.at("playback-history.json.bak")));
    // Remembered before the second write, to show below that the backup is this very file under
    // another name and not a copy of its bytes.
    const ino_t first = inodeOf(f.at("playback-history.json"));

    f.storage.write("B");
    EXPECT_EQ(contents(f.at("playback-history.json")), "B");
    EXPECT_EQ(contents(f.at("playback-history.json.bak")), "A");
    EXPECT_EQ(inodeOf(f.at("playback-history.json.bak")), first);
    EXPECT_EQ(f.storage.read(), QByteArray("B"));
    EXPECT_EQ(f.storage.readBackup(), QByteArray("A"));
    // Exactly these two names: no temporary file stays behind after a successful write.
    EXPECT_EQ(listing(f.dir), (std::set<QString>{"playback-history.json", "playback-history.json.bak"}));
}

TEST(FileHistoryStorageWrite, SizeLimit)
{
    Fixture f;
    f.storage.write("old");
    f.storage.write("current");
    // Two writes came first so that a document and a backup both exist. A refused write must come
    // before any change to either, or "old" would be lost.
    const auto before = listing(f.dir);
    EXPECT_EQ(codeOf([&] { f.storage.write(QByteArray(limit + 1, 'x')); }), std::errc::file_too_large);
    EXPECT_EQ(listing(f.dir), before);
    EXPECT_EQ(contents(f.at("playback-history.json")), "current");
    EXPECT_EQ(contents(f.at("playback-history.json.bak")), "old");

    const QByteArray exact(limit, 'y');
    f.storage.write(exact);
    EXPECT_EQ(f.storage.read(), exact);
}

TEST(FileHistoryStorageWrite, FailingHookChangesNothing)
{
    Fixture f;
    f.storage.write("old");
    f.storage.write("current");
    // Names and contents alone would not reveal a file replaced by an equal one, so the inodes are
    // compared as well.
    const ino_t document = inodeOf(f.at("playback-history.json"));
    const ino_t backup = inodeOf(f.at("playback-history.json.bak"));
    const auto before = listing(f.dir);
    bool ran = false;
    // A second storage on the same folder, this one with a hook. write() runs the hook after the
    // new bytes are in the temporary file and before the backup or the document is touched.
    FileHistoryStorage hooked(f.dir, [&] {
        ran = true;
        // The temporary file is durable and complete when the hook runs.
        int temporaries = 0;
        for (const QString& name : listing(f.dir)) {
            if (name.startsWith(".playback-history.") && name.endsWith(".tmp")) {
                ++temporaries;
                // ".playback-history." has 18 characters and ".tmp" has 4, with 36 between them:
                // 58 in all. The middle part must be upper case.
                EXPECT_EQ(name.size(), 18 + 36 + 4);
                EXPECT_EQ(name.mid(18, 36), name.mid(18, 36).toUpper());
                EXPECT_EQ(contents(f.at(name)), "new");
                EXPECT_EQ(modeOf(f.at(name)), 0600u);
            }
        }
        EXPECT_EQ(temporaries, 1);
        throw std::runtime_error("hook failed");
    });
    // The hook's own exception has to reach the caller unchanged, and the unchanged listing below
    // proves that the temporary file was removed on the way out.
    EXPECT_THROW(hooked.write("new"), std::runtime_error);
    EXPECT_TRUE(ran);
    EXPECT_EQ(listing(f.dir), before);
    EXPECT_EQ(inodeOf(f.at("playback-history.json")), document);
    EXPECT_EQ(inodeOf(f.at("playback-history.json.bak")), backup);
    EXPECT_EQ(contents(f.at("playback-history.json")), "current");
}

TEST(FileHistoryStorageWrite, FolderCannotBeCreated)
{
    Fixture f;
    // A plain file in the place of a parent folder blocks the creation of History for every user.
    // Any error code will do here, but the file in the way must survive.
    put(f.scratch->path() + "/Data", "a file where a folder belongs");
    EXPECT_TRUE(codeOf([&] { f.storage.write("x"); }));
    EXPECT_EQ(contents(f.scratch->path() + "/Data"), "a file where a folder belongs");
}

TEST(FileHistoryStorageRead, Outcomes)
{
    Fixture f;
    // A missing document is a normal result without a value, not an error. An empty file, tested
    // next, gives a value that holds no bytes.
    EXPECT_EQ(f.storage.read(), std::nullopt);
    EXPECT_EQ(f.storage.readBackup(), std::nullopt);

    put(f.at("playback-history.json"), "");
    EXPECT_EQ(f.storage.read(), QByteArray(""));

    // A leftover temporary document goes; the document is still read.
    put(f.at(".playback-history.0000-LEFT.tmp"), "partial");
    // Has the prefix of a temporary file but not the suffix. Cleaning needs both, so this one
    // stays.
    put(f.at(".playback-history.kept"), "not a temporary file");
    put(f.copies() + "/.playback-history.X.tmp", "temporary copy");
    put(f.at("playback-history.json"), "doc");
    EXPECT_EQ(f.storage.read(), QByteArray("doc"));
    EXPECT_FALSE(QFile::exists(f.at(".playback-history.0000-LEFT.tmp")));
    EXPECT_TRUE(QFile::exists(f.at(".playback-history.kept")));
    // read() cleans only the document's folder. Temporary files among the copies wait for
    // listCopies(), as the next lines show.
    EXPECT_TRUE(QFile::exists(f.copies() + "/.playback-history.X.tmp"));
    EXPECT_TRUE(f.storage.listCopies().empty());
    EXPECT_FALSE(QFile::exists(f.copies() + "/.playback-history.X.tmp"));

    // The size limit, on the exact boundary.
    put(f.at("playback-history.json"), QByteArray(limit, 'x'));
    EXPECT_EQ(f.storage.read()->size(), limit);
    put(f.at("playback-history.json"), QByteArray(limit + 1, 'x'));
    EXPECT_EQ(codeOf([&] { f.storage.read(); }), HistoryFileError::fileReadCorruptFile);
    put(f.at("playback-history.json.bak"), QByteArray(limit + 1, 'x'));
    EXPECT_EQ(codeOf([&] { f.storage.readBackup(); }), HistoryFileError::fileReadCorruptFile);

    // A symbolic link is never followed; a folder is no document.
    QFile::remove(f.at("playback-history.json"));
    // The target is readable, so following the link would succeed and give "{}" instead of the
    // expected error.
    put(f.scratch->path() + "/elsewhere.json", "{}");
    ASSERT_EQ(::symlink((f.scratch->path() + "/elsewhere.json").toLocal8Bit().constData(),
                        f.at("playback-history.json").toLocal8Bit().constData()),
              0);
    // This code is ELOOP, which open() reports for a link under O_NOFOLLOW. It stays apart from
    // the corrupt-file error given for folders and oversize files.
    EXPECT_EQ(codeOf([&] { f.storage.read(); }), std::errc::too_many_symbolic_link_levels);
    QFile::remove(f.at("playback-history.json"));
    QDir().mkpath(f.at("playback-history.json"));
    EXPECT_EQ(codeOf([&] { f.storage.read(); }), HistoryFileError::fileReadCorruptFile);
    // A FIFO neither blocks nor reads.
    QDir().rmdir(f.at("playback-history.json"));
    // Nothing opens the writing end, so an ordinary blocking open would hang the test here rather
    // than fail it.
    ASSERT_EQ(::mkfifo(f.at("playback-history.json").toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(codeOf([&] { f.storage.read(); }), HistoryFileError::fileReadCorruptFile);
}

TEST(FileHistoryStorageQuarantine, KeepsEarlierCopiesUpToTheLimit)
{
    Fixture f;
    f.storage.quarantine();  // nothing at all: nothing happens
    EXPECT_TRUE(QDir(f.dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // From here on the newest quarantined document is the one without a number, and each further
    // quarantine moves the earlier ones up by one.
    f.storage.write("first");
    f.storage.quarantine();
    EXPECT_FALSE(QFile::exists(f.at("playback-history.json")));
    EXPECT_EQ(contents(f.at("playback-history.json.corrupt")), "first");
    f.storage.write("second");
    f.storage.quarantine();
    EXPECT_EQ(contents(f.at("playback-history.json.corrupt")), "second");
    EXPECT_EQ(contents(f.at("playback-history.json.corrupt.1")), "first");
    // No live document: every copy stays as it is.
    f.storage.quarantine();
    EXPECT_EQ(contents(f.at("playback-history.json.corrupt")), "second");
    EXPECT_EQ(contents(f.at("playback-history.json.corrupt.1")), "first");

    // A gap left by a crash between shifts is filled, not overwritten over.
    ASSERT_TRUE(QFile::rename(f.at("playback-history.json.corrupt.1"), f.at("playback-history.json.corrupt.3")));
    f.storage.write("third");
    f.storage.quarantine();
    // Each copy moves one step from its own number: the unnumbered one to 1 and 3 to 4. Nothing
    // was at 1, so 2 stays empty.
    EXPECT_EQ(contents(f.at("playback-history.json.corrupt")), "third");
    EXPECT_EQ(contents(f.at("playback-history.json.corrupt.1")), "second");
    EXPECT_FALSE(QFile::exists(f.at("playback-history.json.corrupt.2")));
    EXPECT_EQ(contents(f.at("playback-history.json.corrupt.4")), "first");

    // Past the limit the oldest goes; the count stays bounded.
    for (int i = 0; i < FileHistoryStorage::keptQuarantines + 2; ++i) {
        f.storage.write(QByteArray::number(i));
        f.storage.quarantine();
    }
    const int last = FileHistoryStorage::keptQuarantines + 1;
    EXPECT_EQ(contents(f.at("playback-history.json.corrupt")), QByteArray::number(last));
    // Number g holds the document written g rounds before the last. The highest number therefore
    // holds 1, the oldest one left.
    for (int generation = 1; generation <= FileHistoryStorage::keptQuarantines; ++generation)
        EXPECT_EQ(contents(f.at(QStringLiteral("playback-history.json.corrupt.%1").arg(generation))),
                  QByteArray::number(last - generation));
    EXPECT_FALSE(QFile::exists(
        f.at(QStringLiteral("playback-history.json.corrupt.%1").arg(FileHistoryStorage::keptQuarantines + 1))));
}

TEST(FileHistoryStorageBackup, RemoveMissingIsSuccess)
{
    Fixture f;
    f.storage.write("a");
    f.storage.write("b");
    f.storage.removeBackup();
    EXPECT_FALSE(QFile::exists(f.at("playback-history.json.bak")));
    // The backup is already gone, and an exception here would fail the test.
    f.storage.removeBackup();
}

TEST(FileHistoryStorageCopies, IsCopyNameTable)
{
    const QString h40(40, 'a');
    const QString h64(64, 'f');
    // The digits must be lower case and their count must fit the prefix, so swapped lengths fail.
    // Two rows keep the length at 40 and still fail: 20 + 1 + 19 with a dash inside, and 39 digits
    // with an accented letter. Counting characters is not enough.
    const std::vector<std::pair<QString, bool>> cases = {
        {"v1-" + h40 + ".torrent", true},
        {"v2-" + h64 + ".torrent", true},
        {"v1-0123456789abcdef0123456789abcdef01234567.torrent", true},
        {"v1-" + h64 + ".torrent", false},
        {"v2-" + h40 + ".torrent", false},
        {"v1-" + h40.toUpper() + ".torrent", false},
        {"V1-" + h40 + ".torrent", false},
        {"v3-" + h40 + ".torrent", false},
        {"v1" + h40 + ".torrent", false},
        {"v1-" + h40.left(20) + "-" + h40.left(19) + ".torrent", false},
        {"v1-" + h40, false},
        {"v1-" + h40 + ".TORRENT", false},
        {"v1-" + h40.left(39) + QChar(0x00E9) + ".torrent", false},
        {"v1:" + h40 + ".torrent", false},
        {".torrent", false},
        {"", false},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FileHistoryStorage::isCopyName(name), valid);
    }
}

TEST(FileHistoryStorageCopies, WriteReadSignatureRemove)
{
    Fixture f;
    // Neither the copies folder nor its parents exist yet. All three queries must report nothing
    // rather than throw.
    EXPECT_EQ(f.storage.readCopy(copyA), std::nullopt);
    EXPECT_EQ(f.storage.copySignature(copyA), std::nullopt);
    EXPECT_TRUE(f.storage.listCopies().empty());

    f.storage.writeCopy("d4:infoe", copyA);
    EXPECT_EQ(modeOf(f.copies()), 0700u);
    EXPECT_EQ(modeOf(f.copies() + "/" + copyA), 0600u);
    EXPECT_EQ(f.storage.readCopy(copyA), QByteArray("d4:infoe"));
    const auto signature = f.storage.copySignature(copyA);
    ASSERT_TRUE(signature);
    // "d4:infoe" has 8 bytes. Size, inode and modification time are the signature, so a changed
    // copy can be noticed without reading it.
    EXPECT_EQ(signature->size, 8);
    EXPECT_EQ(signature->inode, static_cast<std::uint64_t>(inodeOf(f.copies() + "/" + copyA)));
    EXPECT_GT(signature->modifiedNs, 0);

    // Replacing a copy changes its signature (new inode).
    f.storage.writeCopy("d4:infoe", copyA);
    EXPECT_NE(f.storage.copySignature(copyA), signature);

    EXPECT_EQ(codeOf([&] { f.storage.writeCopy("x", "v1-bad.torrent"); }), HistoryFileError::fileWriteInvalidFileName);
    // An oversize copy gets the same error as a bad name, unlike write(), which reports
    // file_too_large for a document.
    EXPECT_EQ(codeOf([&] { f.storage.writeCopy(QByteArray(limit + 1, 'x'), copyB); }),
              HistoryFileError::fileWriteInvalidFileName);
    EXPECT_FALSE(QFile::exists(f.copies() + "/" + copyB));
    // Reading under a name that is no copy name gives nothing, whereas writing under one throws.
    EXPECT_EQ(f.storage.readCopy("../playback-history.json"), std::nullopt);

    // Removing is lenient: a bad name and a missing copy both pass without an exception.
    f.storage.removeCopy("not a copy name");
    f.storage.removeCopy(copyB);
    f.storage.removeCopy(copyA);
    EXPECT_FALSE(QFile::exists(f.copies() + "/" + copyA));
}

TEST(FileHistoryStorageCopies, SignatureRefusals)
{
    Fixture f;
    f.storage.writeCopy("", copyA);  // accepted here; the store never writes one
    EXPECT_EQ(f.storage.copySignature(copyA), std::nullopt);
    // Planted with put() because writeCopy() would refuse the size.
    put(f.copies() + "/" + copyB, QByteArray(limit + 1, 'x'));
    EXPECT_EQ(f.storage.copySignature(copyB), std::nullopt);
    // For the same file copySignature() just gives no value, while readCopy() throws with the
    // reason. The link below shows the same split.
    EXPECT_EQ(codeOf([&] { f.storage.readCopy(copyB); }), HistoryFileError::fileReadCorruptFile);
    const QString linked = "v1-" + QString(40, 'c') + ".torrent";
    put(f.scratch->path() + "/real.torrent", "d4:infoe");
    ASSERT_EQ(::symlink((f.scratch->path() + "/real.torrent").toLocal8Bit().constData(),
                        (f.copies() + "/" + linked).toLocal8Bit().constData()),
              0);
    EXPECT_EQ(f.storage.copySignature(linked), std::nullopt);
    EXPECT_EQ(codeOf([&] { f.storage.readCopy(linked); }), std::errc::too_many_symbolic_link_levels);
}

TEST(FileHistoryStorageCopies, ListCopiesCleansUp)
{
    Fixture f;
    f.storage.writeCopy("d4:infoe", copyA);
    put(f.copies() + "/notes.txt", "text");
    // The right length but upper case, so it is no copy name and is cleared away with the other
    // strangers.
    put(f.copies() + "/v1-" + QString(40, 'A') + ".torrent", "upper case");
    put(f.copies() + "/.playback-history.ABC.tmp", "abandoned");
    QDir().mkpath(f.copies() + "/empty-folder");
    QDir().mkpath(f.copies() + "/full-folder");
    put(f.copies() + "/full-folder/inner", "kept: never recursive");
    // Listing also cleans: the text file, the misnamed copy, the temporary file and the empty
    // folder go in the same call. Only a folder with something in it survives, unlisted.
    EXPECT_EQ(f.storage.listCopies(), (std::vector<QString>{copyA}));
    EXPECT_EQ(listing(f.copies()), (std::set<QString>{copyA, "full-folder"}));
    EXPECT_EQ(contents(f.copies() + "/full-folder/inner"), "kept: never recursive");
}

} // namespace

namespace {

TEST(FileHistoryStorageFolder, DefaultDirectoryFromAppPaths)
{
    // Builds paths from a made-up environment, so the real one has no influence. The inner lambda
    // captures `dataHome` by value because it is stored in the environment and outlives this
    // call's parameters.
    const auto pathsWith = [](std::optional<QString> dataHome, QString home) {
        AppPaths::Environment environment;
        environment.variable = [dataHome](const char* name) -> std::optional<QString> {
            if (std::string_view(name) == "XDG_DATA_HOME")
                return dataHome;
            return std::nullopt;
        };
        environment.home = std::move(home);
        environment.systemTemporary = "/tmp";
        return AppPaths(environment);
    };
    EXPECT_EQ(FileHistoryStorage::defaultDirectory(pathsWith("/data", "/home/u")), "/data/com.tarrow.Kestrin/History");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and gives the same folder as an
    // unset one.
    EXPECT_EQ(FileHistoryStorage::defaultDirectory(pathsWith("relative", "/home/u")),
              "/home/u/.local/share/com.tarrow.Kestrin/History");
    EXPECT_EQ(FileHistoryStorage::defaultDirectory(pathsWith(std::nullopt, "/home/u")),
              "/home/u/.local/share/com.tarrow.Kestrin/History");
    // With both values empty no particular folder is expected, only that the result does not
    // depend on the working directory.
    EXPECT_TRUE(QDir::isAbsolutePath(FileHistoryStorage::defaultDirectory(pathsWith("", ""))));
}

TEST(FileHistoryStorageFolder, EmptyOrRelativeFolderIsRefused)
{
    const auto scratchDir = history_fixtures::scratch();
    const QString before = QDir::currentPath();
    // With an empty scratch folder as working directory, anything created under a relative path
    // would land there and show up in the listing at the end.
    ASSERT_TRUE(QDir::setCurrent(scratchDir->path()));
    for (const QString& folder : {QString(), QStringLiteral("History")}) {
        SCOPED_TRACE(folder.toStdString());
        // Construction itself accepts the folder. The refusal comes from each operation, before it
        // touches the file system.
        FileHistoryStorage storage(folder);
        const std::error_code invalid = std::make_error_code(std::errc::invalid_argument);
        EXPECT_EQ(codeOf([&] { storage.read(); }), invalid);
        EXPECT_EQ(codeOf([&] { storage.readBackup(); }), invalid);
        EXPECT_EQ(codeOf([&] { storage.write("x"); }), invalid);
        EXPECT_EQ(codeOf([&] { storage.quarantine(); }), invalid);
        EXPECT_EQ(codeOf([&] { storage.removeBackup(); }), invalid);
        EXPECT_EQ(codeOf([&] { storage.readCopy(copyA); }), invalid);
        EXPECT_EQ(codeOf([&] { storage.writeCopy("d", copyA); }), invalid);
        EXPECT_EQ(codeOf([&] { storage.removeCopy(copyA); }), invalid);
        EXPECT_EQ(codeOf([&] { storage.listCopies(); }), invalid);
        // The one exception: a signature is optional, so a refused folder gives no value instead
        // of an error.
        EXPECT_EQ(storage.copySignature(copyA), std::nullopt);
    }
    EXPECT_TRUE(listing(scratchDir->path()).empty());
    // The working directory belongs to the whole process. It is put back for later tests, and
    // before `scratchDir` deletes the folder on return.
    QDir::setCurrent(before);
}

} // namespace
