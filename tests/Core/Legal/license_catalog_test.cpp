// The manifest's strict format, file containment, labels and search.
#include "Core/Legal/LicenseCatalog.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

namespace {

// A complete library entry; `extra` is spliced into the object (may override keys).
QByteArray libraryEntry(const char* extra = "", const char* group = "torrent") {
    // extra goes in just before the closing brace, so it has to start with a comma. An override
    // does not replace the earlier key but repeats it: with ,"version":null the object holds two
    // versions, and the cases rely on the parser keeping the last.
    return QByteArray(R"({"id":"lt","name":"libtorrent","version":"2.0.8","spdx":"BSD-3-Clause","group":")") + group +
           R"(","textFile":"lt.txt","linkage":"static","homepage":"https://libtorrent.org/","lgpl":false)" + extra + "}";
}

// Leaves out linkage, homepage and lgpl, which the app group may omit and the library groups may
// not. extra works as in libraryEntry.
QByteArray appEntry(const char* extra = "") {
    return QByteArray(R"({"id":"eula","name":"Kestrin License Agreement","version":"1.0","spdx":"LicenseRef-EULA","group":"app","textFile":"agreement.html")") +
           extra + "}";
}

// Joins the entries as raw text without checking them, so a case can pass in a malformed entry and
// still get a well-formed frame around it.
QByteArray manifest(std::initializer_list<QByteArray> entries) {
    QByteArray out = R"({"components":[)";
    bool first = true;
    for (const QByteArray& entry : entries) {
        // The comma goes before each entry but the first, since JSON allows none after the last.
        if (!first) out += ",";
        out += entry;
        first = false;
    }
    return out + "]}";
}

// The directory is merely recorded in the result. No files are staged there, so a manifest has to
// decode without the texts it names being present.
std::optional<LicenseCatalog> decode(const QByteArray& bytes) {
    return LicenseCatalog::decode(bytes, QStringLiteral("/opt/Kestrin/share/kestrin/Licenses"));
}

// Builds an entry directly, skipping the checks of decode(); linkage, homepage and the other
// optional parts stay at their defaults. It sets what labels, sections and search need.
LicenseComponent component(QString id, QString name, QString spdx, LicenseGroup group) {
    LicenseComponent c;
    c.id = id;
    c.name = name;
    c.version = "1";
    c.spdx = spdx;
    c.group = group;
    c.textFile = id + ".txt";
    return c;
}

