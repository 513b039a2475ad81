// Queries on a built tree: ancestors, folder paths, visible rows, groups, the
// opening state, search and keyboard targets.
#include "Core/FileTree.h"
#include "Core/Models/file_tree_fixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace file_tree_fixtures;
using ID = FileTreeID;

// Folder C holds the chain A › B (C/A/B), a file, and folder Season 1 with
// the chain Extras › Bonus.
const std::vector<const char*> kNested{
    "Top/C/A/B/inner.mkv",                   // 0
    "Top/C/c.txt",                           // 1
    "Top/Season 1/Extras/Bonus/bonus.mkv",   // 2
    "Top/Season 1/e1.mkv",                   // 3
    "Top/root.txt",                          // 4
};

// A chain of single folders is one row whose id is its deepest folder, so C/A/B has a row and C/A
// has none. Ancestors run from the outermost inwards and leave out the row itself; an id without a
// row gives an empty list. The common folder Top is not part of any id.
TEST(FileTreeNavigation, AncestorsAndFolderPaths) {
    const FileTree tree(entriesOf(kNested), {});
    using IDs = std::vector<ID>;
    EXPECT_EQ(tree.ancestors(ID::file(0)), (IDs{ID::folder("C"), ID::folder("C/A/B")}));
    EXPECT_EQ(tree.ancestors(ID::folder("C/A/B")), (IDs{ID::folder("C")}));
    EXPECT_EQ(tree.ancestors(ID::file(4)), IDs{});
    EXPECT_EQ(tree.ancestors(ID::folder("C/A")), IDs{});  // inside a chain: no row of its own
    EXPECT_EQ(tree.ancestors(ID::file(99)), IDs{});

    // Unlike the ancestors, the path names each folder of a chain. It is empty for a file directly
    // under the common top folder and for an unknown index.
    EXPECT_EQ(tree.folderPath(2), QString::fromUtf8("Season 1 › Extras › Bonus"));
    EXPECT_EQ(tree.folderPath(0), QString::fromUtf8("C › A › B"));
    EXPECT_EQ(tree.folderPath(3), QStringLiteral("Season 1"));
    EXPECT_EQ(tree.folderPath(4), std::nullopt);
    EXPECT_EQ(tree.folderPath(99), std::nullopt);

    // Both files lie in the same folder, so a path would not tell them apart and none is given.
    const FileTree flat(entriesOf({"Show/S1/a.mkv", "Show/S1/b.mkv"}), {});
    EXPECT_EQ(flat.folderPath(0), std::nullopt);

    for (std::int64_t i = 0; i < 5; ++i) EXPECT_TRUE(tree.contains(i)) << i;
    EXPECT_FALSE(tree.contains(5));
    EXPECT_TRUE(flat.contains(1));
}

// A folder's children follow its row only if the folder is expanded and its own row is visible.
// Ids of files or of unknown folders in the set have no effect. Folders and files are mixed in one
// order: "A › B" comes before c.txt, but e1.mkv before "Extras › Bonus".
TEST(FileTreeNavigation, VisibleNodes) {
    const FileTree tree(entriesOf(kNested), {});
    struct Case {
        QSet<ID> expanded;
        QString rows;
    };
    const Case cases[] = {
        {{}, QString::fromUtf8("[C]|[Season 1]|root.txt")},
        {{ID::folder("C")}, QString::fromUtf8("[C]|[A › B]|c.txt|[Season 1]|root.txt")},
        {{ID::folder("C/A/B")}, QString::fromUtf8("[C]|[Season 1]|root.txt")},  // parent still collapsed
        {{ID::folder("C"), ID::folder("C/A/B"), ID::folder("Season 1")},
         QString::fromUtf8("[C]|[A › B]|inner.mkv|c.txt|[Season 1]|e1.mkv|[Extras › Bonus]|root.txt")},
        {{ID::file(4), ID::folder("nope")}, QString::fromUtf8("[C]|[Season 1]|root.txt")},
    };
    for (const Case& c : cases) EXPECT_EQ(names(tree.visibleNodes(c.expanded)), c.rows);
    EXPECT_EQ(tree.visibleNodes({}), tree.nodes);
}

