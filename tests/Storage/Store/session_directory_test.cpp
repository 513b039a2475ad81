/*
 * Exercises session directories and the reclaiming of abandoned ones on a real file system: which
 * names are accepted, when opening adopts, refuses or reports busy, and what removal deletes.
 * Cases that touch the disk build their state in a ScratchDir, act through the public calls and
 * read the result back from disk. LockHolder supplies a lock held elsewhere, and ImmutableGuard
 * supplies deletions that fail; its scope must end before the scratch directory can be removed.
 * Files and links placed outside a session show that nothing beyond it was touched.
 */
#include "Storage/session_directory.h"

#include "Storage/Store/lock_holder.h"
#include "Storage/Store/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::LockHolder;
using test::readText;
using test::ScratchDir;
using test::writeText;

// Taken from the class, so a hand-made session carries exactly the text that open compares. The
// bad variants in the tests, such as kMarker + "x", are then wrong by a single byte.
const std::string kMarker(SessionDirectory::markerText);

// Makes a session directory by hand: mode 0700, the given marker text (none
// when empty) and the given files.
void makeSession(const fs::path& dir, const std::string& marker,
                 const std::vector<std::string>& files = {})
{
    // Creates missing parents too, so a caller may pass root / "name" before root exists. The mode
    // is set separately because the umask applies to newly created directories.
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    // An empty marker text creates no file at all, which is the "no marker" state and not the same
    // as a marker file of zero bytes.
    if (!marker.empty())
        writeText(dir / ".kestrin-session", marker);
    for (const auto& name : files)
        writeText(dir / name, "bytes of " + name);
}

// Makes deletions under or of `path` fail with EPERM (the immutable flag),
// or undoes that. False where the flag cannot be set (no privilege, or a
// file system without it).
bool setImmutable(const fs::path& path, bool on)
{
    // Read access is enough for the flag requests and also works on a directory, which
    // FailedRemovalRestoresTheMarker needs. O_NONBLOCK keeps the open from waiting on a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // Setting flags replaces the whole set, so the current flags are read first and just the
    // immutable bit is changed. The file's other flags survive both directions.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Clears the immutable flag when the test ends, whatever happened.
struct ImmutableGuard {
    // Must stay declared before set: members are initialised in declaration order, and the
    // initialiser of set already uses path.
    fs::path path;
    bool set = false;
    ImmutableGuard(fs::path p) : path(std::move(p)), set(setImmutable(path, true)) {}
    ~ImmutableGuard()
    {
        // The flag is cleared just when this guard set it. A guard declared after its ScratchDir
        // is destroyed first, so the directory can be deleted again by the time remove_all runs.
        if (set)
            setImmutable(path, false);
    }
};

// Directory order is unspecified, so the names are sorted to make lists comparable; the dot puts
// ".kestrin-session" ahead of "c00000000.chunk". A missing path or a regular file gives an empty
// list through ec instead of an exception, which the refusal cases rely on.
std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- Name rules -----------------------------------------------------------

TEST(SessionDirectoryNames, SessionIds)
{
    // The length limit is 64: this string passes and one more character fails. Trash names must be
    // valid ids too, so "trash-" (6 characters) leaves room for 58 more. The entry with the
    // embedded zero needs its explicit length 5; as a plain literal it would end at "nul" and be
    // valid.
    const std::string longest(64, 'a');
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"a", true},
        {"0f3c9a2e-1b7d-4c1e-9a55-3d2f8e6b7c10", true},
        {"Playback_1-X", true},
        {longest, true},
        {"trash-" + std::string(58, 'b'), true},
        {"", false},
        {longest + "a", false},
        {"has.dot", false},
        {"space here", false},
        {"slash/inside", false},
        {"..", false},
        {"caf\xc3\xa9", false},
        {std::string("nul\0x", 5), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionDirectory::isValidSessionId(c.name), c.valid) << c.name;
}