TEST(LicenseCatalog, ManifestValidity) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool valid;
    };
    // Decoding is all or nothing: one bad entry rejects the whole manifest. Unknown keys are
    // ignored and null counts as absent, which is fine for an optional key and fatal for a
    // required one. Which keys are required depends on the group, and values must have the exact
    // JSON type, so 1 or "true" does not pass for lgpl. The content of sha256 is not checked here:
    // "zz" is accepted.
    const Case cases[] = {
        {"app entry alone, no linkage/homepage/lgpl", manifest({appEntry()}), true},
        {"complete library entry", manifest({libraryEntry()}), true},
        {"other top-level keys ignored", R"({"x":1,"components":[)" + libraryEntry() + "]}", true},
        {"unknown entry keys ignored", manifest({libraryEntry(R"(,"extra":[1,2])")}), true},
        {"optional keys as null", manifest({libraryEntry(R"(,"note":null,"plainTextFile":null,"sourceArchive":null,"instructionsFile":null)")}), true},
        {"app entry with null lgpl", manifest({appEntry(R"(,"lgpl":null,"homepage":null)")}), true},
        {"complete source archive", manifest({libraryEntry(R"(,"sourceArchive":{"url":"https://x.org/a.tar.xz","name":"a.tar.xz","sha256":"zz"})")}), true},
        {"empty components", R"({"components":[]})", false},
        {"missing components", R"({"entries":[]})", false},
        {"components not an array", R"({"components":{}})", false},
        {"top level an array", "[" + libraryEntry() + "]", false},
        {"not JSON", "{components:", false},
        {"empty bytes", "", false},
        {"not UTF-8", "\xff\xfe{", false},
        {"entry not an object", R"({"components":[1])", false},
        {"torrent entry without homepage", manifest({R"({"id":"lt","name":"n","version":"1","spdx":"MIT","group":"torrent","textFile":"t","linkage":"l","lgpl":false})"}), false},
        {"library entry without linkage", manifest({R"({"id":"lt","name":"n","version":"1","spdx":"MIT","group":"libvlc","textFile":"t","homepage":"https://a.b/","lgpl":false})"}), false},
        {"library entry without lgpl", manifest({R"({"id":"lt","name":"n","version":"1","spdx":"MIT","group":"libvlc","textFile":"t","homepage":"https://a.b/","linkage":"l"})"}), false},
        {"group differs in case", manifest({libraryEntry("", "Media-LGPL")}), false},
        {"unknown group", manifest({libraryEntry("", "codecs")}), false},
        {"required key null", manifest({libraryEntry(R"(,"version":null)")}), false},
        {"version a number", manifest({libraryEntry(R"(,"version":2)")}), false},
        {"lgpl a number", manifest({libraryEntry(R"(,"lgpl":1)")}), false},
        {"lgpl a string", manifest({libraryEntry(R"(,"lgpl":"true")")}), false},
        {"homepage no URL", manifest({libraryEntry(R"(,"homepage":"not a url")")}), false},
        {"homepage empty", manifest({libraryEntry(R"(,"homepage":"")")}), false},
        {"note a number", manifest({libraryEntry(R"(,"note":5)")}), false},
        {"archive without sha256", manifest({libraryEntry(R"(,"sourceArchive":{"url":"https://x.org/a","name":"a"})")}), false},
        {"archive a string", manifest({libraryEntry(R"(,"sourceArchive":"a")")}), false},
        {"one bad entry fails all", manifest({appEntry(), libraryEntry(R"(,"textFile":null)")}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.bytes).has_value(), c.valid) << c.what;
    }
}

TEST(LicenseCatalog, DecodedFields) {
    // Two app entries come first, the second with its id overridden, so that agreement() has a
    // choice to make. The library entry fills in the optional keys to show that they reach their
    // fields.
    const auto catalog = decode(manifest(
        {appEntry(R"(,"effective":"2024-11-05","changeSummary":"New terms")"), appEntry(R"(,"id":"second")"),
         libraryEntry(R"(,"lgpl":true,"note":"n","plainTextFile":"p.txt","instructionsFile":"i.txt","sourceArchive":{"url":"https://x.org/a.tar.xz","name":"a.tar.xz","sha256":"ab12"})",
                      "media-lgpl")}));
    ASSERT_TRUE(catalog);
    // The entries are read by index below, so a wrong count has to end the test here.
    ASSERT_EQ(catalog->components.size(), 3u);
    EXPECT_EQ(catalog->directory, "/opt/Kestrin/share/kestrin/Licenses");
    const LicenseComponent& app = catalog->components[0];
    // The app entry has no lgpl key; a missing one reads as false, whereas a missing linkage stays
    // empty.
    EXPECT_FALSE(app.lgpl);
    EXPECT_FALSE(app.linkage);
    EXPECT_EQ(app.effective, QString("2024-11-05"));
    EXPECT_EQ(app.changeSummary, QString("New terms"));
    ASSERT_TRUE(catalog->agreement());
    EXPECT_EQ(catalog->agreement()->id, "eula");  // the first app entry
    const LicenseComponent& lib = catalog->components[2];
    // The manifest spells the group "media-lgpl", in lower case with a hyphen; the enumerator is
    // written differently, so the two are matched through a mapping.
    EXPECT_EQ(lib.group, LicenseGroup::mediaLGPL);
    EXPECT_TRUE(lib.lgpl);
    EXPECT_EQ(lib.homepage, QUrl("https://libtorrent.org/"));
    ASSERT_TRUE(lib.sourceArchive);
    EXPECT_EQ(lib.sourceArchive->sha256, "ab12");
    EXPECT_EQ(lib.instructionsFile, QString("i.txt"));

    // A manifest without an app entry is still valid, so callers of agreement() have to handle an
    // empty result even after a successful decode.
    const auto noAgreement = decode(manifest({libraryEntry()}));
    ASSERT_TRUE(noAgreement);
    EXPECT_FALSE(noAgreement->agreement());
}

TEST(LicenseCatalog, FileURLStaysInside) {
    LicenseCatalog catalog;
    // The trailing slash is deliberate: it must neither double up in the resulting path nor upset
    // the containment check.
    catalog.directory = "/opt/Kestrin/share/kestrin/Licenses/";
    struct Case {
        const char* name;
        const char* path;  // nullptr: refused
    };
    // Names are resolved as text, without the files having to exist, and the result must lie below
    // the directory. "vlc/../x.txt" stays inside and is accepted, "a/.." ends at the directory
    // itself and is refused. "../Licenses2/x" becomes a path that starts with the same characters
    // as the directory, so a bare prefix comparison would let it through; the match has to end at
    // a slash. A leading slash does not make a name absolute: it is appended like any other.
    const Case cases[] = {
        {"LICENSE.txt", "/opt/Kestrin/share/kestrin/Licenses/LICENSE.txt"},
        {"vlc/COPYING.txt", "/opt/Kestrin/share/kestrin/Licenses/vlc/COPYING.txt"},
        {"./a//b.txt", "/opt/Kestrin/share/kestrin/Licenses/a/b.txt"},
        {"vlc/../x.txt", "/opt/Kestrin/share/kestrin/Licenses/x.txt"},
        {"/etc/passwd", "/opt/Kestrin/share/kestrin/Licenses/etc/passwd"},
        {"../Info.plist", nullptr},
        {"../Licenses2/x", nullptr},
        {"a/../..", nullptr},
        {"a/..", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"../../../../../../etc/passwd", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> url = catalog.fileURL(QString::fromUtf8(c.name));
        if (c.path) {
            ASSERT_TRUE(url) << c.name;
            EXPECT_EQ(url->toLocalFile(), QString::fromUtf8(c.path)) << c.name;
        } else {
            EXPECT_FALSE(url) << c.name;
        }
    }
    // A directory given without cleaning is cleaned first.
    catalog.directory = "/opt/Kestrin/bin/../share/kestrin/Licenses";
    // Were the directory left as given, the cleaned file path would not begin with
    // "/opt/Kestrin/bin/../share" and even a plain name would be refused.
    ASSERT_TRUE(catalog.fileURL("a.txt"));
    EXPECT_EQ(catalog.fileURL("a.txt")->toLocalFile(), "/opt/Kestrin/share/kestrin/Licenses/a.txt");
    // Two levels up from the cleaned directory is /opt/Kestrin/share, so this name ends at
    // /opt/Kestrin/share/bin/kestrin, outside it.
    EXPECT_FALSE(catalog.fileURL("../../bin/kestrin"));
}

// The label shortens the identifier by its endings: "-or-later" becomes "+", while "-only" and
// "-Clause" are dropped. This also works inside an expression, as in "FTL OR GPL-2.0+". The app
// group is labelled "Proprietary" whatever its identifier, which is why MIT appears twice with
// different results.
TEST(LicenseCatalog, LicenseLabels) {
    const struct {
        const char* spdx;
        LicenseGroup group;
        const char* label;
    } cases[] = {
        {"LGPL-2.1-or-later", LicenseGroup::mediaLGPL, "LGPL-2.1+"},
        {"GPL-2.0-only", LicenseGroup::libvlc, "GPL-2.0"},
        {"BSD-3-Clause", LicenseGroup::torrent, "BSD-3"},
        {"MIT", LicenseGroup::toolkit, "MIT"},
        {"Apache-2.0", LicenseGroup::torrent, "Apache-2.0"},
        {"FTL OR GPL-2.0-or-later", LicenseGroup::libvlc, "FTL OR GPL-2.0+"},
        {"bsd-3-clause", LicenseGroup::libvlc, "bsd-3-clause"},  // case-sensitive
        {"MIT", LicenseGroup::app, "Proprietary"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(component("x", "X", c.spdx, c.group).licenseLabel(), QString(c.label)) << c.spdx;
    }
}

TEST(LicenseCatalog, SectionsAndSearch) {
    LicenseCatalog catalog;
    catalog.directory = "/d";
    // Out of group order on purpose.
    catalog.components = {
        component("upd", "Updater", "MIT", LicenseGroup::updater),
        component("lt", "libtorrent", "BSD-3-Clause", LicenseGroup::torrent),
        component("eula", "Kestrin License Agreement", "LicenseRef-EULA", LicenseGroup::app),
        component("vlc", "libVLC", "LGPL-2.1-or-later", LicenseGroup::mediaLGPL),
        component("ssl", "OpenSSL", "Apache-2.0", LicenseGroup::torrent),
        component("eme", "Émeraude", "Zlib", LicenseGroup::libvlc),
        component("qt", "Qt 6", "LGPL-3.0-only", LicenseGroup::toolkit),
    };
    using G = LicenseGroup;
    // Each expected section is a group with the ids of its entries, both in display order.
    struct Case {
        const char* query;
        std::vector<std::pair<G, std::vector<const char*>>> expected;
    };
    // Sections follow the fixed group order, while entries within a group keep their catalog
    // order, so "lt" precedes "ssl". A group without a match is left out, and a query of nothing
    // but white space lists everything. The text is trimmed and taken literally, so the "+" in
    // "lgpl-2.1+" is an ordinary character. It occurs only in the label and "or-later" only in the
    // raw identifier, so both have to be searched besides the name.
    const Case cases[] = {
        {"", {{G::app, {"eula"}}, {G::mediaLGPL, {"vlc"}}, {G::libvlc, {"eme"}}, {G::torrent, {"lt", "ssl"}},
              {G::toolkit, {"qt"}}, {G::updater, {"upd"}}}},
        {"  \n ", {{G::app, {"eula"}}, {G::mediaLGPL, {"vlc"}}, {G::libvlc, {"eme"}}, {G::torrent, {"lt", "ssl"}},
                   {G::toolkit, {"qt"}}, {G::updater, {"upd"}}}},
        {"lgpl-2.1+", {{G::mediaLGPL, {"vlc"}}}},       // through the label
        {"or-later", {{G::mediaLGPL, {"vlc"}}}},        // through the raw identifier
        {"PROPRIETARY", {{G::app, {"eula"}}}},
        {"proprietary", {{G::app, {"eula"}}}},
        {"ÉMER", {{G::libvlc, {"eme"}}}},
        {"emer", {{G::libvlc, {"eme"}}}},             // diacritics ignored
        {" openssl ", {{G::torrent, {"ssl"}}}},
        {"bsd", {{G::torrent, {"lt"}}}},
        {"nothing like it", {}},
    };
    for (const Case& c : cases) {
        const std::vector<LicenseSection> sections = catalog.sections(QString::fromUtf8(c.query));
        // The loop uses the same index for both lists, so different sizes would read past the end
        // of the expected one.
        ASSERT_EQ(sections.size(), c.expected.size()) << c.query;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            EXPECT_EQ(sections[i].group, c.expected[i].first) << c.query;
            std::vector<QString> ids;
            for (const LicenseComponent& entry : sections[i].components) ids.push_back(entry.id);
            // The vector's range constructor turns each C string into a QString, giving a list of
            // the same type to compare, order included.
            std::vector<QString> want(c.expected[i].second.begin(), c.expected[i].second.end());
            EXPECT_EQ(ids, want) << c.query;
        }
    }
}

// Covers the blocking read() and the asynchronous load() on the same directory; both have to give
// equal catalogs and report a missing manifest as an empty result.
TEST(LicenseCatalog, ReadsFromDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(LicenseCatalog::read(dir.path()));  // no manifest
    QFile file(dir.filePath("licenses.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(manifest({appEntry(), libraryEntry()}));
    // Closing flushes the buffered bytes to disk; read() opens the file by path and could
    // otherwise find it empty.
    file.close();
    const auto catalog = LicenseCatalog::read(dir.path());
    // Neither agreement.html nor lt.txt exists in this directory, so reading the manifest does not
    // depend on the files it names.
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->directory, dir.path());
    EXPECT_EQ(catalog->components.size(), 2u);

    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static like the application itself.
    static int argc = 1;
    static char name[] = "core_legal_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // waitFor() runs an event loop until the task is done, which needs the application object
    // created above. read() was called before that object existed and does without it.
    const auto loaded = QCoro::waitFor(LicenseCatalog::load(dir.path()));
    EXPECT_EQ(loaded, catalog);
    // The directory itself is absent here, not just the manifest, and the task still finishes with
    // an empty result.
    EXPECT_FALSE(QCoro::waitFor(LicenseCatalog::load(dir.filePath("absent"))));
}

} // namespace