TEST(FileTreeNavigation, FileGroups) {
    using Group = FileTree::FileGroup;
    // Entries are looked up by file index in the given order. An index must exist in the tree, as
    // the result of findRow is used without a test.
    auto entries = [](const FileTree& tree, std::vector<std::int64_t> ids) {
        std::vector<TorrentEntry> result;
        for (auto id : ids) result.push_back(*findRow(tree.nodes, ID::file(id))->entry);
        return result;
    };

    const FileTree flat(entriesOf({"Show/S1/b.srt", "Show/S1/a.srt"}), {});
    // The group keeps the name S1 as key and title even though folderPath gives nothing for such a
    // tree. Files come in row order, so a.srt with index 1 precedes b.srt with index 0.
    EXPECT_EQ(flat.fileGroups(), (std::vector<Group>{{"S1", QStringLiteral("S1"), entries(flat, {1, 0})}}));

    const FileTree top(entriesOf({"x.srt", "y.srt"}), {});
    EXPECT_EQ(top.fileGroups(), (std::vector<Group>{{"", std::nullopt, entries(top, {0, 1})}}));
    EXPECT_TRUE(FileTree({}, {}).fileGroups().empty());

    const FileTree tree(entriesOf(kNested), {});
    // A folder's own files come before the groups of the folders inside it, so C precedes C/A/B
    // although the row "A › B" stands above c.txt. Files directly under the top have an empty key
    // and no title.
    const std::vector<Group> expected{
        {"", std::nullopt, entries(tree, {4})},
        {"C", QStringLiteral("C"), entries(tree, {1})},
        {"C/A/B", QString::fromUtf8("C › A › B"), entries(tree, {0})},
        {"Season 1", QStringLiteral("Season 1"), entries(tree, {3})},
        {"Season 1/Extras/Bonus", QString::fromUtf8("Season 1 › Extras › Bonus"), entries(tree, {2})},
    };
    EXPECT_EQ(tree.fileGroups(), expected);

    // A folder that holds only folders gives no group.
    const FileTree onlyFolders(entriesOf({"R/P/X/a.srt", "R/P/Y/b.srt", "R/z.srt"}), {});
    std::vector<QString> keys;
    for (const auto& group : onlyFolders.fileGroups()) keys.push_back(group.key);
    // P holds just X and Y, so it has no key here, while both of its folders do.
    EXPECT_EQ(keys, (std::vector<QString>{"", "P/X", "P/Y"}));
}

// An opening pairs the folders to expand with the file index to focus. A focus in the tree wins;
// otherwise a top-level folder with videos decides, and without one the opening is empty.
TEST(FileTreeNavigation, Opening) {
    const FileTree tree(entriesOf(kNested), {});
    using Opening = FileTree::Opening;
    // A contained focus opens its ancestors.
    EXPECT_EQ(tree.opening(0), (Opening{{ID::folder("C"), ID::folder("C/A/B")}, 0}));
    EXPECT_EQ(tree.opening(4), (Opening{{}, 4}));
    // No focus: the first top-level folder with videos, its first video depth first.
    EXPECT_EQ(tree.opening(std::nullopt), (Opening{{ID::folder("C"), ID::folder("C/A/B")}, 0}));
    // A focus the tree does not hold falls through to the same.
    EXPECT_EQ(tree.videosOnly().opening(1), (Opening{{ID::folder("C"), ID::folder("C/A/B")}, 0}));

    // A top-level video is ignored in favour of the folder with videos.
    const FileTree mixed(entriesOf({"T/top.mkv", "T/F/x.txt", "T/F/a.mkv", "T/G/b.mkv"}), {});
    // The indices are top.mkv 0, x.txt 1, a.mkv 2 and b.mkv 3. F is the first folder with a video,
    // so it opens with the focus on 2, past its text file.
    EXPECT_EQ(mixed.opening(std::nullopt), (Opening{{ID::folder("F")}, 2}));

    const FileTree flat(entriesOf({"a.mkv", "b.mkv"}), {});
    // There are videos but no folder, so nothing is chosen unless the caller names a file the tree
    // holds.
    EXPECT_EQ(flat.opening(std::nullopt), Opening{});
    EXPECT_EQ(flat.opening(7), Opening{});
    EXPECT_EQ(flat.opening(1), (Opening{{}, 1}));

    const FileTree noVideos(entriesOf({"T/a/x.txt", "T/b/y.txt"}), {});
    EXPECT_EQ(noVideos.opening(std::nullopt), Opening{});
}

