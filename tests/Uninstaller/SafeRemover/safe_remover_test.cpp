// The safe remover on real files: its traps (links, swaps, depth, hostile
// component lists, entries changing mid-walk), each with a canary outside
// the anchor that must stay intact.

#include "Uninstaller/Core/SafeRemover.h"
#include "safe_remover_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;

namespace {

using Kind = RemovalReason::Kind;
using Outcome = RemovalOutcome::Kind;

class SafeRemoverTest : public ::testing::Test {
protected:
    RemoverScratch scratch;
};

TEST_F(SafeRemoverTest, AnchorAbsentOrNotAFolder)
{
    SafeRemover missing(qs(scratch.root / "nowhere"), ::getuid(), true);
    EXPECT_EQ(missing.presence({"x"}).kind, Presence::Kind::absent);
    EXPECT_EQ(missing.remove({"x"}).kind, Outcome::alreadyAbsent);
    EXPECT_FALSE(missing.identity({"x"}));

    writeFile(scratch.root / "file", "f");
    SafeRemover file(qs(scratch.root / "file"), ::getuid(), false);
    EXPECT_EQ(file.presence({"x"}), (Presence{Presence::Kind::undetermined, RemovalReason::make(Kind::notADirectory)}));
    EXPECT_EQ(file.remove({"x"}), (RemovalOutcome{Outcome::failed, {{qs(scratch.root / "file"), RemovalReason::make(Kind::notADirectory)}}}));
}

TEST_F(SafeRemoverTest, PresenceIdentityAndPlainRemoval)
{
    fs::create_directories(scratch.anchor / "a" / "b");
    writeFile(scratch.anchor / "a" / "b" / "f", "x");
    writeFile(scratch.anchor / "file", "x");
    fs::create_directory(scratch.anchor / "empty");
    const SafeRemover remover = scratch.remover();

    EXPECT_EQ(remover.presence({"a", "b"}).kind, Presence::Kind::present);
    EXPECT_EQ(remover.presence({"a", "missing", "c"}).kind, Presence::Kind::absent);
    EXPECT_EQ(remover.presence({"file", "below"}), (Presence{Presence::Kind::undetermined, RemovalReason::make(Kind::notADirectory)}));
    EXPECT_EQ(remover.identity({"a", "b"}), identityOf(scratch.anchor / "a" / "b"));
    EXPECT_FALSE(remover.identity({"file"}));
    EXPECT_EQ(remover.displayPath({"a", "b"}), qs(scratch.anchor) + "/a/b");

    EXPECT_EQ(remover.remove({"file"}).kind, Outcome::removed);
    EXPECT_EQ(remover.remove({"empty"}).kind, Outcome::removed);
    EXPECT_EQ(remover.remove({"a"}, identityOf(scratch.anchor / "a")).kind, Outcome::removed);
    EXPECT_EQ(remover.remove({"a"}).kind, Outcome::alreadyAbsent);
    EXPECT_TRUE(fs::is_empty(scratch.anchor));
}

TEST(RemovalReasonTest, ErrnoMappingAndTexts)
{
    EXPECT_EQ(RemovalReason::fromErrno(EPERM).kind, Kind::permissionDenied);
    EXPECT_EQ(RemovalReason::fromErrno(EACCES).kind, Kind::permissionDenied);
    EXPECT_EQ(RemovalReason::fromErrno(EROFS).kind, Kind::permissionDenied);
    EXPECT_EQ(RemovalReason::fromErrno(ELOOP).kind, Kind::symbolicLinkInPath);
    EXPECT_EQ(RemovalReason::fromErrno(ENOTDIR), RemovalReason::system(ENOTDIR));
    EXPECT_EQ(RemovalReason::system(ENOTEMPTY).explanation(), QString("System error %1").arg(ENOTEMPTY));
    EXPECT_EQ(RemovalReason::other("as is").explanation(), "as is");
    EXPECT_EQ(RemovalReason::make(Kind::crossesVolume).explanation(), "Another volume is mounted inside; it was not entered");
    EXPECT_EQ(RemovalReason::make(Kind::reappeared).explanation(), "It was created again after removal");
}

// One trap: the set-up, the call, what it must answer and what must stay.
struct Trap {
    const char* name;
    std::function<void(RemoverScratch&)> setUp;
    std::function<RemovalOutcome(RemoverScratch&)> act;
    std::function<RemovalOutcome(RemoverScratch&)> expected;
    std::vector<fs::path> mustStay; // relative to the scratch root
    std::vector<fs::path> mustGo;
};

RemovalOutcome failedWith(std::vector<RemovalFailure> failures)
{
    return RemovalOutcome{Outcome::failed, std::move(failures)};
}

RemovalFailure failure(const fs::path& path, Kind kind)
{
    return RemovalFailure{qs(path), RemovalReason::make(kind)};
}

// Replaces the folder at `path` by `replace` the first time the remover is
// about to open it.
std::shared_ptr<SafeRemover::Hooks> swapBeforeOpening(const fs::path& path, std::function<void()> replace)
{
    auto hooks = std::make_shared<SafeRemover::Hooks>();
    auto done = std::make_shared<bool>(false);
    hooks->beforeOpeningFolder = [path, replace, done](const QString& seen) {
        if (!*done && seen == qs(path)) {
            *done = true;
            replace();
        }
    };
    return hooks;
}

std::shared_ptr<SafeRemover::Hooks> afterListing(const fs::path& path, std::function<void()> change)
{
    auto hooks = std::make_shared<SafeRemover::Hooks>();
    hooks->afterListing = [path, change](const QString& seen) {
        if (seen == qs(path))
            change();
    };
    return hooks;
}

RemovalOutcome removeWith(RemoverScratch& s, std::vector<QString> components,
                          std::shared_ptr<SafeRemover::Hooks> hooks = {}, std::optional<FileIdentity> expected = {})
{
    SafeRemover remover = s.remover();
    remover.setHooks(std::move(hooks));
    return remover.remove(components, expected);
}

void makeNested(const fs::path& top, int levels)
{
    fs::path p = top;
    for (int i = 0; i < levels; ++i) {
        if (i > 0)
            p /= "d";
        fs::create_directory(p);
        writeFile(p / "f", "level");
    }
}

fs::path nestedPath(const fs::path& top, int depth)
{
    fs::path p = top;
    for (int i = 0; i < depth; ++i)
        p /= "d";
    return p;
}

const std::vector<Trap>& traps()
{
    static const std::vector<Trap> table = {
        {"symlinked anchor",
         [](RemoverScratch& s) {
             fs::remove(s.anchor);
             fs::create_directory_symlink(s.outside, s.anchor);
         },
         [](RemoverScratch& s) { return removeWith(s, {"canary"}); },
         [](RemoverScratch& s) { return failedWith({failure(s.anchor, Kind::symbolicLinkInPath)}); },
         {"anchor"}, {}},
        {"link on the way out",
         [](RemoverScratch& s) { fs::create_directory_symlink(s.outside, s.anchor / "way"); },
         [](RemoverScratch& s) { return removeWith(s, {"way", "canary"}); },
         [](RemoverScratch& s) { return failedWith({failure(s.anchor / "way", Kind::symbolicLinkInPath)}); },
         {"anchor/way"}, {}},
        {"leaf link to a full folder",
         [](RemoverScratch& s) { fs::create_directory_symlink(s.outside, s.anchor / "leaf"); },
         [](RemoverScratch& s) { return removeWith(s, {"leaf"}); },
         [](RemoverScratch&) { return RemovalOutcome{Outcome::linkRemoved, {}}; },
         {}, {"anchor/leaf"}},
        {"links in the tree to outside",
         [](RemoverScratch& s) {
             fs::create_directories(s.anchor / "t" / "sub");
             fs::create_directory_symlink(s.outside, s.anchor / "t" / "to-folder");
             fs::create_symlink(s.outsideFile, s.anchor / "t" / "sub" / "to-file");
             fs::create_symlink(s.root / "dangling", s.anchor / "t" / "dangling");
         },
         [](RemoverScratch& s) { return removeWith(s, {"t"}); },
         [](RemoverScratch&) { return RemovalOutcome{Outcome::removed, {}}; },
         {}, {"anchor/t"}},
        {"hard link to an outside file",
         [](RemoverScratch& s) {
             fs::create_directory(s.anchor / "t");
             fs::create_hard_link(s.outsideFile, s.anchor / "t" / "hard");
         },
         [](RemoverScratch& s) { return removeWith(s, {"t"}); },
         [](RemoverScratch&) { return RemovalOutcome{Outcome::removed, {}}; },
         {}, {"anchor/t"}},
        {"tree folder swapped for a link before it is opened",
         [](RemoverScratch& s) { makeNested(s.anchor / "t", 2); },
         [](RemoverScratch& s) {
             const fs::path sub = s.anchor / "t" / "d";
             return removeWith(s, {"t"}, swapBeforeOpening(sub, [sub, &s] {
                 fs::rename(sub, s.anchor / "moved");
                 fs::create_directory_symlink(s.outside, sub);
             }));
         },
         [](RemoverScratch& s) { return failedWith({failure(s.anchor / "t" / "d", Kind::symbolicLinkInPath)}); },
         {"anchor/t/d", "anchor/moved/f"}, {"anchor/t/f"}},
        {"leaf folder swapped for another folder before it is opened",
         [](RemoverScratch& s) { makeNested(s.anchor / "t", 1); },
         [](RemoverScratch& s) {
             const fs::path t = s.anchor / "t";
             return removeWith(s, {"t"}, swapBeforeOpening(t, [t, &s] {
                 fs::rename(t, s.anchor / "moved");
                 fs::create_directory(t);
                 writeFile(t / "foreign", "keep");
             }));
         },
         [](RemoverScratch& s) { return failedWith({failure(s.anchor / "t", Kind::changedSinceVerification)}); },
         {"anchor/t/foreign", "anchor/moved/f"}, {}},
        {"folder on the way swapped for another folder before it is opened",
         [](RemoverScratch& s) { makeNested(s.anchor / "way", 2); },
         [](RemoverScratch& s) {
             const fs::path way = s.anchor / "way";
             return removeWith(s, {"way", "d"}, swapBeforeOpening(way, [way, &s] {
                 fs::rename(way, s.anchor / "moved");
                 makeNested(way, 2);
             }));
         },
         [](RemoverScratch& s) { return failedWith({failure(s.anchor / "way", Kind::changedSinceVerification)}); },
         {"anchor/way/d/f", "anchor/moved/d/f"}, {}},
        {"identity mismatch",
         [](RemoverScratch& s) { makeNested(s.anchor / "t", 2); },
         [](RemoverScratch& s) { return removeWith(s, {"t"}, {}, identityOf(s.outside)); },
         [](RemoverScratch& s) { return failedWith({failure(s.anchor / "t", Kind::changedSinceVerification)}); },
         {"anchor/t/d/f"}, {}},
        {"128 levels are removed whole",
         [](RemoverScratch& s) { makeNested(s.anchor / "t", 128); },
         [](RemoverScratch& s) { return removeWith(s, {"t"}); },
         [](RemoverScratch&) { return RemovalOutcome{Outcome::removed, {}}; },
         {}, {"anchor/t"}},
        {"129 levels: the deepest is too deep, its chain stays",
         [](RemoverScratch& s) { makeNested(s.anchor / "t", 129); },
         [](RemoverScratch& s) { return removeWith(s, {"t"}); },
         [](RemoverScratch& s) { return failedWith({failure(nestedPath(s.anchor / "t", 128), Kind::tooDeep)}); },
         {nestedPath("anchor/t", 128) / "f"}, {"anchor/t/f", nestedPath("anchor/t", 127) / "f"}},
        {"an entry vanishing mid-walk is skipped",
         [](RemoverScratch& s) { makeNested(s.anchor / "t", 2); writeFile(s.anchor / "t" / "gone", "x"); },
         [](RemoverScratch& s) {
             const fs::path t = s.anchor / "t";
             return removeWith(s, {"t"}, afterListing(t, [t] { fs::remove(t / "gone"); fs::remove_all(t / "d"); }));
         },
         [](RemoverScratch&) { return RemovalOutcome{Outcome::removed, {}}; },
         {}, {"anchor/t"}},
        {"a new entry keeps its folder: System error 39",
         [](RemoverScratch& s) { makeNested(s.anchor / "t", 2); },
         [](RemoverScratch& s) {
             const fs::path t = s.anchor / "t";
             return removeWith(s, {"t"}, afterListing(t, [t] { writeFile(t / "new", "x"); }));
         },
         [](RemoverScratch& s) { return failedWith({{qs(s.anchor / "t"), RemovalReason::system(ENOTEMPTY)}}); },
         {"anchor/t/new"}, {"anchor/t/f", "anchor/t/d"}},
    };
    return table;
}

TEST_F(SafeRemoverTest, Traps)
{
    for (const Trap& trap : traps()) {
        SCOPED_TRACE(trap.name);
        RemoverScratch s;
        trap.setUp(s);
        const RemovalOutcome outcome = trap.act(s);
        EXPECT_EQ(outcome, trap.expected(s)) << describe(outcome);
        EXPECT_TRUE(s.canariesIntact());
        for (const fs::path& p : trap.mustStay)
            EXPECT_TRUE(fs::exists(fs::symlink_status(s.root / p))) << p;
        for (const fs::path& p : trap.mustGo)
            EXPECT_FALSE(fs::exists(fs::symlink_status(s.root / p))) << p;
    }
}

TEST_F(SafeRemoverTest, SystemErrorTextOfANewEntry)
{
    EXPECT_EQ(RemovalReason::system(ENOTEMPTY).explanation(), "System error 39");
}

TEST_F(SafeRemoverTest, InvalidComponentListsTouchNothing)
{
    for (const char* name : {"a", "b", "a\\b"})
        writeFile(scratch.anchor / name, "keep");
    fs::create_directory(scratch.anchor / "folder");
    const std::vector<std::vector<QString>> bad = {
        {}, {""}, {"."}, {".."}, {"folder", ".."}, {"a/b"}, {"/"}, {QString("a") + QChar(u'\0') + "b"}, {"folder", ""},
    };
    const SafeRemover remover = scratch.remover();
    for (const auto& components : bad) {
        SCOPED_TRACE(qs(components.empty() ? QString("<empty>") : components.front()).toStdString());
        const RemovalOutcome outcome = remover.remove(components);
        ASSERT_EQ(outcome.kind, Outcome::failed);
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_EQ(outcome.failures[0].reason.kind, Kind::other);
        EXPECT_EQ(remover.presence(components).kind, Presence::Kind::undetermined);
        EXPECT_FALSE(remover.identity(components));
    }
    for (const char* name : {"a", "b", "a\\b", "folder"})
        EXPECT_TRUE(fs::exists(scratch.anchor / name)) << name;
    EXPECT_TRUE(scratch.canariesIntact());
}

TEST_F(SafeRemoverTest, PresenceReportsTheRefusedComponent)
{
    fs::create_directory_symlink(scratch.outside, scratch.anchor / "way");
    writeFile(scratch.anchor / "plain", "x");
    const SafeRemover remover = scratch.remover();
    EXPECT_EQ(remover.presence({"way", "canary"}), (Presence{Presence::Kind::undetermined, RemovalReason::make(Kind::symbolicLinkInPath)}));
    EXPECT_EQ(remover.presence({"way"}).kind, Presence::Kind::present); // the link itself is the leaf
    EXPECT_FALSE(remover.identity({"way"}));
    EXPECT_EQ(remover.remove({"plain", "x"}), failedWith({failure(scratch.anchor / "plain", Kind::notADirectory)}));
}

} // namespace
