// Safe-remover cases that change the process: another uid (owners and
// permissions; tests may run as root), and a new user and mount namespace
// (bind mount, tmpfs and a read-only mount inside a tree; a link to "/").
// Each runs in a forked child and is skipped with a message where the
// machine cannot make it.

#include "Uninstaller/Core/SafeRemover.h"
#include "safe_remover_fixture.h"
#include "support/forked_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;

namespace {

using Kind = RemovalReason::Kind;
using Outcome = RemovalOutcome::Kind;

// Checks the remover where the kernel itself has to take part: files of several owners, missing
// permissions, mounts inside a tree and links to the root folder. The parent prepares a scratch
// tree, and a forked child gives up its privileges or enters new namespaces, runs the remover and
// gathers mismatches as text. The child's return value and text come back to the parent, which
// turns them into a pass, a failure or a skip. Afterwards the parent looks at the canaries and
// some of the files itself. Identity and namespaces change only in the child, because a process
// cannot simply take these steps back.
constexpr uid_t unprivileged = 65534;

bool dropToUnprivileged(std::string& text)
{
    // The order matters: once the uid is given up, the process may no longer change its groups or
    // gid.
    if (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged) != 0 || ::setuid(unprivileged) != 0) {
        text += "cannot switch to uid 65534: " + std::string(std::strerror(errno));
        return false;
    }
    // Changing the uid clears the dumpable flag, which would leave
    // /proc/self (and its uid_map) owned by root.
    ::prctl(PR_SET_DUMPABLE, 1);
    return true;
}

// Collects mismatches as text; the child returns 1 when there is any.
struct Checks {
    // Refers to the text that the child hands back, so messages added here reach the parent.
    std::string& text;
    int failures = 0;
    void expect(bool ok, const std::string& what)
    {
        if (!ok) {
            ++failures;
            text += "FAILED: " + what + "\n";
        }
    }
    void expectOutcome(const RemovalOutcome& got, const RemovalOutcome& want, const std::string& what)
    {
        // Compares the whole outcome, so a wrong path, reason or additional failure counts as well
        // as a wrong kind.
        expect(got == want, what + "\n got " + describe(got) + "\n want " + describe(want));
    }
    int result() const { return failures == 0 ? 0 : 1; }
};

RemovalFailure failure(const fs::path& path, Kind kind) { return {qs(path), RemovalReason::make(kind)}; }

// Drops the order of the failures, because a folder's entries are listed in no fixed order. Used
// where several entries of one folder fail.
std::set<std::pair<std::string, int>> failureSet(const RemovalOutcome& outcome)
{
    std::set<std::pair<std::string, int>> set;
    for (const auto& f : outcome.failures)
        set.emplace(f.path.toStdString(), static_cast<int>(f.reason.kind));
    return set;
}

void reportChild(const ChildResult& result)
{
    if (result.status == ChildResult::Status::skipped)
        GTEST_SKIP() << result.text;
    // The text is printed on failure, as the child's own mismatches are otherwise not seen by the
    // test framework.
    EXPECT_EQ(result.status, ChildResult::Status::passed) << result.text;
}

