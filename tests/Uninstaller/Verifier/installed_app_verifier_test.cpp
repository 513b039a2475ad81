// The verifier on real install directories sealed with a throwaway key: a
// valid copy, then one table of damages, each giving its first problem.

#include "Uninstaller/Core/InstalledAppVerifier.h"
#include "Uninstaller/Core/FileStatus.h"
#include "Uninstaller/support/cmake_install.h"
#include "Uninstaller/support/install_tree.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include <functional>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;

namespace {

using Kind = AppVerificationProblem::Kind;

// Builds sealed install trees in temporary folders, expects the verifier to accept them, then
// damages them one way at a time and compares the problem reported. One table of damages serves
// two kinds of tree, the small fixture sealed with the test keys and the tree that cmake installs,
// sealed with the build's key; checkDamages takes the tree maker and the key pair so that both can
// share it. Scratch deletes its folder when it goes out of scope, so paths taken from it must not
// be used after that.
struct Scratch {
    QTemporaryDir dir;
    fs::path root() const { return dir.path().toStdString(); }
    fs::path bundle() const { return root() / "Kestrin"; }
};

// No value means the copy is valid. The default key fits trees sealed with the test keys; a tree
// sealed with another pair needs that pair's public key here.
std::optional<AppVerificationProblem> verify(const fs::path& bundle, const QByteArray& key = testKeys().publicKey)
{
    return InstalledAppVerifier(key).verify(QString::fromStdString(bundle.string()), bundleIdentifier);
}

// The found identifier is appended because a missing and a mismatched identifier have the same
// explanation, and a failure message could not tell them apart otherwise.
std::string text(const std::optional<AppVerificationProblem>& problem)
{
    return problem ? problem->explanation().toStdString() + " " + problem->foundIdentifier.toStdString() : "valid";
}

TEST(InstalledAppVerifierTest, SealedTreeIsValid)
{
    Scratch s;
    makeInstallTree(s.bundle());
    ASSERT_TRUE(sealTree(s.bundle(), testKeys().privateKeyPEM));
    EXPECT_EQ(verify(s.bundle()), std::nullopt);
    EXPECT_TRUE(fs::exists(s.bundle() / "share" / "kestrin" / "seal.json"));
    // Two seals of one tree verify alike; sealing again changes nothing.
    ASSERT_TRUE(sealTree(s.bundle(), testKeys().privateKeyPEM));
    // The second sealing starts from a tree that already holds seal.json, so this also shows that
    // an old seal does not spoil a new one.
    EXPECT_EQ(verify(s.bundle()), std::nullopt);
}

struct Damage {
    const char* name;
    // The root is the bundle's parent and holds whatever must lie outside the tree, such as link
    // targets. The keys are those the tree was sealed with, for damages that seal it again.
    std::function<void(const fs::path& bundle, const fs::path& root, const Seal::KeyPair& keys)> apply; // after sealing
    std::optional<AppVerificationProblem> expected;
    // Rows that damage the bundle itself leave this out. The first two rows verify another path,
    // "file" or "link", beside an undamaged bundle.
    fs::path checkedPath = "Kestrin"; // relative to the scratch root
};

// Rows for a mismatched identifier do not use this, since they must also carry the identifier that
// was found.
AppVerificationProblem problem(Kind kind) { return AppVerificationProblem::make(kind); }

// The file is changed after sealing, so the seal no longer fits either. Rows that still expect an
// identifier or executable problem thereby show that Info.json is judged before the seal.
void setInfo(const fs::path& bundle, const std::string& json) { writeText(bundle / "share" / "kestrin" / "Info.json", json); }

// Keeps the same content reachable under the old path, so that the link is the only thing the
// verifier can object to.
void moveAndLink(const fs::path& path, const fs::path& root)
{
    // For example, bin in the bundle becomes real-bin in the scratch root. Outside the bundle it
    // does not count as an extra entry of the tree.
    const fs::path elsewhere = root / ("real-" + path.filename().string());
    fs::rename(path, elsewhere);
    // The old name is free after the rename, so the kind has to be asked of the new place.
    if (fs::is_directory(elsewhere))
        fs::create_directory_symlink(elsewhere, path);
    else
        fs::create_symlink(elsewhere, path);
}

const std::vector<Damage>& damages()
{
    // Built once and used for both kinds of tree, so the rows keep no state and reach files only
    // through their arguments. Where a damage causes several problems, the row expects the one
    // found first: removing bin/kestrin also breaks the seal, yet the answer is missingExecutable.
    // Removing the uninstaller program under libexec breaks the seal alone and gives
    // signatureNotValid.
    static const std::vector<Damage> table = {
        {"a plain file at the bundle path", [](auto&, auto& root, auto&) { writeText(root / "file", "x"); },
         problem(Kind::notAnAppBundle), "file"},
        {"the bundle path is a link to a valid copy", [](auto& b, auto& root, auto&) { fs::create_directory_symlink(b, root / "link"); },
         problem(Kind::notAnAppBundle), "link"},
        {"no share/kestrin", [](auto& b, auto&, auto&) { fs::remove_all(b / "share"); }, problem(Kind::notAnAppBundle)},
        {"share is a link", [](auto& b, auto& root, auto&) { moveAndLink(b / "share", root); }, problem(Kind::notAnAppBundle)},
        {"share/kestrin is a link", [](auto& b, auto& root, auto&) { moveAndLink(b / "share" / "kestrin", root); }, problem(Kind::notAnAppBundle)},
        {"Info.json is a link to a valid one", [](auto& b, auto& root, auto&) { moveAndLink(b / "share" / "kestrin" / "Info.json", root); },
         problem(Kind::notAnAppBundle)},
        {"Info.json is a folder", [](auto& b, auto&, auto&) { fs::remove(b / "share" / "kestrin" / "Info.json"); fs::create_directory(b / "share" / "kestrin" / "Info.json"); },
         problem(Kind::notAnAppBundle)},
        {"Info.json is not JSON", [](auto& b, auto&, auto&) { setInfo(b, "{\"CFBundleIdentifier\": "); }, problem(Kind::notAnAppBundle)},
        {"Info.json is an array", [](auto& b, auto&, auto&) { setInfo(b, "[\"com.tarrow.Kestrin\"]"); }, problem(Kind::notAnAppBundle)},
        {"Info.json is empty", [](auto& b, auto&, auto&) { setInfo(b, "{}"); }, problem(Kind::missingIdentifier)},
        {"identifier is a number", [](auto& b, auto&, auto&) { setInfo(b, "{\"CFBundleIdentifier\": 7, \"CFBundleExecutable\": \"kestrin\"}"); },
         problem(Kind::missingIdentifier)},
        {"another identifier, and no executable: the identifier wins",
         [](auto& b, auto&, auto&) { setInfo(b, "{\"CFBundleIdentifier\": \"org.other.App\"}"); },
         AppVerificationProblem{Kind::identifierMismatch, "org.other.App"}},
        {"identifier differs in case", [](auto& b, auto&, auto&) { setInfo(b, "{\"CFBundleIdentifier\": \"com.tarrow.kestrin\", \"CFBundleExecutable\": \"kestrin\"}"); },
         AppVerificationProblem{Kind::identifierMismatch, "com.tarrow.kestrin"}},
        {"executable name with a slash", [](auto& b, auto&, auto&) { setInfo(b, "{\"CFBundleIdentifier\": \"com.tarrow.Kestrin\", \"CFBundleExecutable\": \"../bin/kestrin\"}"); },
         problem(Kind::missingExecutable)},
        {"empty executable name", [](auto& b, auto&, auto&) { setInfo(b, "{\"CFBundleIdentifier\": \"com.tarrow.Kestrin\", \"CFBundleExecutable\": \"\"}"); },
         problem(Kind::missingExecutable)},
        {"executable name missing", [](auto& b, auto&, auto&) { setInfo(b, "{\"CFBundleIdentifier\": \"com.tarrow.Kestrin\"}"); },
         problem(Kind::missingExecutable)},
        {"executable file missing", [](auto& b, auto&, auto&) { fs::remove(b / "bin" / "kestrin"); }, problem(Kind::missingExecutable)},
        {"executable is a link", [](auto& b, auto& root, auto&) { moveAndLink(b / "bin" / "kestrin", root); }, problem(Kind::missingExecutable)},
        {"bin is a link", [](auto& b, auto& root, auto&) { moveAndLink(b / "bin", root); }, problem(Kind::missingExecutable)},
        {"no seal", [](auto& b, auto&, auto&) { fs::remove(b / "share" / "kestrin" / "seal.json"); }, problem(Kind::signatureNotValid)},
        {"seal is a link", [](auto& b, auto& root, auto&) { moveAndLink(b / "share" / "kestrin" / "seal.json", root); }, problem(Kind::signatureNotValid)},
        {"a file changed by one byte", [](auto& b, auto&, auto&) { writeText(b / "share" / "kestrin" / "Licenses" / "a.txt", "licence texT"); },
         problem(Kind::signatureNotValid)},
        {"the executable changed", [](auto& b, auto&, auto&) { writeText(b / "bin" / "kestrin", "#!/bin/sh\nrm -rf ~\n"); },
         problem(Kind::signatureNotValid)},
        {"an extra file", [](auto& b, auto&, auto&) { writeText(b / "bin" / "extra", "x"); }, problem(Kind::signatureNotValid)},
        {"an extra empty folder", [](auto& b, auto&, auto&) { fs::create_directory(b / "lib" / "plugins"); }, problem(Kind::signatureNotValid)},
        {"a missing file", [](auto& b, auto&, auto&) { fs::remove(b / "libexec" / "uninstall-kestrin" / "uninstall-kestrin"); },
         problem(Kind::signatureNotValid)},
        {"an unrecorded link", [](auto& b, auto&, auto&) { fs::create_symlink("/", b / "lib" / "root"); }, problem(Kind::signatureNotValid)},
        {"a link with another target", [](auto& b, auto&, auto&) { fs::remove(b / "lib" / "libkestrin.so"); fs::create_symlink("/etc/passwd", b / "lib" / "libkestrin.so"); },
         problem(Kind::signatureNotValid)},
        {"a FIFO inside", [](auto& b, auto&, auto&) { ::mkfifo((b / "share" / "fifo").c_str(), 0600); }, problem(Kind::signatureNotValid)},
        {"the listing edited under the old signature",
         [](auto& b, auto&, auto&) {
             const fs::path sealPath = b / "share" / "kestrin" / "seal.json";
             QJsonObject seal = QJsonDocument::fromJson(QByteArray::fromStdString(readText(sealPath))).object();
             QJsonObject document = seal["document"].toObject();
             // One trailing space is enough to make the document differ from what was signed,
             // while the signature stays as it was.
             document["identifier"] = "com.tarrow.Kestrin ";
             // toObject returned a copy, so the edited document has to be put back before the seal
             // is written.
             seal["document"] = document;
             writeText(sealPath, QJsonDocument(seal).toJson().toStdString());
         },
         problem(Kind::signatureNotValid)},
        {"sealed by another key",
         [](auto& b, auto&, auto&) { sealTree(b, Seal::generateKeyPair()->privateKeyPEM); }, problem(Kind::signatureNotValid)},
        {"sealed for another identifier",
         [](auto& b, auto&, auto& keys) { sealTree(b, keys.privateKeyPEM, "org.other.App"); }, problem(Kind::signatureNotValid)},
        {"the seal is not JSON", [](auto& b, auto&, auto&) { writeText(b / "share" / "kestrin" / "seal.json", "{"); }, problem(Kind::signatureNotValid)},
    };
    return table;
}

// Applies every damage to a fresh copy made by `makeSealedTree` (which
// seals with `keys`), and checks the problem found.
void checkDamages(const std::function<void(const fs::path& bundle)>& makeSealedTree, const Seal::KeyPair& keys)
{
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.name);
        // A damage is not undone, so each row gets a new folder and a new tree.
        Scratch s;
        makeSealedTree(s.bundle());
        // Proves that the tree was valid before the damage, so the problem found afterwards comes
        // from the damage. It also catches a tree maker whose sealing failed, as the makers passed
        // in do not check that themselves.
        ASSERT_EQ(verify(s.bundle(), keys.publicKey), std::nullopt);
        damage.apply(s.bundle(), s.root(), keys);
        // Joined to the scratch root, not to the bundle: the default "Kestrin" gives the bundle
        // itself.
        const auto found = verify(s.root() / damage.checkedPath, keys.publicKey);
        EXPECT_EQ(found, damage.expected) << text(found);
    }
}