// The query is trimmed, and case and accents are ignored, so " CAFE " finds "Café Night.mkv". A
// blank query keeps the whole tree. A folder kept for a match inside it is listed as expanded; one
// whose own name matches keeps all its children and is not expanded.
TEST(FileTreeNavigation, Matching) {
    const FileTree tree(entriesOf({"Show/Season 1/Show.S01E02.mkv", "Show/Season 1/notes.txt",
                                   "Show/Specials/Café Night.mkv", "Show/Specials/other.mkv"}),
                        {});
    struct Case {
        QString query;
        QString outline;
        QSet<ID> expanded;
    };
    const Case cases[] = {
        {"   \n", outline(tree.nodes), {}},
        {"s01", QString::fromUtf8("[Season 1]| Show.S01E02.mkv"), {ID::folder("Season 1")}},
        {" CAFE ", QString::fromUtf8("[Specials]| Café Night.mkv"), {ID::folder("Specials")}},
        {"special", QString::fromUtf8("[Specials]| Café Night.mkv| other.mkv"), {}},  // matching folder stays whole
        {"zzz", "", {}},
    };
    for (const Case& c : cases) {
        const FileTree::Match match = tree.matching(c.query);
        EXPECT_EQ(outline(match.tree.nodes), c.outline) << c.query.toStdString();
        EXPECT_EQ(match.expanded, c.expanded) << c.query.toStdString();
        FileTree rest = match.tree;
        // With the rows put back, any other field that the filter had changed would break the
        // equality.
        rest.nodes = tree.nodes;
        EXPECT_EQ(rest, tree);  // only the rows differ
    }
    // Counts and sizes of a filtered folder are left as built.
    const auto match = tree.matching("s01");
    // Season 1 now shows one row but still counts the two files it was built with.
    EXPECT_EQ(match.tree.nodes[0].fileCount, 2);
}

// A video row is its own target. From a text row the search goes on in the direction of the move
// and stops at the next video or folder. The move counts as up when the target is at or above the
// current row, and as down otherwise or when there is no current row.
TEST(FileTreeNavigation, SelectableTarget) {
    // Rows: [F] (0), a.mkv (1), notes.txt (2), readme.txt (3), [G] (4), b.mkv (5)
    const FileTree tree(entriesOf({"T/F/a.mkv", "T/F/notes.txt", "T/F/readme.txt", "T/G/b.mkv"}), {});
    const auto rows = tree.visibleNodes({ID::folder("F"), ID::folder("G")});
    // The cases below depend on these exact rows, so a different layout stops the test here.
    ASSERT_EQ(names(rows), "[F]|a.mkv|notes.txt|readme.txt|[G]|b.mkv");
    struct Case {
        const char* what;
        std::optional<ID> current;
        std::int64_t target;
        std::optional<ID> expected;
    };
    // Moving from readme.txt in row 3 to notes.txt in row 2 goes up and ends on a.mkv in row 1.
    // Moving from a.mkv to notes.txt goes down, passes readme.txt and ends on G in row 4. Targets
    // are file indices, not row numbers.
    const Case cases[] = {
        {"a video lands on itself", std::nullopt, 0, ID::file(0)},
        {"moving up onto a text file", ID::file(2), 1, ID::file(0)},
        {"staying on a text file counts as up", ID::file(1), 1, ID::file(0)},
        {"moving down onto a text file", ID::file(0), 1, ID::folder("G")},
        {"no current row goes down", std::nullopt, 2, ID::folder("G")},
        {"current row not among the rows goes down", ID::file(42), 1, ID::folder("G")},
        {"target not among the rows", ID::file(0), 42, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FileTree::selectableTarget(rows, c.current, c.target), c.expected) << c.what;

    // Nothing selectable in the direction of the move.
    const FileTree texts(entriesOf({"x.txt", "y.txt"}), {});
    // The search runs off the end of the list and gives no target; it does not turn back or settle
    // for a text file.
    EXPECT_EQ(FileTree::selectableTarget(texts.nodes, std::nullopt, 0), std::nullopt);
}

}  // namespace