TEST(SafeRemoverChildTest, OwnersAndPermissionsAsAnUnprivilegedUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to prepare folders of two users and switch to uid 65534";
    RemoverScratch s;
    // mkdtemp makes the folder accessible to its owner alone; uid 65534 must be able to pass
    // through it to reach the anchor.
    fs::permissions(s.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                | fs::perms::others_read | fs::perms::others_exec);
    // Changes the entry itself and would not follow a link.
    const auto give = [](const fs::path& p) { ::lchown(p.c_str(), unprivileged, unprivileged); };
    // The anchor must belong to the unprivileged user: the remover checks its owner, and unlinking
    // entries in it needs write permission.
    give(s.anchor);
    fs::create_directories(s.anchor / "way" / "x");                // way owned by root
    fs::create_directory(s.anchor / "rootleaf");                   // owned by root
    // Open to everyone, so that a refusal can only come from the owner check and not from the
    // mode.
    fs::permissions(s.anchor / "rootleaf", fs::perms::all);
    fs::create_directory(s.anchor / "mine");
    give(s.anchor / "mine");
    writeFile(s.anchor / "mine" / "rootfile", "root's");           // a file of root inside
    fs::create_directories(s.anchor / "mine2" / "locked");
    writeFile(s.anchor / "mine2" / "locked" / "f", "x");
    writeFile(s.anchor / "mine2" / "other", "x");
    for (const fs::path& p : {s.anchor / "mine2", s.anchor / "mine2" / "locked", s.anchor / "mine2" / "locked" / "f", s.anchor / "mine2" / "other"})
        give(p);
    // Without write permission on the folder the system refuses to unlink f, although the same
    // user owns both. Set last, when the contents are complete.
    fs::permissions(s.anchor / "mine2" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Stays with root, unlike the other anchor, to test the owner check on the anchor itself.
    const fs::path rootAnchor = s.root / "root-anchor";
    fs::create_directories(rootAnchor / "x");
    writeFile(s.anchor / "rootfile-leaf", "root's leaf");

    const ChildResult result = runInChild([&](std::string& text) {
        // A failure and not a skip, because the test has already made sure that it runs as root.
        if (!dropToUnprivileged(text))
            return 1;
        Checks c{text};
        // The arguments are the anchor, the expected uid and whether folders must belong to that
        // uid.
        const SafeRemover owned(qs(s.anchor), unprivileged, true);
        c.expectOutcome(owned.remove({"way", "x"}), {Outcome::failed, {failure(s.anchor / "way", Kind::notOwnedByCurrentUser)}}, "folder on the way of another user");
        // Undetermined rather than absent: the remover does not look past a folder it does not
        // accept, so it cannot tell.
        c.expect(owned.presence({"way", "x"}) == Presence{Presence::Kind::undetermined, RemovalReason::make(Kind::notOwnedByCurrentUser)}, "presence through a folder of another user");
        c.expectOutcome(owned.remove({"rootleaf"}), {Outcome::failed, {failure(s.anchor / "rootleaf", Kind::notOwnedByCurrentUser)}}, "leaf folder of another user");
        // Unlinking depends on the folder that holds the entry, not on the file's owner, so root's
        // file goes with the tree.
        c.expectOutcome(owned.remove({"mine"}), {Outcome::removed, {}}, "own folder holding a file of another user");
        c.expectOutcome(owned.remove({"rootfile-leaf"}), {Outcome::removed, {}}, "leaf file of another user is unlinked");
        // Only f is reported. The folders locked and mine2 also stay, because they are not empty,
        // but they are not listed as failures of their own.
        c.expectOutcome(owned.remove({"mine2"}), {Outcome::failed, {{qs(s.anchor / "mine2" / "locked" / "f"), RemovalReason::make(Kind::permissionDenied)}}}, "entry in a read-only folder");
        c.expect(fs::exists(s.anchor / "mine2" / "locked" / "f") && !fs::exists(s.anchor / "mine2" / "other"), "only the locked entry and its chain stay");
        const SafeRemover ofRoot(qs(rootAnchor), unprivileged, true);
        c.expect(ofRoot.presence({"x"}) == Presence{Presence::Kind::undetermined, RemovalReason::make(Kind::notOwnedByCurrentUser)}, "anchor of another user");
        // With the owner check off the remover goes ahead, and the refusal comes from the system,
        // as root's folder is not writable for this uid.
        c.expectOutcome(SafeRemover(qs(rootAnchor), unprivileged, false).remove({"x"}), {Outcome::failed, {failure(rootAnchor / "x", Kind::permissionDenied)}}, "no owner required: the system refuses");
        return c.result();
    });
    reportChild(result);
    // Looked at again from the parent, which is still root, independently of what the child
    // reported.
    EXPECT_TRUE(fs::exists(s.anchor / "way" / "x"));
    EXPECT_TRUE(fs::exists(s.anchor / "rootleaf"));
    EXPECT_TRUE(fs::exists(rootAnchor / "x"));
    EXPECT_TRUE(s.canariesIntact());
}

bool writeText(const char* path, const std::string& text)
{
    // No O_CREAT: the files under /proc exist already, and a missing one has to count as a
    // failure.
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One single write, because the kernel takes an id map in one piece and accepts it only once;
    // a short write counts as failure.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Enters a new user and mount namespace as `unshare -rm` does, after giving
// up root (so that nothing outside the test's own mounts is writable).
// Returns false (with the reason in `text`) when the machine refuses.
bool enterNamespaces(std::string& text)
{
    // Gives up root only when there is root to give up; another user goes straight on.
    if (::geteuid() == 0 && !dropToUnprivileged(text))
        return false;
    // Read before unshare, since in the new namespace the ids show as the overflow id until a map
    // is written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        text += "no user and mount namespace can be made here: " + std::string(std::strerror(errno));
        return false;
    }
    // An unprivileged process must deny setgroups before it may write gid_map. A map such as "0
    // 65534 1" makes one id, 65534 outside, appear as 0 inside.
    if (!writeText("/proc/self/setgroups", "deny") || !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
        || !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        text += "cannot map the user in the new namespace";
        return false;
    }
    // Keeps mounts made from here on from spreading to other mount namespaces, and theirs from
    // appearing here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        text += "cannot make the mounts private: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

TEST(SafeRemoverChildTest, MountsInsideATreeInANamespace)
{
    RemoverScratch s;
    const fs::path mnt = s.root / "mnt";
    fs::create_directory(mnt);
    // Opened to everyone because the child may run as uid 65534 and has to reach the mount point.
    fs::permissions(s.root, fs::perms::all);
    fs::permissions(mnt, fs::perms::all);

    const ChildResult result = runInChild([&](std::string& text) {
        if (!enterNamespaces(text))
            return childSkipped;
        // Gives the child a file system of its own to work in; it vanishes with the namespace when
        // the child ends, so the parent finds mnt empty.
        if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0) {
            text += "cannot mount a tmpfs in the namespace: " + std::string(std::strerror(errno));
            return childSkipped;
        }
        Checks c{text};

        // A tmpfs and a bind mount inside a tree.
        const fs::path a = mnt / "a";
        fs::create_directories(a / "t" / "nested");
        fs::create_directories(a / "t" / "bound");
        fs::create_directories(mnt / "src");
        writeFile(a / "t" / "f", "x");
        writeFile(mnt / "src" / "s", "foreign");
        // The two mounts differ on purpose: the tmpfs has its own device number, while the bind
        // mount shows another folder of the same file system.
        if (::mount("tmpfs", (a / "t" / "nested").c_str(), "tmpfs", 0, "size=1m") != 0
            || ::mount((mnt / "src").c_str(), (a / "t" / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            text += "cannot mount inside the tree: " + std::string(std::strerror(errno));
            return childSkipped;
        }
        // Written after the mount, so the file lies in the tmpfs and not in the folder that it
        // covers.
        writeFile(a / "t" / "nested" / "inner", "foreign");
        // Makes sure the case is a hard one: comparing device numbers alone would not notice the
        // bind mount.
        c.expect(identityOf(a / "t" / "bound").device == identityOf(a).device, "the bind mount shares the anchor's device");
        // The expected owner is 0 because the map makes the child's own uid appear as 0 here.
        const RemovalOutcome mounts = SafeRemover(qs(a), 0, true).remove({"t"});
        // Both mount points are reported, which also shows that the first failure does not end the
        // work on the tree.
        c.expect(mounts.kind == Outcome::failed
                     && failureSet(mounts) == std::set<std::pair<std::string, int>>{
                            {(a / "t" / "nested").string(), static_cast<int>(Kind::crossesVolume)},
                            {(a / "t" / "bound").string(), static_cast<int>(Kind::crossesVolume)}},
                 "mounts inside the tree are not entered\n" + describe(mounts));
        // The bind mount is checked through its source, where a deletion inside it would show.
        c.expect(readFile(a / "t" / "nested" / "inner") == "foreign" && readFile(mnt / "src" / "s") == "foreign",
                 "the mounted folders keep their contents");
        c.expect(!fs::exists(a / "t" / "f"), "the rest of the tree is removed");

        // An anchor on a read-only mount.
        const fs::path roSource = mnt / "ro-src";
        const fs::path ro = mnt / "ro";
        // The files have to be written before the mount becomes read-only.
        fs::create_directories(roSource / "t");
        fs::create_directory(ro);
        writeFile(roSource / "t" / "f1", "x");
        writeFile(roSource / "t" / "f2", "x");
        // Two steps are needed, because the kernel ignores the read-only flag in the call that
        // makes the bind mount; the remount then applies it.
        if (::mount(roSource.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            text += "cannot make a read-only mount: " + std::string(std::strerror(errno));
            return childSkipped;
        }
        // The source is still writable, so only the path through ro is refused. The folder t is
        // not listed itself, just the two files in it.
        const RemovalOutcome readOnly = SafeRemover(qs(ro), 0, true).remove({"t"});
        c.expect(readOnly.kind == Outcome::failed
                     && failureSet(readOnly) == std::set<std::pair<std::string, int>>{
                            {(ro / "t" / "f1").string(), static_cast<int>(Kind::permissionDenied)},
                            {(ro / "t" / "f2").string(), static_cast<int>(Kind::permissionDenied)}},
                 "read-only mount: permission denied per entry\n" + describe(readOnly));
        c.expect(fs::exists(ro / "t" / "f1") && fs::exists(ro / "t" / "f2"), "read-only entries stay");

        // Links to "/" inside a tree are removed as links.
        const fs::path b = mnt / "b";
        fs::create_directories(b / "t");
        fs::create_directory_symlink("/", b / "t" / "root");
        fs::create_directory_symlink("/etc", b / "t" / "etc");
        // Links below the leaf count as ordinary entries, so the outcome is a plain removal.
        c.expectOutcome(SafeRemover(qs(b), 0, true).remove({"t"}), {Outcome::removed, {}}, "links to / in a tree");
        fs::create_directory_symlink("/", b / "leaf");
        // A leaf that is itself a link gets an outcome of its own, distinct from a removed folder
        // or file.
        c.expectOutcome(SafeRemover(qs(b), 0, true).remove({"leaf"}), {Outcome::linkRemoved, {}}, "a leaf link to /");
        c.expect(fs::exists("/usr") && fs::exists("/etc/passwd"), "/ is intact");
        return c.result();
    });
    reportChild(result);
    EXPECT_TRUE(s.canariesIntact());
    // Checked outside the child's namespace as well.
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

} // namespace