TEST(InstalledAppVerifierTest, DamagesGiveTheirFirstProblem)
{
    checkDamages([](const fs::path& bundle) {
        makeInstallTree(bundle);
        sealTree(bundle, testKeys().privateKeyPEM);
    }, testKeys());
}

// The tree `cmake --install` writes and seals, checked with the key this
// build embeds.
TEST(InstalledAppVerifierTest, InstalledTreeFromCMake)
{
    Scratch s;
    const fs::path prefix = s.root() / "opt" / "Kestrin";
    // cmakeInstall sends its output to opt/Kestrin.log, beside the prefix, and the shell can open
    // that file only if the opt folder exists.
    fs::create_directories(prefix.parent_path());
    const std::string failure = cmakeInstall(prefix);
    // An empty text means success. Comparing the text makes a failure print the log of the
    // install.
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(fs::is_regular_file(prefix / "share" / "kestrin" / "Info.json"));
    ASSERT_TRUE(fs::is_regular_file(prefix / "share" / "kestrin" / "seal.json"));

    // The seal the install step wrote covers the tree as installed.
    detail::UniqueFd root(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto entries = Seal::scan(root.get());
    // The entries are dereferenced in the next check, so the test stops here if the scan failed.
    ASSERT_TRUE(entries);
    EXPECT_TRUE(Seal::matches(QByteArray::fromStdString(readText(prefix / "share" / "kestrin" / "seal.json")),
                              InstalledAppVerifier::builtInPublicKey(), bundleIdentifier, *entries));

    // Returns an empty note and leaves the tree alone if the named executable is already
    // installed.
    const std::string note = completeWithStandInExecutable(prefix);
    if (!note.empty())
        std::printf("note: %s\n", note.c_str());
    EXPECT_EQ(InstalledAppVerifier().verify(QString::fromStdString(prefix.string()), bundleIdentifier), std::nullopt);

    // The private half is read from the build's key file and the public half is the one built into
    // the verifier. If they did not belong together, the check before the first damage would fail.
    const Seal::KeyPair buildKeys{buildSealKey(), InstalledAppVerifier::builtInPublicKey()};
    // The damages, on copies of the installed tree with the fixture's
    // entries added and sealed again with the build's key.
    checkDamages([&](const fs::path& bundle) {
        // Links are copied as links, since following them would put other entries in the tree than
        // were installed. Working on copies keeps the prefix intact for the next row.
        fs::copy(prefix, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The table touches fixture paths, such as Licenses/a.txt, that an install need not
        // contain. The added entries are not covered by the copied seal, so the tree is sealed
        // again afterwards.
        addFixtureEntries(bundle);
        sealTree(bundle, buildKeys.privateKeyPEM);
    }, buildKeys);
}

TEST(InstalledAppVerifierTest, WrongKeyLengthNeverVerifies)
{
    Scratch s;
    makeInstallTree(s.bundle());
    ASSERT_TRUE(sealTree(s.bundle(), testKeys().privateKeyPEM));
    // The tree and its seal are good, so the key alone causes the problem. An empty key must fail
    // and must not switch the check off.
    EXPECT_EQ(verify(s.bundle(), QByteArray()), problem(Kind::signatureNotValid));
    // The 31 bytes kept are the right ones, so a matching beginning of the key is not enough.
    EXPECT_EQ(verify(s.bundle(), testKeys().publicKey.left(31)), problem(Kind::signatureNotValid));
}

TEST(InstalledAppVerifierTest, ExplanationTexts)
{
    EXPECT_EQ(problem(Kind::notAnAppBundle).explanation(), "Not an app bundle");
    EXPECT_EQ(problem(Kind::missingIdentifier).explanation(), "Skipped: not a verified Kestrin app");
    // The text is the same as for a missing identifier and does not show the one that was found.
    EXPECT_EQ((AppVerificationProblem{Kind::identifierMismatch, "x"}).explanation(), "Skipped: not a verified Kestrin app");
    EXPECT_EQ(problem(Kind::missingExecutable).explanation(), "Skipped: not a verified Kestrin app (the executable is missing)");
    EXPECT_EQ(problem(Kind::signatureNotValid).explanation(),
              "Skipped: not a verified Kestrin app (the code signature is not valid)");
}

} // namespace
