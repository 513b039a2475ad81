// The rule that removes the uninstaller's own temporary copy at exit.

#include "Uninstaller/TemporaryCopy.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Uninstaller;

namespace {

// Exercises the rule that decides whether a folder is a temporary copy that may be deleted, using
// real folders below a QTemporaryDir. The removal tests build a folder with makeCopy, pass it to
// removeIfTemporaryCopy with a temporary directory and a user id, and compare the returned answer
// with what is left on disk. They cover the name prefix, the place directly inside the temporary
// directory, links in either path and the folder's owner. The last test checks the folder derived
// from the path of the running executable.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A temporary directory T with a copy folder holding uninstall-kestrin/.
fs::path makeCopy(const fs::path& parent, const std::string& name)
{
    const fs::path folder = parent / name;
    // Creates missing parents too, so a case can name a parent such as T/nested that does not
    // exist yet.
    fs::create_directories(folder / "uninstall-kestrin");
    std::ofstream(folder / "uninstall-kestrin" / "uninstall-kestrin") << "program";
    return folder;
}

TEST(TemporaryCopyTest, NameAndPlaceRule)
{
    QTemporaryDir root;
    const fs::path t = fs::path(root.path().toStdString()) / "runtime";
    fs::create_directories(t);
    const std::string prefixed = "com.tarrow.Kestrin.uninstaller-0f1e2d3c-aaaa-bbbb-cccc-123456789abc";
    struct Case {
        const char* what;
        fs::path folder;
        bool removed;
    };
    // Every folder is made while this array is initialised, so all five exist before the first
    // removal is tried.
    const Case cases[] = {
        {"prefixed, directly in T", makeCopy(t, prefixed), true},
        {"unprefixed, directly in T", makeCopy(t, "Kestrin-uninstaller"), false},
        {"prefix only as part of the name", makeCopy(t, "x" + prefixed), false},
        {"prefixed, one level deeper", makeCopy(t / "nested", prefixed), false},
        {"prefixed, outside T", makeCopy(fs::path(root.path().toStdString()) / "elsewhere", prefixed), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TemporaryCopy::removeIfTemporaryCopy(q(c.folder), q(t), ::getuid()), c.removed) << c.what;
        // The disk has to agree with the answer: a refused folder must still be there and a
        // removed one must be gone.
        EXPECT_EQ(fs::exists(c.folder), !c.removed) << c.what;
    }
    EXPECT_TRUE(fs::exists(t)) << "T itself stays";
}

TEST(TemporaryCopyTest, TemporaryDirectoryThroughASymlinkStillMatches)
{
    QTemporaryDir root;
    const fs::path real = fs::path(root.path().toStdString()) / "real-tmp";
    fs::create_directories(real);
    const fs::path link = fs::path(root.path().toStdString()) / "tmp-link";
    fs::create_directory_symlink(real, link);
    const fs::path copy = makeCopy(real, "com.tarrow.Kestrin.uninstaller-1");
    // Seen through the link on one side only, either way round.
    EXPECT_FALSE(TemporaryCopy::folderToRemove(q(link / copy.filename()), q(real)).isEmpty());
    // Both queries must leave the copy in place, because the removal below still needs it.
    EXPECT_FALSE(TemporaryCopy::folderToRemove(q(copy), q(link)).isEmpty());
    EXPECT_TRUE(TemporaryCopy::removeIfTemporaryCopy(q(link / copy.filename()), q(link), ::getuid()));
    EXPECT_FALSE(fs::exists(copy));
}

TEST(TemporaryCopyTest, FolderThatIsALinkIsNotFollowed)
{
    QTemporaryDir root;
    const fs::path t = fs::path(root.path().toStdString()) / "t";
    fs::create_directories(t);
    const fs::path victim = makeCopy(fs::path(root.path().toStdString()), "victim");
    // The link has the right prefix, place and owner, so being a link is the one thing left to
    // refuse it for.
    fs::create_directory_symlink(victim, t / "com.tarrow.Kestrin.uninstaller-2");
    EXPECT_FALSE(TemporaryCopy::removeIfTemporaryCopy(q(t / "com.tarrow.Kestrin.uninstaller-2"), q(t), ::getuid()));
    // Looks at the file inside, since a deletion that followed the link could empty the folder
    // behind it.
    EXPECT_TRUE(fs::exists(victim / "uninstall-kestrin" / "uninstall-kestrin"));
}

TEST(TemporaryCopyTest, FolderOfAnotherOwnerIsKept)
{
    QTemporaryDir root;
    const fs::path t = fs::path(root.path().toStdString()) / "t";
    fs::create_directories(t);
    const fs::path copy = makeCopy(t, "com.tarrow.Kestrin.uninstaller-3");
    // Only root can give a folder away, so the owner mismatch is made on disk for root and through
    // the uid argument for other users.
    if (::geteuid() == 0) {
        // Must succeed, or the folder would still belong to the caller and its removal would be
        // correct.
        ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(TemporaryCopy::removeIfTemporaryCopy(q(copy), q(t), ::getuid()));
    } else {
        // Not root: the copy is ours; ask as if for another user.
        EXPECT_FALSE(TemporaryCopy::removeIfTemporaryCopy(q(copy), q(t), ::getuid() + 1));
    }
    EXPECT_TRUE(fs::exists(copy / "uninstall-kestrin"));
}

TEST(TemporaryCopyTest, ProgramParentFolderIsTwoLevelsAboveTheExecutable)
{
    const QString executable = QString::fromStdString(fs::read_symlink("/proc/self/exe").string());
    // With the layout of makeCopy, T/name/uninstall-kestrin/uninstall-kestrin gives T/name, the
    // folder that the removal rule judges.
    EXPECT_EQ(TemporaryCopy::programParentFolder(), q(fs::path(executable.toStdString()).parent_path().parent_path()));
}

} // namespace
