// Folder rules over injected environments, and private temporary folders on
// the real file system.

#include "Core/Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds an AppPaths whose lookups never touch the process environment: names missing from
// `variables` count as unset, and home is fixed at /home/ann, so expected strings are the same on
// any machine. `uid` is who the paths should belong to. It defaults to the real user, who owns the
// folders the tests create; passing another value simulates a foreign owner.
AppPaths pathsWith(std::map<std::string, QString> variables, const QString& systemTemporary = QStringLiteral("/tmp"),
                   uid_t uid = ::getuid())
{
    AppPaths::Environment environment;
    // The map is captured by copy because the lookup outlives this function and its parameters. A
    // missing name gives nullopt while a present but empty value gives an empty string, so the
    // tables can test the two apart.
    environment.variable = [variables](const char* name) -> std::optional<QString> {
        const auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
    environment.home = QStringLiteral("/home/ann");
    environment.systemTemporary = systemTemporary;
    environment.uid = uid;
    return AppPaths(std::move(environment));
}

TEST(AppPaths, XdgBaseTable)
{
    struct Case {
        const char* name;
        std::map<std::string, QString> variables;
        QString data, cache, config, state;
    };
    // Results come out as cleaned paths: "/c/" loses its trailing slash, "/x//y" becomes "/x/y",
    // and "/" joins without doubling the slash. "~/.config" is not expanded and " /s" starts with
    // a space, so both count as relative and fall back to the default below home.
    const Case cases[] = {
        {"unset: defaults below home", {},
         "/home/ann/.local/share/com.tarrow.Kestrin", "/home/ann/.cache/com.tarrow.Kestrin",
         "/home/ann/.config/com.tarrow.Kestrin", "/home/ann/.local/state/com.tarrow.Kestrin"},
        {"absolute values",
         {{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c/"}, {"XDG_CONFIG_HOME", "/x//y"}, {"XDG_STATE_HOME", "/s"}},
         "/d/com.tarrow.Kestrin", "/c/com.tarrow.Kestrin", "/x/y/com.tarrow.Kestrin", "/s/com.tarrow.Kestrin"},
        {"empty values are ignored",
         {{"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}},
         "/home/ann/.local/share/com.tarrow.Kestrin", "/home/ann/.cache/com.tarrow.Kestrin",
         "/home/ann/.config/com.tarrow.Kestrin", "/home/ann/.local/state/com.tarrow.Kestrin"},
        {"relative values are ignored",
         {{"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "./c"}, {"XDG_CONFIG_HOME", "~/.config"}, {"XDG_STATE_HOME", " /s"}},
         "/home/ann/.local/share/com.tarrow.Kestrin", "/home/ann/.cache/com.tarrow.Kestrin",
         "/home/ann/.config/com.tarrow.Kestrin", "/home/ann/.local/state/com.tarrow.Kestrin"},
        {"the root itself", {{"XDG_DATA_HOME", "/"}}, "/com.tarrow.Kestrin", "/home/ann/.cache/com.tarrow.Kestrin",
         "/home/ann/.config/com.tarrow.Kestrin", "/home/ann/.local/state/com.tarrow.Kestrin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppPaths paths = pathsWith(c.variables);
        EXPECT_EQ(paths.dataDirectory(), c.data);
        EXPECT_EQ(paths.cacheDirectory(), c.cache);
        EXPECT_EQ(paths.configDirectory(), c.config);
        EXPECT_EQ(paths.stateDirectory(), c.state);
        // These two hang off the folders above, so moving a base moves them too: XDG_CACHE_HOME
        // "/c/" puts sessions in /c/com.tarrow.Kestrin/sessions.
        EXPECT_EQ(paths.preferencesFile(), c.config + QStringLiteral("/preferences.json"));
        EXPECT_EQ(paths.sessionsDirectory(), c.cache + QStringLiteral("/sessions"));
    }
}

// XDG_RUNTIME_DIR is used only if it is an absolute path to a real folder, owned by the
// environment's uid, with mode exactly 0700. Otherwise the system temporary folder is the answer.
// Mode, owner and link checks need real files, hence the temporary root.
TEST(AppPaths, RuntimeFolderTable)
{
    QTemporaryDir root;
    // The mode is set by chmod because the one given to mkdir is cut by the umask: under umask
    // 077, 0755 would end up as 0700 and the row meant to fail would hold a good folder.
    const auto folder = [&](const char* name, mode_t mode) {
        const QString path = root.path() + QLatin1Char('/') + QString::fromUtf8(name);
        EXPECT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };
    const QString good = folder("good", 0700);
    const QString open = folder("open", 0755);
    // The owner, group and other bits equal those of the good folder; only the sticky bit differs,
    // so the comparison has to cover more than 0777.
    const QString sticky = folder("sticky", 01700);
    // The target is the folder the first row accepts, so being a link is the only ground for
    // refusing this one.
    const QString link = root.path() + QStringLiteral("/link");
    ASSERT_EQ(::symlink(QFile::encodeName(good).constData(), QFile::encodeName(link).constData()), 0);
    // Nothing in this test creates the fallback; the rows compare the returned path only.
    const QString fallback = root.path() + QStringLiteral("/fallback");

    struct Case {
        const char* name;
        // nullopt leaves the variable unset, while an empty string sets it to nothing.
        std::optional<QString> runtime;
        uid_t uid;
        QString expected;
    };
    // After the two accepted rows, each row spoils the value in one way. The foreign owner is made
    // by expecting uid + 1 instead of changing the folder's owner, which would need root.
    const Case cases[] = {
        {"ours, 0700", good, ::getuid(), good},
        {"trailing slash", good + QLatin1Char('/'), ::getuid(), good},
        {"unset", std::nullopt, ::getuid(), fallback},
        {"empty", QString(), ::getuid(), fallback},
        {"relative", QStringLiteral("good"), ::getuid(), fallback},
        {"mode 0755", open, ::getuid(), fallback},
        {"mode 01700", sticky, ::getuid(), fallback},
        {"another owner", good, ::getuid() + 1, fallback},
        {"a symlink to ours", link, ::getuid(), fallback},
        {"missing", root.path() + QStringLiteral("/missing"), ::getuid(), fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, QString> variables;
        if (c.runtime)
            variables["XDG_RUNTIME_DIR"] = *c.runtime;
        EXPECT_EQ(pathsWith(variables, fallback, c.uid).temporaryDirectory(), c.expected);
    }
}

TEST(AppPaths, PrivateDirectories)
{
    QTemporaryDir root;
    // The mode must be exactly 0700, or temporaryDirectory() would fall back to the real /tmp. The
    // assertion on the chosen folder stops the test before anything could be created there.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0700), 0);
    const AppPaths paths = pathsWith({{"XDG_RUNTIME_DIR", root.path()}});
    ASSERT_EQ(paths.temporaryDirectory(), root.path());

    const std::optional<QString> made = paths.makePrivateDirectory(QStringLiteral("com.tarrow.Kestrin.uninstaller-"));
    ASSERT_TRUE(made.has_value());
    // The prefix is followed by a lowercase UUID without braces, in groups of 8-4-4-4-12 hex
    // digits. The dots are escaped so they match only themselves.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^com\\.tarrow\\.Kestrin\\.uninstaller-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                        .match(QFileInfo(*made).fileName())
                        .hasMatch());
    struct stat status {};
    // lstat does not follow links, so a symlink to a folder would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(QFile::encodeName(*made).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask 07777 also catches setuid, setgid and sticky bits, which 0777 would hide.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(paths.isDirectlyInTemporaryDirectory(*made));
    EXPECT_NE(paths.makePrivateDirectory(QStringLiteral("p-")), made);

    QString error;
    // A slash in the prefix would make the name point into a subfolder "a", so it is refused with
    // an error text.
    EXPECT_EQ(paths.makePrivateDirectory(QStringLiteral("a/b-"), &error), std::nullopt);
    EXPECT_FALSE(error.isEmpty());
}

TEST(AppPaths, PrivateDirectoryNeverReusesAnExistingName)
{
    QTemporaryDir root;
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0700), 0);
    AppPaths::Environment environment;
    // Capturing by reference works here because `root` is declared before `paths` and so outlives
    // it.
    environment.variable = [&](const char* name) -> std::optional<QString> {
        if (std::string(name) == "XDG_RUNTIME_DIR")
            return root.path();
        return std::nullopt;
    };
    environment.home = QStringLiteral("/home/ann");
    environment.uid = ::getuid();
    // With a fixed unique part the final name is known in advance, prefix + "fixed", so each
    // collision can be planted before the call. pathsWith has no parameter for this, which is why
    // the environment is built by hand.
    environment.uniqueName = [] { return QStringLiteral("fixed"); };
    const AppPaths paths(environment);

    const QString target = root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkdir(target));
    // This link leads to a usable folder, so code that followed it would end up working in
    // "elsewhere".
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root.path() + QStringLiteral("/link-fixed")).constData()), 0);
    // A check that follows links would report this name as free, since the target is missing.
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(root.path() + QStringLiteral("/dangling-fixed")).constData()), 0);
    ASSERT_TRUE(QDir().mkdir(root.path() + QStringLiteral("/folder-fixed")));
    QFile planted(root.path() + QStringLiteral("/file-fixed"));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));

    for (const char* prefix : {"link-", "dangling-", "folder-", "file-"}) {
        SCOPED_TRACE(prefix);
        QString error;
        EXPECT_EQ(paths.makePrivateDirectory(QString::fromUtf8(prefix), &error), std::nullopt);
        // The text has to name the collision, so a failure for some other reason does not pass.
        EXPECT_TRUE(error.contains(QStringLiteral("exists"))) << error.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/nonexistent")));
    // A free name succeeds with the same object, which shows that the refusals came from the
    // collisions and not from the setup.
    EXPECT_EQ(paths.makePrivateDirectory(QStringLiteral("new-")), root.path() + QStringLiteral("/new-fixed"));
}

