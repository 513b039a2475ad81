// Building the folder tree: shared folder, flat trees, joined chains, order,
// counts and marks, the videos-only copy.
#include "Core/FileTree.h"
#include "Core/Models/file_tree_fixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

namespace {

using namespace file_tree_fixtures;
using Kind = FileHistoryStatus::Kind;

// An empty tree counts as flat, with no shared folder and an empty flat folder. The pair from
// FileTrees::empty() must equal a freshly built empty tree in both members, so a new field of
// FileTree needs the same starting value in both.
TEST(FileTreeBuild, NoEntries) {
    const FileTree tree({}, {});
    EXPECT_FALSE(tree.rootName.has_value());
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_TRUE(tree.isFlat);
    EXPECT_EQ(tree.flatFolder, QString());
    EXPECT_EQ(tree.videoCount + tree.otherFileCount + tree.videoFolderCount, 0);
    EXPECT_EQ(FileTrees::empty().all, tree);
    EXPECT_EQ(FileTrees::empty().videos, tree);
}

// Each row builds a tree from bare paths and compares its shape with a one-line outline. The
// shared folder becomes rootName and gets no row of its own. A tree whose files all lie in one
// folder below it is flat, and that folder moves into flatFolder instead of becoming a row.
TEST(FileTreeBuild, ShapesTable) {
    struct Case {
        const char* what;
        std::vector<const char*> paths;
        std::optional<QString> rootName;
        bool isFlat;
        QString flatFolder;
        std::int64_t videoFolderCount;
        QString outline;  // rows depth first: "name" for files, "[name]" for folders, indented by depth
    };
    // A folder is joined with its child when the child folder is its sole content: A, B and C
    // above x.mkv give one row, but f.txt inside A keeps A and B apart. In that last case A, B and
    // C each have a video somewhere below them, yet videoFolderCount is 2, so it is not simply the
    // number of rows with a video beneath. A flat tree reports 0.
    const Case cases[] = {
        {"one top-level video", {"movie.mkv"}, std::nullopt, true, "", 0, "movie.mkv"},
        {"single file in a folder", {"Film/film.mkv"}, QStringLiteral("Film"), true, "", 0, "film.mkv"},
        {"one folder below the shared one", {"Show/S1/a.mkv", "Show/S1/b.mkv"}, QStringLiteral("Show"), true,
         "S1", 0, "a.mkv|b.mkv"},
        {"a chain below the shared one stays flat", {"Show/A/B/a.mkv", "Show/A/B/b.txt"}, QStringLiteral("Show"),
         true, QString::fromUtf8("A › B"), 0, "a.mkv|b.txt"},
        {"two folders", {"Show/S1/a.mkv", "Show/S2/b.mkv"}, QStringLiteral("Show"), false, "", 2,
         "[S1]| a.mkv|[S2]| b.mkv"},
        {"nested folders joined into one row", {"Show/A/B/C/x.mkv", "Show/D/y.mkv"}, QStringLiteral("Show"), false,
         "", 2, QString::fromUtf8("[A › B › C]| x.mkv|[D]| y.mkv")},
        {"a folder holding a file is not joined", {"A/f.txt", "A/B/x.mkv", "C/y.mkv"}, std::nullopt, false, "", 2,
         "[A]| [B]|  x.mkv| f.txt|[C]| y.mkv"},
        {"videos, then folders, then other files", {"a/x.srt", "b/y.mkv", "z.mkv"}, std::nullopt, false, "", 1,
         "z.mkv|[a]| x.srt|[b]| y.mkv"},
        {"natural, case-insensitive order", {"S/part 10.mkv", "S/Part 2.mkv", "S/Part 1.txt", "S/extra/e.mkv",
                                             "S/Extra 2/f.mkv"},
         QStringLiteral("S"), false, "", 2, "Part 2.mkv|part 10.mkv|[extra]| e.mkv|[Extra 2]| f.mkv|Part 1.txt"},
        {"empty path components are dropped", {"/T//a.mkv", "T/b.mkv"}, QStringLiteral("T"), true, "", 0,
         "a.mkv|b.mkv"},
        {"no shared folder when one entry is at the top", {"T/a.mkv", "b.mkv"}, std::nullopt, false, "", 1,
         "b.mkv|[T]| a.mkv"},
    };
    for (const Case& c : cases) {
        // No statuses are passed, so the shape depends on the paths alone.
        const FileTree tree(entriesOf(c.paths), {});
        EXPECT_EQ(tree.rootName, c.rootName) << c.what;
        EXPECT_EQ(tree.isFlat, c.isFlat) << c.what;
        EXPECT_EQ(tree.flatFolder, c.flatFolder) << c.what;
        EXPECT_EQ(tree.videoFolderCount, c.videoFolderCount) << c.what;
        EXPECT_EQ(outline(tree.nodes), c.outline) << c.what;
    }
}

TEST(FileTreeOrder, NaturalCaseInsensitiveComparison) {
    struct Case {
        const char* a;
        const char* b;
        // Just the sign is part of the contract; the size of the returned number is not checked.
        int sign;
    };
    // Runs of digits compare by value, so 2 comes before 10 and leading zeros do not count:
    // file007 equals file7. The last pair has 20 and 21 digits, more than 64 bits can hold, so the
    // runs cannot be converted to an integer first; comparing them as text would also put the 1
    // before the 9.
    const Case cases[] = {
        {"Episode 2", "Episode 10", -1}, {"Part 2.mkv", "part 10.mkv", -1}, {"a.mkv", "A.MKV", 0},
        {"file007", "file7", 0},         {"x", "x1", -1},                   {"10", "9", 1},
        {"b", "a2", 1},                  {"2a", "a2", -1},                  {"", "a", -1},
        {"S01E10", "s01e9", 1},          {"99999999999999999999", "100000000000000000000", -1},
    };
    for (const Case& c : cases) {
        const int order = FileTreeOrder::compareNames(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        // Reduces any result to -1, 0 or 1: an order of 5 gives 1 - 0, an order of -5 gives 0 - 1.
        EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign and keep 0 at 0, since sorting with an
        // inconsistent comparison is undefined.
        const int reverse = FileTreeOrder::compareNames(QString::fromUtf8(c.b), QString::fromUtf8(c.a));
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(FileTreeBuild, IdsParentsAndFolderNames) {
    const FileTree tree(entriesOf({"Show/A/B/C/x.mkv", "Show/D/y.mkv"}), {});
    ASSERT_EQ(tree.nodes.size(), 2u);
    // A joined row takes the id of its deepest folder, written with slashes and without the shared
    // folder Show. The separator › belongs to the display name and never to the id.
    EXPECT_EQ(tree.nodes[0].id, FileTreeID::folder("A/B/C"));
    EXPECT_EQ(tree.nodes[1].id, FileTreeID::folder("D"));
    // The whole map is compared, so A and A/B, which were joined away, must not leave names of
    // their own.
    EXPECT_EQ(tree.folderNames, (QHash<FileTreeID, QString>{{FileTreeID::folder("A/B/C"), QString::fromUtf8("A › B › C")},
                                                            {FileTreeID::folder("D"), QStringLiteral("D")}}));
    // Top-level rows have no entry here: a missing parent means the row hangs directly under the
    // root.
    EXPECT_EQ(tree.parents, (QHash<FileTreeID, FileTreeID>{{FileTreeID::file(0), FileTreeID::folder("A/B/C")},
                                                           {FileTreeID::file(1), FileTreeID::folder("D")}}));
}

TEST(FileTreeBuild, EqualNamesKeepFileIndexOrder) {
    // The two clip names compare as equal because case is ignored, so their order has to come from
    // the file index. The file in Y keeps the tree from being flat, which makes nodes[0] the
    // folder X.
    auto entries = entriesOf({"T/X/clip.mkv", "T/X/Clip.mkv", "T/Y/a.mkv"});
    std::swap(entries[0], entries[1]);  // input order never shows
    const FileTree tree(entries, {});
    ASSERT_EQ(tree.nodes[0].children.size(), 2u);
    EXPECT_EQ(tree.nodes[0].children[0].id, FileTreeID::file(0));
    EXPECT_EQ(tree.nodes[0].children[1].id, FileTreeID::file(1));
}

// One file per status, all in folder a, plus a text file in b that is marked completed.
// Interrupted counts as played but not as watched, completed counts as both, and the text file
// counts as neither in spite of its status.
TEST(FileTreeBuild, CountsAndMarks) {
    struct Case {
        const char* path;
        std::optional<Kind> status;
        std::int64_t watched;
        std::int64_t played;
    };
    const Case cases[] = {
        {"T/a/interrupted.mkv", Kind::interrupted, 0, 1},
        {"T/a/completed.mkv", Kind::completed, 1, 1},
        {"T/a/not-watched.mkv", Kind::notWatched, 0, 0},
        {"T/a/not-video-status.mkv", Kind::notVideo, 0, 0},
        {"T/a/no-status.mkv", std::nullopt, 0, 0},
        {"T/b/text-completed.txt", Kind::completed, 0, 0},
    };
    std::vector<const char*> paths;
    QHash<std::int64_t, FileHistoryStatus> statuses;
    for (const Case& c : cases) {
        // The size of paths before the push is the index this path is about to get, so the insert
        // must come before push_back. A case without a status leaves its index out of the map,
        // which differs from storing notWatched but must count the same.
        if (c.status) statuses.insert(static_cast<std::int64_t>(paths.size()), FileHistoryStatus{*c.status, {}, {}});
        paths.push_back(c.path);
    }
    const FileTree tree(entriesOf(paths), statuses);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Rows are sorted by name, so they are looked up by file id and not by position.
        const FileTreeNode* row = findRow(tree.nodes, FileTreeID::file(static_cast<std::int64_t>(i)));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->watchedCount, cases[i].watched) << cases[i].path;
        EXPECT_EQ(row->playedCount, cases[i].played) << cases[i].path;
        EXPECT_EQ(row->fileCount, 1);
        // The fixture gives the file at index i a size of 100 + i, which makes a mixed-up row
        // show.
        EXPECT_EQ(row->size, 100 + static_cast<std::int64_t>(i));
    }
    const FileTreeNode& a = tree.nodes[0];
    EXPECT_EQ(a.name, QStringLiteral("a"));
    EXPECT_EQ(a.fileCount, 5);
    EXPECT_EQ(a.videoCount, 5);
    // Folder marks are sums over the files below: completed gives 1 watched, interrupted and
    // completed together give 2 played.
    EXPECT_EQ(a.watchedCount, 1);
    EXPECT_EQ(a.playedCount, 2);
    // The text file has index 5 and lies in b, so its 105 bytes stay out of this sum.
    EXPECT_EQ(a.size, 100 + 101 + 102 + 103 + 104);
    EXPECT_EQ(tree.videoCount, 5);
    EXPECT_EQ(tree.otherFileCount, 1);
}

// G holds just a text file and disappears together with top.txt, while F stays because of v.mkv.
TEST(FileTreeVideosOnly, PrunesRowsAndKeepsBuiltCounts) {
    const FileTree all(entriesOf({"T/F/v.mkv", "T/F/a.txt", "T/F/b.txt", "T/F/c.txt", "T/G/only.txt", "T/top.txt"}), {});
    const FileTree videos = all.videosOnly();
    EXPECT_EQ(outline(videos.nodes), "[F]| v.mkv");
    const FileTreeNode& folder = videos.nodes[0];
    // The folder still reports the four files it was built with although one child is left, so
    // fileCount and children.size() may differ in the videos tree.
    EXPECT_EQ(folder.fileCount, 4);
    EXPECT_EQ(folder.size, 100 + 101 + 102 + 103);
    EXPECT_EQ(folder.children.size(), 1u);
    // The tree-wide count of other files is reset, unlike the counts kept on the folder rows.
    EXPECT_EQ(videos.otherFileCount, 0);
    EXPECT_EQ(videos.videoCount, 1);
    // The maps are copied, so they still name rows that were pruned.
    EXPECT_EQ(videos.parents, all.parents);
    EXPECT_EQ(videos.folderNames, all.folderNames);
    // The flag is copied and not worked out again. F is now the sole folder, which would make a
    // fresh build flat, but it keeps its row here.
    EXPECT_EQ(videos.isFlat, all.isFlat);
}

// The entries come by value, so the coroutine frame owns them after the first suspension. The two
// pointers are not owned and must stay valid until the build has finished.
QCoro::Task<void> buildInto(std::vector<TorrentEntry> entries, std::optional<FileTrees>* out, QCoreApplication* app) {
    // Arguments are named locals: GCC 12 may destroy temporaries inside a co_await twice.
    QHash<std::int64_t, FileHistoryStatus> statuses;
    QCoro::Task<FileTrees> task = FileTrees::build(std::move(entries), std::move(statuses));
    *out = co_await std::move(task);
    // The result is stored before quitting, because the test reads it as soon as exec() returns.
    app->quit();
}

TEST(FileTreesBuild, BuildsBothTreesOffTheCallersThread) {
    // QCoreApplication keeps a reference to argc, so the variable has to outlive the application
    // object.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    const auto entries = entriesOf({"T/S1/a.mkv", "T/S2/b.txt", "T/S2/c.mkv"});
    std::optional<FileTrees> built;
    // Started from the event loop; the timer bounds a run that would hang.
    QTimer::singleShot(0, &app, [&] { buildInto(entries, &built, &app); });
    // If the build has not finished after 10 seconds, the loop ends with nothing stored and the
    // has_value() check below fails the test.
    QTimer::singleShot(10000, &app, [&] { app.quit(); });
    app.exec();
    ASSERT_TRUE(built.has_value());
    // The asynchronous build must give the same pair as the direct call on the same entries.
    EXPECT_EQ(*built, FileTrees::make(entries, {}));
    EXPECT_EQ(built->all.otherFileCount, 1);
    EXPECT_EQ(built->videos, built->all.videosOnly());
}

}  // namespace