// A chunk name is "c", exactly eight lower-case hex digits and ".chunk", so piece 42 is 0x2a and
// becomes c0000002a.chunk. Building and parsing have to agree on this form, since a file is
// recognised as the session's own by its name.
TEST(SessionDirectoryNames, ChunkNames)
{
    EXPECT_EQ(SessionDirectory::chunkName(0), "c00000000.chunk");
    EXPECT_EQ(SessionDirectory::chunkName(0x1a2b), "c00001a2b.chunk");
    // The largest std::int32_t. The next value, 80000000, still has eight digits but does not fit
    // a piece number, so the parser has to refuse it rather than wrap to a negative one.
    EXPECT_EQ(SessionDirectory::chunkName(0x7fffffff), "c7fffffff.chunk");

    const struct {
        std::string name;
        bool valid;
        // Compared only for valid rows; the zeros in the invalid rows are fillers.
        std::int32_t piece;
    } cases[] = {
        {"c00000000.chunk", true, 0},
        {"c0000002a.chunk", true, 42},
        {"c7fffffff.chunk", true, 0x7fffffff},
        {"c80000000.chunk", false, 0},
        {"cffffffff.chunk", false, 0},
        {"C0000002a.chunk", false, 0},
        {"c0000002A.chunk", false, 0},
        {"c0000002a.CHUNK", false, 0},
        {"c000002a.chunk", false, 0},
        {"c00000002a.chunk", false, 0},
        {"c0000002a.chunkx", false, 0},
        {"c0000002g.chunk", false, 0},
        {"c-0000002.chunk", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        // No chunk name can stand for a negative piece, so finding -7 afterwards proves that a
        // failed parse left the output alone.
        std::int32_t piece = -7;
        EXPECT_EQ(SessionDirectory::parseChunkName(c.name, piece), c.valid) << c.name;
        EXPECT_EQ(piece, c.valid ? c.piece : -7) << c.name << ": written only on success";
    }
}

// Building a companion name keeps the extension as given, while parsing is strict: srt, ass, ssa
// and vtt in lower case are accepted here. The name built from "SRT" is therefore not recognised
// when parsed. The index follows the chunk rules: eight lower-case hex digits, at most 7fffffff.
TEST(SessionDirectoryNames, CompanionNames)
{
    EXPECT_EQ(SessionDirectory::companionName(3, "srt"), "t00000003.srt");
    EXPECT_EQ(SessionDirectory::companionName(3, "SRT"), "t00000003.SRT");
    EXPECT_EQ(SessionDirectory::companionName(255, "vtt"), "t000000ff.vtt");

    const struct {
        std::string name;
        bool valid;
        std::int32_t index;
    } cases[] = {
        {"t00000003.srt", true, 3},
        {"t00000003.ass", true, 3},
        {"t00000003.ssa", true, 3},
        {"t000000ff.vtt", true, 255},
        {"t7fffffff.srt", true, 0x7fffffff},
        {"t00000003.SRT", false, 0},
        {"t00000003.sub", false, 0},
        {"t00000003.srtx", false, 0},
        {"t00000003srt", false, 0},
        {"t0000000F.srt", false, 0},
        {"t80000000.srt", false, 0},
        {"T00000003.srt", false, 0},
        {"t00000003_srt", false, 0},
    };
    for (const auto& c : cases) {
        // As with chunks, -7 must survive a failed parse.
        std::int32_t index = -7;
        EXPECT_EQ(SessionDirectory::parseCompanionName(c.name, index), c.valid) << c.name;
        EXPECT_EQ(index, c.valid ? c.index : -7) << c.name;
    }
}

// Two separate questions are asked of a name. Own names are the ones adoption and reclaiming may
// delete; plain names are single path components that the per-name operations accept. The marker
// is plain but not own, so a sweep over own files leaves it in place. In the table "..." is an
// ordinary name, as only "." and ".." are special to the file system.
TEST(SessionDirectoryNames, OwnAndPlainNames)
{
    const struct {
        std::string name;
        bool own;
        bool plain;
    } cases[] = {
        {"c00000001.chunk", true, true},
        {"t00000003.srt", true, true},
        {"index.v1", true, true},
        {"index.v1.tmp", true, true},
        {".kestrin-session", false, true},
        {"index.v2", false, true},
        {"index.v1.tmp2", false, true},
        {"notes.txt", false, true},
        {"t00000003.SRT", false, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"a/b", false, false},
        {std::string("a\0b", 3), false, false},
        {"...", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionDirectory::isOwnName(c.name), c.own) << c.name;
        EXPECT_EQ(SessionDirectory::isPlainName(c.name), c.plain) << c.name;
    }
}

// --- open -----------------------------------------------------------------

TEST(SessionDirectoryOpen, CreatesMissingDirectoryWithMarkerAndModes)
{
    ScratchDir scratch;
    // Neither "sessions" nor "deeper" exists yet, so open has to create the parents as well.
    const fs::path path = scratch / "sessions/deeper/s1";
    OpenResult result = OpenResult::opened;
    auto dir = SessionDirectory::open(path, result);
    ASSERT_EQ(result, OpenResult::opened);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->path, path);
    EXPECT_EQ(readText(path / ".kestrin-session"), kMarker);
    // The modes are compared exactly, so an additional group or other bit fails the test just as a
    // missing owner bit does.
    EXPECT_EQ(test::modeOf(path), 0700u);
    EXPECT_EQ(test::modeOf(path / ".kestrin-session"), 0600u);
    // The marker doubles as the lock file, which is why a fresh session contains this one name and
    // no separate lock.
    EXPECT_EQ(namesIn(path), std::vector<std::string>{".kestrin-session"});
}