TEST(AppPaths, DirectlyInTemporaryDirectoryTable)
{
    const AppPaths paths = pathsWith({}, QStringLiteral("/tmp"));
    struct Case {
        const char* path;
        bool expected;
    };
    // A path counts when it is exactly one component below /tmp, with a trailing slash allowed.
    // "/tmpx/a" shares the leading characters but not the component, and "/tmp/.." and "/tmp/."
    // lead to the root and to /tmp itself.
    const Case cases[] = {
        {"/tmp/com.tarrow.Kestrin.uninstaller-1", true},
        {"/tmp/x/", true},
        {"/tmp", false},
        {"/tmp/", false},
        {"/tmp/a/b", false},
        {"/tmp/..", false},
        {"/tmp/.", false},
        {"/tmpx/a", false},
        {"tmp/a", false},
        {"", false},
        {"/var/tmp/a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths.isDirectlyInTemporaryDirectory(QString::fromUtf8(c.path)), c.expected);
    }
}

TEST(AppPaths, MakeFolderCreatesPrivateParents)
{
    QTemporaryDir root;
    const QString deep = root.path() + QStringLiteral("/a/b/c");
    ASSERT_TRUE(AppPaths::makeFolder(deep));
    // Looks at the topmost new folder as well as the deepest, because parents created on the way
    // must get 0700 too and not a mode left to the umask.
    for (const QString& path : {root.path() + QStringLiteral("/a"), deep}) {
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
    }
    EXPECT_TRUE(AppPaths::makeFolder(deep)); // already there
    QFile file(root.path() + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QString error;
    // A regular file stands where a parent folder would be needed, so creation must fail and say
    // why.
    EXPECT_FALSE(AppPaths::makeFolder(file.fileName() + QStringLiteral("/below"), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