TEST(SessionDirectoryOpen, EmptyExistingDirectoryGetsMarkerAndMode0700)
{
    ScratchDir scratch;
    const fs::path path = scratch / "s1";
    // An empty directory without a marker is accepted because there is nothing in it to lose. One
    // chunk without a marker is already refused, as the "no marker but content" case below shows.
    fs::create_directory(path);
    // Sets 0744, so the check for 0700 shows that open tightens an existing directory instead of
    // keeping its mode.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    OpenResult result{};
    auto dir = SessionDirectory::open(path, result);
    ASSERT_EQ(result, OpenResult::opened);
    EXPECT_EQ(test::modeOf(path), 0700u);
    EXPECT_EQ(readText(path / ".kestrin-session"), kMarker);
}

TEST(SessionDirectoryOpen, AdoptionDeletesOwnFilesAndKeepsMarker)
{
    ScratchDir scratch;
    const fs::path path = scratch / "s1";
    // Covers each kind of own name, including the index and its temporary. Adoption does not
    // resume the old contents: it clears them and leaves a session that looks newly created.
    makeSession(path, kMarker, {"c00000000.chunk", "c0000000a.chunk", "t00000001.srt", "index.v1", "index.v1.tmp"});
    OpenResult result{};
    auto dir = SessionDirectory::open(path, result);
    ASSERT_EQ(result, OpenResult::opened);
    EXPECT_EQ(namesIn(path), std::vector<std::string>{".kestrin-session"});
    EXPECT_EQ(readText(path / ".kestrin-session"), kMarker);
}

TEST(SessionDirectoryOpen, BusyWhileAnotherProcessHoldsTheLock)
{
    ScratchDir scratch;
    const fs::path path = scratch / "s1";
    makeSession(path, kMarker, {"c00000000.chunk"});
    // The lock is taken on the marker file itself, the same file open has to lock.
    LockHolder holder(path / ".kestrin-session");
    ASSERT_TRUE(holder.locked());

    OpenResult result{};
    EXPECT_FALSE(SessionDirectory::open(path, result));
    EXPECT_EQ(result, OpenResult::busy);
    // Busy must be decided before anything is deleted; otherwise a second opener would wipe the
    // chunks of a running session.
    EXPECT_EQ(namesIn(path), (std::vector<std::string>{".kestrin-session", "c00000000.chunk"}));

    // The system drops file locks when their holder exits, so nothing has to be cleaned up by hand
    // before the next open.
    holder.stop();
    auto dir = SessionDirectory::open(path, result);
    EXPECT_EQ(result, OpenResult::opened) << "the dead holder's lock is gone";
}

// Traditional fcntl record locks belong to a process and do not conflict inside it. Such a lock
// alone would let the second open through and adopt a session that is still in use, so open has to
// notice this case too.
TEST(SessionDirectoryOpen, BusyForASecondObjectOfTheSameProcess)
{
    ScratchDir scratch;
    OpenResult result{};
    auto first = SessionDirectory::open(scratch / "s1", result);
    ASSERT_EQ(result, OpenResult::opened);
    EXPECT_FALSE(SessionDirectory::open(scratch / "s1", result));
    EXPECT_EQ(result, OpenResult::busy);
    first.reset();  // releases the lock, deletes nothing
    EXPECT_TRUE(fs::exists(scratch / "s1/.kestrin-session"));
    // The returned object is a temporary, so the lock it took is released again at the end of the
    // statement.
    EXPECT_TRUE(SessionDirectory::open(scratch / "s1", result));
    EXPECT_EQ(result, OpenResult::opened);
}

// One doubtful entry vetoes the whole directory, so open must look at everything before its first
// deletion. Most cases contain a valid c00000000.chunk as bait: code that deleted while still
// scanning could lose it before reaching the foreign entry.
TEST(SessionDirectoryOpen, RefusesWhatIsNotProvablyOurs)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&, const fs::path&)> make;  // (session, outside)
    };
    // The marker has to match byte for byte: a trailing extra byte, another version and a missing
    // newline are all refused. An own name is not enough either; the entry must also be a regular
    // file, so a directory or link under such a name is refused.
    const Case cases[] = {
        {"valid marker plus a foreign file",
         [](const fs::path& p, const fs::path&) { makeSession(p, kMarker, {"c00000000.chunk", "notes.txt"}); }},
        {"valid marker plus a subdirectory",
         [](const fs::path& p, const fs::path&) {
             makeSession(p, kMarker, {"c00000000.chunk"});
             fs::create_directory(p / "sub");
         }},
        {"own name that is a directory",
         [](const fs::path& p, const fs::path&) {
             makeSession(p, kMarker, {"c00000000.chunk"});
             fs::create_directory(p / "c00000001.chunk");
         }},
        {"own name that is a symbolic link",
         [](const fs::path& p, const fs::path& outside) {
             makeSession(p, kMarker, {"c00000000.chunk"});
             fs::create_symlink(outside / "keep.txt", p / "index.v1");
         }},
        {"marker with one byte too many",
         [](const fs::path& p, const fs::path&) { makeSession(p, kMarker + "x", {"c00000000.chunk"}); }},
        {"marker of another version",
         [](const fs::path& p, const fs::path&) { makeSession(p, "kestrin-session-v2\n", {"c00000000.chunk"}); }},
        {"marker without newline",
         [](const fs::path& p, const fs::path&) { makeSession(p, "kestrin-session-v1"); }},
        {"no marker but content",
         [](const fs::path& p, const fs::path&) { makeSession(p, "", {"c00000000.chunk"}); }},
        {"a regular file at the path",
         [](const fs::path& p, const fs::path&) { writeText(p, "not a directory"); }},
        {"a symbolic link to a valid session",
         [](const fs::path& p, const fs::path& outside) {
             // The target would be accepted if opened directly. Refusing it here shows that the
             // last path component is not followed when it is a link.
             makeSession(outside / "real", kMarker, {"c00000000.chunk"});
             fs::create_symlink(outside / "real", p);
         }},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case, so that leftovers of one cannot change the verdict on
        // the next.
        ScratchDir scratch;
        const fs::path outside = scratch / "outside";
        fs::create_directory(outside);
        writeText(outside / "keep.txt", "keep");
        const fs::path path = scratch / "s1";
        c.make(path, outside);
        // Empty when the case put a regular file at the path, since namesIn swallows the error.
        const auto before = namesIn(path);
        // "real" exists only in the case of the link to a valid session; in the others both lists
        // are empty and the later comparison holds trivially.
        const auto beforeReal = namesIn(outside / "real");

        OpenResult result{};
        EXPECT_FALSE(SessionDirectory::open(path, result)) << c.what;
        EXPECT_EQ(result, OpenResult::refused) << c.what;
        EXPECT_EQ(namesIn(path), before) << c.what << ": nothing deleted";
        EXPECT_EQ(namesIn(outside / "real"), beforeReal) << c.what;
        EXPECT_EQ(readText(outside / "keep.txt"), "keep") << c.what;
    }
}

// An empty path is reported as failed, not refused: there is no directory to judge. The result
// starts as opened so that a call which leaves it unwritten is noticed.
TEST(SessionDirectoryOpen, EmptyPathFails)
{
    OpenResult result = OpenResult::opened;
    EXPECT_FALSE(SessionDirectory::open({}, result));
    EXPECT_EQ(result, OpenResult::failed);
}

// --- Per-name operations ----------------------------------------------------

class SessionDirectoryFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenResult result{};
        dir = SessionDirectory::open(scratch / "s1", result);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use dir
        // without checking it.
        ASSERT_EQ(result, OpenResult::opened);
    }
    // Declared before dir and therefore destroyed after it: the session lets go of its lock and
    // directory before the scratch tree is deleted.
    ScratchDir scratch;
    std::unique_ptr<SessionDirectory> dir;
};

// Every operation that takes a name must check it before touching the disk, including the
// temporary name of an atomic write.
TEST_F(SessionDirectoryFiles, NamesThatAreNotPlainFailWithEinval)
{
    for (std::string name : {std::string(), std::string("."), std::string(".."), std::string("../escape"),
                             std::string("a/b"), std::string("a\0b", 3)}) {
        errno = 0;
        // O_CREAT makes an escape visible: the session is scratch/s1, so an accepted "../escape"
        // would create scratch/escape, which is looked for after the loop.
        EXPECT_EQ(dir->openFile(name, O_WRONLY | O_CREAT, 0600), -1) << name;
        EXPECT_EQ(errno, EINVAL) << name;
        errno = 0;
        EXPECT_FALSE(dir->unlinkFile(name)) << name;
        EXPECT_EQ(errno, EINVAL) << name;
        errno = 0;
        EXPECT_FALSE(dir->writeFileAtomic(name, "tmp", "x", nullptr)) << name;
        EXPECT_EQ(errno, EINVAL) << name;
        EXPECT_FALSE(dir->writeFileAtomic("target", name, "x", nullptr)) << name;
        // The size query reports 0 for a bad name just as it does for a missing file, so callers
        // cannot tell the two apart by the value.
        EXPECT_EQ(dir->allocatedBytesOf(name), 0) << name;
    }
    EXPECT_FALSE(fs::exists(scratch / "escape"));
}

// Each of these entries has a plain name, so the name check lets them through and openFile must
// judge the file itself. Writing through either link would change a file outside the session.
TEST_F(SessionDirectoryFiles, OpenFileRefusesLinksAndNonRegularFiles)
{
    writeText(scratch / "outside.txt", "outside");
    fs::create_symlink(scratch / "outside.txt", dir->path / "link");
    fs::create_hard_link(scratch / "outside.txt", dir->path / "hard");
    fs::create_directory(dir->path / "sub");

    errno = 0;
    EXPECT_EQ(dir->openFile("link", O_WRONLY | O_CREAT, 0600), -1);
    // ELOOP is what the system reports when a final symbolic link may not be followed.
    EXPECT_EQ(errno, ELOOP);
    errno = 0;
    EXPECT_EQ(dir->openFile("hard", O_WRONLY, 0600), -1);
    EXPECT_EQ(errno, EPERM) << "a second link could expose the file elsewhere";
    errno = 0;
    // The system itself allows opening a directory for reading, so this EPERM has to come from a
    // check of the file type after the open.
    EXPECT_EQ(dir->openFile("sub", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(readText(scratch / "outside.txt"), "outside");

    int fd = dir->openFile("c00000000.chunk", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The caller did not pass O_CLOEXEC; openFile has to add it, so that child processes do not
    // inherit session files.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ::close(fd);
    EXPECT_EQ(test::modeOf(dir->path / "c00000000.chunk"), 0600u);
}

// The new contents go to the temporary name first and are then renamed over the target, so a
// reader finds either the old or the new file. A temporary left by an earlier attempt must not get
// in the way.
TEST_F(SessionDirectoryFiles, WriteFileAtomicReplacesTargetAndReportsAllocation)
{
    writeText(dir->path / "index.v1", "old");
    writeText(dir->path / "index.v1.tmp", "stale temporary");
    std::int64_t allocated = -1;
    // Nine bytes: "new", a zero and "bytes". The explicit length shows that the contents are not
    // cut at the zero.
    ASSERT_TRUE(dir->writeFileAtomic("index.v1", "index.v1.tmp", std::string("new\0bytes", 9), &allocated));
    EXPECT_EQ(readText(dir->path / "index.v1"), std::string("new\0bytes", 9));
    EXPECT_FALSE(fs::exists(dir->path / "index.v1.tmp"));
    // This is the disk space in use, not the length: nine bytes usually take up at least a whole
    // file system block.
    EXPECT_EQ(allocated, test::allocationOf(dir->path / "index.v1"));
    EXPECT_EQ(test::modeOf(dir->path / "index.v1"), 0600u);
    EXPECT_EQ(dir->allocatedBytesOf("index.v1"), allocated);
    EXPECT_EQ(dir->allocatedBytesOf("missing"), 0);

    // A rename onto a directory fails and leaves no temporary behind.
    fs::create_directory(dir->path / "occupied");
    writeText(dir->path / "occupied/x", "x");
    errno = 0;
    EXPECT_FALSE(dir->writeFileAtomic("occupied", "index.v1.tmp", "y", nullptr));
    // The cause of the failure must still be in errno after the temporary has been cleaned up.
    // Just a nonzero value is required here.
    EXPECT_NE(errno, 0);
    EXPECT_FALSE(fs::exists(dir->path / "index.v1.tmp"));
}

// Reclaiming skips names that are not valid ids, so a trash name over the limit would strand the
// directory. 58 + 6 = 64 still fits and is renamed; 59 + 6 = 65 does not and keeps its name. A
// name that already starts with "trash-" is not prefixed twice.
TEST_F(SessionDirectoryFiles, RenameToTrashRespectsTheSessionIdLength)
{
    const struct {
        std::string name;
        bool renamed;
    } cases[] = {
        {std::string(58, 'a'), true},
        {std::string(59, 'b'), false},
        {"trash-already", false},
        {"short", true},
    };
    for (const auto& c : cases) {
        OpenResult result{};
        auto session = SessionDirectory::open(scratch / c.name, result);
        ASSERT_TRUE(session) << c.name;
        session->renameToTrash();
        const fs::path expected = c.renamed ? scratch / ("trash-" + c.name) : scratch / c.name;
        // The object's path must follow the rename, because the tests and later messages reach the
        // files through it.
        EXPECT_EQ(session->path, expected) << c.name;
        EXPECT_TRUE(fs::is_directory(expected)) << c.name;
        EXPECT_TRUE(SessionDirectory::isValidSessionId(expected.filename().string())) << c.name;
        // Per-name operations keep working after the rename.
        EXPECT_TRUE(session->writeFileAtomic("index.v1", "index.v1.tmp", "z", nullptr)) << c.name;
        EXPECT_TRUE(fs::exists(expected / "index.v1")) << c.name;
    }
}

// --- removeAll ----------------------------------------------------------------

TEST_F(SessionDirectoryFiles, RemoveAllDeletesOnlyInsideTheDirectory)
{
    // In contrast to open, foreign contents do not stop removeAll: with a valid marker everything
    // below the directory goes, nested directories included. Links are deleted as links, so their
    // targets outside must keep their contents.
    writeText(scratch / "outside.txt", "outside");
    fs::create_directory(scratch / "outside-dir");
    writeText(scratch / "outside-dir/keep", "keep");
    writeText(dir->path / "c00000000.chunk", "chunk");
    fs::create_symlink(scratch / "outside.txt", dir->path / "link-to-file");
    fs::create_directory_symlink(scratch / "outside-dir", dir->path / "link-to-dir");
    fs::create_directories(dir->path / "nested/deeper");
    writeText(dir->path / "nested/deeper/f", "f");

    EXPECT_EQ(dir->removeAll(), 0);
    EXPECT_FALSE(fs::exists(scratch / "s1"));
    // The directory passes through its trash name during removal, so both names have to be gone.
    EXPECT_FALSE(fs::exists(scratch / "trash-s1"));
    EXPECT_EQ(readText(scratch / "outside.txt"), "outside");
    EXPECT_EQ(readText(scratch / "outside-dir/keep"), "keep");
}

// The directory was opened with a valid marker, which is then overwritten in place. Removal has to
// read the marker again rather than rely on the check made at open; otherwise it would delete
// contents that no longer prove to be a session.
TEST_F(SessionDirectoryFiles, RemoveAllWithoutValidMarkerDeletesNothing)
{
    writeText(dir->path / "c00000000.chunk", "chunk");
    writeText(dir->path / ".kestrin-session", "tampered\n");
    EXPECT_EQ(dir->removeAll(), EPERM);
    // The name is still s1 as well, so the refusal leaves no rename to trash behind.
    EXPECT_EQ(namesIn(scratch / "s1"), (std::vector<std::string>{".kestrin-session", "c00000000.chunk"}));
}

// The goal is that the directory is gone, so finding it gone already counts as success and not as
// an error.
TEST_F(SessionDirectoryFiles, RemoveAllOfAVanishedDirectoryIsDone)
{
    fs::remove_all(scratch / "s1");
    EXPECT_EQ(dir->removeAll(), 0);
}

// --- Reclaim ----------------------------------------------------------------

std::map<std::string, ReclaimEntry> byName(const ReclaimReport& report)
{
    // Keyed by name because the order of a directory listing is unspecified. An entry reported
    // twice would collapse into one here.
    std::map<std::string, ReclaimEntry> out;
    for (const auto& entry : report.entries)
        out[entry.name] = entry;
    return out;
}

// A single root holds twelve children, of which ten have names that are valid ids and get an
// entry. The decisions must be independent: a refused, locked or foreign neighbour may not stop
// the abandoned ones from being removed.
TEST(ReclaimAbandonedSessions, DecidesEveryChildOfOneRoot)
{
    ScratchDir scratch;
    const fs::path root = scratch / "sessions";
    const fs::path outside = scratch / "outside";
    fs::create_directories(root);
    // A valid, unlocked session outside the root, reachable just through the link created below.
    // It would be removed if reclaiming followed links.
    makeSession(outside / "target", kMarker, {"c00000000.chunk"});

    makeSession(root / "abandoned", kMarker, {"c00000000.chunk", "c00000001.chunk", "t00000002.srt", "index.v1"});
    // The state a removal leaves when it is interrupted after the rename to trash. The prefix gets
    // no special treatment: marker and contents decide.
    makeSession(root / "trash-halfgone", kMarker, {"index.v1.tmp"});
    makeSession(root / "emptyvalid", kMarker);
    makeSession(root / "live", kMarker, {"c00000005.chunk"});
    writeText(root / "plainfile", "a regular file whose name is an id");
    makeSession(root / "mixed", kMarker, {"c00000000.chunk", "notes.txt"});
    makeSession(root / "withsub", kMarker, {"c00000000.chunk"});
    fs::create_directory(root / "withsub/sub");
    makeSession(root / "badmarker", kMarker + "!", {"c00000000.chunk"});
    makeSession(root / "nomarker", "", {"c00000000.chunk"});
    fs::create_directory_symlink(outside / "target", root / "link");
    // This session and the next, with its 65-character name, are valid except for their names.
    // They are left alone and not even reported.
    makeSession(root / "has.dot", kMarker, {"c00000000.chunk"});
    makeSession(root / std::string(65, 'x'), kMarker, {"c00000000.chunk"});

    LockHolder live(root / "live/.kestrin-session");
    ASSERT_TRUE(live.locked());

    const auto report = reclaimAbandonedSessions(root);
    EXPECT_TRUE(report.rootPresent);
    EXPECT_EQ(report.rootError, 0);
    const auto entries = byName(report);
    const std::map<std::string, ReclaimOutcome> expected = {
        {"abandoned", ReclaimOutcome::removed},    {"trash-halfgone", ReclaimOutcome::removed},
        {"emptyvalid", ReclaimOutcome::removed},   {"live", ReclaimOutcome::inUse},
        {"plainfile", ReclaimOutcome::unrecognized}, {"mixed", ReclaimOutcome::unrecognized},
        {"withsub", ReclaimOutcome::unrecognized}, {"badmarker", ReclaimOutcome::unrecognized},
        {"nomarker", ReclaimOutcome::unrecognized}, {"link", ReclaimOutcome::unrecognized},
    };
    EXPECT_EQ(entries.size(), expected.size()) << "names that are not ids get no entry";
    for (const auto& [name, outcome] : expected) {
        auto it = entries.find(name);
        ASSERT_NE(it, entries.end()) << name;
        EXPECT_EQ(it->second.outcome, outcome) << name;
        // The error number belongs to failures. In use and unrecognized are decisions, so they
        // carry 0.
        EXPECT_EQ(it->second.errorNumber, 0) << name;
    }

    EXPECT_FALSE(fs::exists(root / "abandoned"));
    EXPECT_FALSE(fs::exists(root / "trash-halfgone"));
    EXPECT_EQ(namesIn(root / "live"), (std::vector<std::string>{".kestrin-session", "c00000005.chunk"}));
    EXPECT_EQ(namesIn(root / "mixed"), (std::vector<std::string>{".kestrin-session", "c00000000.chunk", "notes.txt"}));
    EXPECT_EQ(namesIn(root / "withsub"), (std::vector<std::string>{".kestrin-session", "c00000000.chunk", "sub"}));
    EXPECT_EQ(namesIn(root / "badmarker"), (std::vector<std::string>{".kestrin-session", "c00000000.chunk"}));
    EXPECT_EQ(namesIn(outside / "target"), (std::vector<std::string>{".kestrin-session", "c00000000.chunk"}));
    EXPECT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_TRUE(fs::exists(root / "plainfile"));
    EXPECT_TRUE(fs::exists(root / "has.dot/c00000000.chunk"));
    EXPECT_TRUE(fs::exists(root / std::string(65, 'x') / "c00000000.chunk"));

    // Once the live session's process has died, its directory is abandoned.
    live.stop();
    // The unrecognized children are still there and are passed over again; only the verdict on the
    // former live session changes.
    const auto again = byName(reclaimAbandonedSessions(root));
    EXPECT_EQ(again.at("live").outcome, ReclaimOutcome::removed);
    EXPECT_FALSE(fs::exists(root / "live"));
}

// The counterpart of BusyForASecondObjectOfTheSameProcess: reclaiming must respect a session held
// by its own process, or a running program could delete its own chunks.
TEST(ReclaimAbandonedSessions, LeavesASessionThisProcessHolds)
{
    ScratchDir scratch;
    OpenResult result{};
    auto dir = SessionDirectory::open(scratch / "sessions/mine", result);
    ASSERT_EQ(result, OpenResult::opened);
    writeText(dir->path / "c00000000.chunk", "x");
    const auto entries = byName(reclaimAbandonedSessions(scratch / "sessions"));
    EXPECT_EQ(entries.at("mine").outcome, ReclaimOutcome::inUse);
    EXPECT_TRUE(fs::exists(dir->path / "c00000000.chunk"));
}

// A missing root is no error, as there is simply nothing to reclaim. A root that exists but is not
// a real directory is reported as present with an error number, and in both situations no entries
// are produced.
TEST(ReclaimAbandonedSessions, RootProblems)
{
    ScratchDir scratch;
    fs::create_directory(scratch / "real");
    makeSession(scratch / "real/abandoned", kMarker, {"c00000000.chunk"});
    fs::create_directory_symlink(scratch / "real", scratch / "link");
    writeText(scratch / "file", "x");

    const struct {
        std::string root;
        bool present;
        int error;
    } cases[] = {
        {"missing", false, 0},
        {"link", true, ELOOP},
        {"file", true, ENOTDIR},
    };
    for (const auto& c : cases) {
        const auto report = reclaimAbandonedSessions(scratch / c.root);
        EXPECT_EQ(report.rootPresent, c.present) << c.root;
        EXPECT_EQ(report.rootError, c.error) << c.root;
        EXPECT_TRUE(report.entries.empty()) << c.root;
    }
    EXPECT_TRUE(fs::exists(scratch / "real/abandoned/c00000000.chunk")) << "nothing reached through the link";
}

TEST(ReclaimAbandonedSessions, RemovesWhatRemoveAllLeftHalfDone)
{
    ScratchDir scratch;
    const fs::path root = scratch / "sessions";
    {
        OpenResult result{};
        auto dir = SessionDirectory::open(root / "s1", result);
        ASSERT_TRUE(dir);
        // Moves the session to trash-s1 without deleting anything, the first step of a removal.
        // The file written next lands there because dir->path has been updated.
        dir->renameToTrash();
        writeText(dir->path / "c00000003.chunk", "left over");
    }  // the process "dies": lock released, files stay
    const auto report = reclaimAbandonedSessions(root);
    ASSERT_EQ(report.entries.size(), 1u);
    // The leftover is found because "trash-s1" is itself a valid session id.
    EXPECT_EQ(report.entries[0].name, "trash-s1");
    EXPECT_EQ(report.entries[0].outcome, ReclaimOutcome::removed);
    EXPECT_TRUE(namesIn(root).empty());
}

TEST_F(SessionDirectoryFiles, FailedRemovalRestoresTheMarker)
{
    writeText(dir->path / "c00000000.chunk", "chunk");
    {
        // The sessions root refuses changes: the rename to trash and the
        // final rmdir fail, the contents inside can still go.
        ImmutableGuard frozen(scratch.path());
        // Setting the flag usually needs a privilege that ordinary users lack. The skip returns
        // from the test, and the guard's destructor then has nothing to undo.
        if (!frozen.set)
            GTEST_SKIP() << "cannot set the immutable flag here";
        // An immutable directory refuses changes to its own entries, so s1 can be neither renamed
        // nor removed, while files inside s1 can still be deleted.
        EXPECT_EQ(dir->removeAll(), EPERM);
        EXPECT_EQ(dir->path, scratch / "s1");
    }
    // The chunk is gone but the marker is back. Without it, the remaining directory would no
    // longer be recognised and no later pass could remove it.
    EXPECT_EQ(namesIn(scratch / "s1"), std::vector<std::string>{".kestrin-session"});
    EXPECT_EQ(readText(scratch / "s1/.kestrin-session"), kMarker) << "still recognisable";
    // Releases the lock; with it still held, the reclaim below would report the session as in use.
    dir.reset();
    const auto report = reclaimAbandonedSessions(scratch.path());
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].outcome, ReclaimOutcome::removed);
}

// Here a single own file cannot be deleted. The other chunk still goes, but the marker has to stay
// while any own file is left, since a directory with contents and no marker is refused from then
// on.
TEST(ReclaimAbandonedSessions, FailedDeletionKeepsMarkerAndDirectory)
{
    ScratchDir scratch;
    const fs::path root = scratch / "sessions";
    makeSession(root / "stuck", kMarker, {"c00000000.chunk", "c00000001.chunk"});
    {
        // The flag is on the file itself, and an immutable file cannot be unlinked even though its
        // directory is writable.
        ImmutableGuard frozen(root / "stuck/c00000001.chunk");
        if (!frozen.set)
            GTEST_SKIP() << "cannot set the immutable flag here";
        const auto report = reclaimAbandonedSessions(root);
        ASSERT_EQ(report.entries.size(), 1u);
        EXPECT_EQ(report.entries[0].outcome, ReclaimOutcome::failed);
        EXPECT_EQ(report.entries[0].errorNumber, EPERM);
        EXPECT_EQ(namesIn(root / "stuck"), (std::vector<std::string>{".kestrin-session", "c00000001.chunk"}))
            << "every own file is tried; marker and directory stay";
    }
    // The guard's scope has ended, so the flag is off and a second pass completes what the first
    // could not. This is the use of keeping the marker.
    EXPECT_EQ(byName(reclaimAbandonedSessions(root)).at("stuck").outcome, ReclaimOutcome::removed);
}

}  // namespace
}  // namespace kestrin
