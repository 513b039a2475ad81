// The licence window on the offscreen platform: detail states, search,
// requests before and while open, the sidebar label against the badge, the
// LGPL box variants, accessible names, and screenshots under build/screenshots/.
#include "App/Legal/LicenseDetail.h"
#include "App/Legal/LicensesView.h"
#include "legal_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QTreeWidget>

using namespace legal_test;

namespace {

// Five entries, each set up for a different case. vlc has its text and instructions on disk. mkv
// names an instructions file that the fixture does not write, and has a source archive. lt has an
// archive but is not LGPL. ssl points at a text file that is not written, and its homepage has no
// host. The tests also rely on the order, since eula is the first selection and vlc is the first
// entry outside the app group.
const QByteArray kManifest = R"({"components":[
 {"id":"eula","name":"Kestrin License Agreement","version":"1.0","spdx":"LicenseRef-Kestrin-EULA","group":"app","textFile":"agreement.html","plainTextFile":"agreement.txt"},
 {"id":"vlc","name":"libVLC","version":"3.0.24-0+deb12u1","spdx":"LGPL-2.1-or-later","group":"media-lgpl","textFile":"texts/vlc.txt","linkage":"Shared library from the system","homepage":"https://www.videolan.org/vlc/","lgpl":true,"instructionsFile":"instructions/vlc.txt","note":"libVLC plays every video in Kestrin."},
 {"id":"mkv","name":"libmatroska with a rather long name that cannot fit the sidebar","version":"1.7.1-1","spdx":"LGPL-2.1-or-later","group":"libvlc","textFile":"texts/mkv.txt","linkage":"Shared library from the system","homepage":"https://www.matroska.org/","lgpl":true,"instructionsFile":"instructions/absent.txt","sourceArchive":{"url":"https://dl.matroska.org/libmatroska-1.7.1.tar.xz","name":"libmatroska-1.7.1.tar.xz","sha256":"572a3033b8d93d48a6a858e514abce4b2f7a946fe1f02cbfeca39bfd703018b3"}},
 {"id":"lt","name":"libtorrent-rasterbar","version":"2.0.8","spdx":"BSD-3-Clause","group":"torrent","textFile":"texts/lt.txt","linkage":"Linked statically","homepage":"https://libtorrent.org/","lgpl":false,"sourceArchive":{"url":"https://a.b/lt.tar.gz","name":"lt.tar.gz","sha256":"00"}},
 {"id":"ssl","name":"OpenSSL","version":"3.0.19","spdx":"Apache-2.0","group":"torrent","textFile":"texts/missing.txt","linkage":"Shared libraries from the system","homepage":"x-custom:openssl","lgpl":false}
]})";

// A licence window over its own temporary directory. The members are destroyed in reverse order,
// so the view goes first, while the directory, the store and the revealed list it was given still
// exist. The reveal callback captures this, so a Window has to stay where it was constructed.
struct Window {
    QTemporaryDir dir;
    std::shared_ptr<MemoryStore> store;
    std::vector<QString> revealed;
    std::unique_ptr<LicensesView> view;

    // The files are written before the view is created, so loading finds a complete directory.
    // texts/missing.txt and instructions/absent.txt are named in the manifest but left out here,
    // which produces the missing text and the disabled instructions button. Pass show as false to
    // look at the window before it has loaded, then call open().
    explicit Window(const QByteArray& manifest = kManifest, std::optional<AcceptedLicense> stored = std::nullopt, bool show = true) {
        app();
        writeFile(dir.filePath("licenses.json"), manifest);
        writeFile(dir.filePath("agreement.html"), "<p>terms</p>");
        writeFile(dir.filePath("agreement.txt"), "Kestrin License Agreement\n\nThe terms in plain text.");
        writeFile(dir.filePath("texts/vlc.txt"), "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1, February 1999\n");
        writeFile(dir.filePath("texts/mkv.txt"), "libmatroska copyright\n");
        writeFile(dir.filePath("texts/lt.txt"), "Copyright (c) 2003-2020, Arvid Norberg\nAll rights reserved.\n");
        writeFile(dir.filePath("instructions/vlc.txt"), "apt-get source vlc\n");
        store = std::make_shared<MemoryStore>(stored);
        view = std::make_unique<LicensesView>(dir.path(), store, nullptr,
                                              [this](const QString& d) { revealed.push_back(d); });
        if (show) open();
    }
    void open() {
        view->show();
        settle();
    }
    void settle() {
        // Waits for two stages: the catalog must have left its loading state, and then the text of
        // the selected component, if there is one. Without a selection there is no text to wait
        // for, as after a search with no matches. The result of pumpUntil is dropped, so a wait
        // that gives up shows itself in the expectations that follow.
        pumpUntil([&] {
            return view->model().catalogState() != ThirdPartyLicensesModel::CatalogState::loading &&
                   (!view->model().selectedComponent() ||
                    view->model().textState() != ThirdPartyLicensesModel::TextState::loading);
        });
        pump();
    }
    // Selects through the model and not through the sidebar, so it also works for a row that a
    // search has hidden.
    void select(const char* id) {
        view->model().setSelection(QString(id));
        settle();
    }
    // The object name of the detail column tells which state is on show: empty while loading, then
    // unavailable, licenseDetail or noSelection.
    QString detailName() const { return view->detailColumn()->objectName(); }
    // Looks through the whole detail column and gives null when no child has both this name and
    // type T. The tests use that null to check that a part is absent. Look the widget up again
    // after a selection change, because the column may hold other widgets by then.
    template <class T = QLabel>
    T* find(const char* name) const { return view->detailColumn()->findChild<T*>(name); }
    // The marker tells a label that does not exist from one that is empty. Tests compare against
    // it to show that an optional line was left out.
    QString label(const char* name) const {
        auto* l = find(name);
        return l ? l->text() : QString("<none>");
    }
    // The sidebar's rows: name and label columns.
    std::vector<std::pair<QString, QString>> rows() const {
        // Section headings are top-level items just like the components, so they appear here as
        // rows with an empty second column and they count in row indexes.
        std::vector<std::pair<QString, QString>> out;
        QTreeWidget* list = view->sidebar()->list();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            out.emplace_back(item->text(0), item->text(1));
        }
        return out;
    }
};

TEST(LicensesView, DetailStates) {
    // The expected strings are English, and the default locale is shared by the whole process, so
    // it is set here and not taken from the machine.
    QLocale::setDefault(QLocale("en_US"));
    {
        // A lone brace is not valid JSON, so the catalog cannot load. The window stays hidden at
        // first so that the loading state can be checked before open() lets it finish.
        Window w("{", std::nullopt, false);
        EXPECT_EQ(w.view->minimumSize(), LicensesView::kMinimumSize);
        EXPECT_EQ(w.view->size(), LicensesView::kDefaultSize);
        EXPECT_EQ(w.view->windowTitle(), "Licenses");
        EXPECT_EQ(w.detailName(), "");  // loading: an empty view
        w.open();
        EXPECT_EQ(w.detailName(), "unavailable");
        EXPECT_EQ(w.label("emptyTitle"), "License information is missing from this build.");
        EXPECT_EQ(w.view->sidebar()->list()->topLevelItemCount(), 0);
        // The search field stays usable even though there is no catalog to search.
        EXPECT_TRUE(w.view->sidebar()->searchField()->isEnabled());
    }
    Window w;
    EXPECT_EQ(w.detailName(), "licenseDetail");
    EXPECT_EQ(w.view->model().selection(), QString("eula"));
    // A search without matches also drops the selection, so the detail column changes from the
    // agreement to the noSelection state.
    w.view->sidebar()->searchField()->setText("nothing matches");
    w.settle();
    EXPECT_EQ(w.detailName(), "noSelection");
    EXPECT_EQ(w.label("emptyTitle"), "No Component Selected");
    EXPECT_EQ(w.view->sidebar()->list()->topLevelItemCount(), 0);
}

TEST(LicensesView, SidebarSectionsSearchAndLabels) {
    Window w;
    using Row = std::pair<QString, QString>;
    // The sections follow the group of each component: app, media-lgpl, libvlc, torrent. OpenSSL
    // shares the torrent section with libtorrent and gets no heading of its own. The second column
    // holds the short label, so LGPL-2.1-or-later becomes LGPL-2.1+.
    const std::vector<Row> all = {
        {"Kestrin", ""},
        {"Kestrin License Agreement", "Proprietary"},
        {"Media engine (LGPL)", ""},
        {"libVLC", "LGPL-2.1+"},
        {"Inside libVLC", ""},
        {"libmatroska with a rather long name that cannot fit the sidebar", "LGPL-2.1+"},
        {"Torrent and networking", ""},
        {"libtorrent-rasterbar", "BSD-3"},
        {"OpenSSL", "Apache-2.0"},
    };
    EXPECT_EQ(w.rows(), all);
    // Row 3 because headings count: 0 is the Kestrin heading, 1 the agreement, 2 the media heading
    // and 3 libVLC. Its accessible text carries the full identifier where the column has the short
    // one.
    QTreeWidgetItem* vlc = w.view->sidebar()->list()->topLevelItem(3);
    EXPECT_EQ(vlc->data(0, Qt::AccessibleTextRole).toString(), "libVLC, LGPL-2.1-or-later");

    w.view->sidebar()->searchField()->setText("bsd");
    w.settle();
    // The term matches the licence, as no component name contains it. The agreement that was
    // selected is filtered out, so the selection moves to the row that is left.
    EXPECT_EQ(w.rows(), (std::vector<Row>{{"Torrent and networking", ""}, {"libtorrent-rasterbar", "BSD-3"}}));
    EXPECT_EQ(w.view->model().selection(), QString("lt"));

    // Clicking a row selects it.
    w.view->sidebar()->searchField()->clear();
    w.settle();
    // Changing the current item covers the direction from the list to the model, while select()
    // goes straight to the model.
    w.view->sidebar()->list()->setCurrentItem(w.view->sidebar()->list()->topLevelItem(3));
    w.settle();
    EXPECT_EQ(w.view->model().selection(), QString("vlc"));
    // The badge shows the full identifier, the sidebar the short label.
    EXPECT_EQ(w.label("badge"), "LGPL-2.1-or-later");
    EXPECT_EQ(w.find("badge")->accessibleName(), "License: LGPL-2.1-or-later");
}

TEST(LicensesView, RequestsAreAppliedOnce) {
    // The router is shared by the whole process. A request that is not used up here would still be
    // waiting for the next window, so the test checks after each one that it is gone.
    LicensesRouter& router = LicensesRouter::shared();
    // Stored before the window exists: applied after loading.
    router.setRequest(LicensesTarget::thirdParty);
    Window w(kManifest, std::nullopt, false);
    // Constructing the view leaves the request in place; it is taken up once the window has opened
    // and loaded.
    EXPECT_EQ(router.request(), LicensesTarget::thirdParty);
    w.open();
    // A third-party request lands on the first component after the app group, in place of the
    // agreement that is selected by default.
    EXPECT_EQ(w.view->model().selection(), QString("vlc"));
    EXPECT_FALSE(router.request());

    // While open, with a search typed.
    w.view->sidebar()->searchField()->setText("openssl");
    w.settle();
    EXPECT_EQ(w.view->model().selection(), QString("ssl"));
    // The typed search hides the agreement at this point. Applying the request has to clear the
    // field as well, or the selected entry would have no row in the sidebar.
    router.setRequest(LicensesTarget::agreement);
    w.settle();
    EXPECT_EQ(w.view->model().selection(), QString("eula"));
    EXPECT_EQ(w.view->sidebar()->searchField()->text(), "");
    EXPECT_FALSE(router.request());
    // A second target shows that using up one request does not stop the window from listening for
    // the next.
    router.setRequest(LicensesTarget::thirdParty);
    w.settle();
    EXPECT_EQ(w.view->model().selection(), QString("vlc"));
    EXPECT_FALSE(router.request());
}

TEST(LicenseDetail, AgreementEntry) {
    QLocale::setDefault(QLocale("en_US"));
    // The same entry without and with a stored acceptance. The date line is the one difference
    // expected: without a record the label is absent, not empty, while the statement is there both
    // times.
    for (bool accepted : {false, true}) {
        std::optional<AcceptedLicense> stored;
        if (accepted) stored = AcceptedLicense{"1.0", QDateTime(QDate(2026, 12, 2), QTime(20, 0), QTimeZone::utc())};
        Window w(kManifest, stored);
        EXPECT_EQ(w.label("name"), "Kestrin License Agreement");
        EXPECT_EQ(w.label("version"), "Version 1.0");
        EXPECT_EQ(w.label("badge"), "Proprietary");
        EXPECT_EQ(w.label("acceptedOn"), accepted ? "Accepted on December 2, 2026" : "<none>");
        EXPECT_TRUE(w.label("statement").startsWith("You accepted these terms when you first opened Kestrin."));
        EXPECT_EQ(w.find<QWidget>("lgplBox"), nullptr);
        // The text shown is that of agreement.txt, not the markup in agreement.html.
        EXPECT_EQ(w.find<QPlainTextEdit>("text")->toPlainText(), "Kestrin License Agreement\n\nThe terms in plain text.");
        EXPECT_TRUE(w.find<QPushButton>("copy")->isEnabled());
    }
}

TEST(LicenseDetail, LibraryEntriesAndLGPLBoxVariants) {
    Window w;
    const struct {
        const char* id;
        bool box;
        bool getSource;
        bool instructionsEnabled;
        const char* statement;
        const char* link;
        bool textLoaded;
    } cases[] = {
        {"vlc", true, false, true, "libVLC plays every video in Kestrin.", "www.videolan.org", true},
        {"mkv", true, true, false, "<none>", "www.matroska.org", true},
        {"lt", false, false, false, "<none>", "libtorrent.org", true},   // an archive without the LGPL: no box
        {"ssl", false, false, false, "<none>", "x-custom:openssl", false},
    };
    for (const auto& c : cases) {
        w.select(c.id);
        EXPECT_EQ(w.find<QWidget>("lgplBox") != nullptr, c.box) << c.id;
        EXPECT_EQ(w.find<QPushButton>("getSource") != nullptr, c.getSource) << c.id;
        EXPECT_EQ(w.find("archive") != nullptr, c.getSource) << c.id;
        if (c.box) {
            // The button is present in each box but enabled just when the instructions file
            // exists, so it is on for vlc and off for mkv.
            EXPECT_EQ(w.find<QPushButton>("instructions")->isEnabled(), c.instructionsEnabled) << c.id;
            EXPECT_EQ(w.find<QWidget>("lgplBox")->accessibleName(), "Your rights under the LGPL");
            EXPECT_TRUE(w.label("lgplParagraph").contains("Kestrin loads " + w.view->model().selectedComponent()->name + " dynamically from your system."));
        }
        EXPECT_EQ(w.label("statement"), c.statement) << c.id;
        EXPECT_EQ(w.find("homepage")->accessibleName(), c.link) << c.id;
        EXPECT_TRUE(w.label("homepage").contains(QString::fromUtf8("·</span>"))) << c.id;  // the dot is not spoken
        // Libraries show the bare version string, while the agreement entry puts the word Version
        // in front of it.
        EXPECT_EQ(w.label("version"), w.view->model().selectedComponent()->version) << c.id;
        // Copying depends on a loaded text. ssl has none, so its button is disabled and the
        // missing label takes over.
        EXPECT_EQ(w.find<QPushButton>("copy")->isEnabled(), c.textLoaded) << c.id;
        EXPECT_EQ(w.find<QWidget>("licenseTextBox")->accessibleName(), "License text");
        if (!c.textLoaded) {
            EXPECT_EQ(w.label("missing"), "The license text is missing from this build.");
        }
    }
    // The loop ends on ssl, so mkv is selected again to read its archive line, which joins the
    // file name and the checksum from the manifest.
    w.select("mkv");
    EXPECT_TRUE(w.label("archive").startsWith(QString::fromUtf8("libmatroska-1.7.1.tar.xz · SHA-256 572a3033")));
}

TEST(LicenseDetail, LinkTitles) {
    // A web address is cut down to its host, and an international host appears in its ASCII form,
    // so bücher.example becomes xn--bcher-kva.example. The file and custom addresses have no host
    // and are shown whole.
    const struct {
        const char* url;
        const char* title;
    } cases[] = {
        {"https://www.videolan.org/vlc/", "www.videolan.org"},
        {"http://xmlsoft.org", "xmlsoft.org"},
        {"https://bücher.example/x", "xn--bcher-kva.example"},
        {"file:///usr/share/doc", "file:///usr/share/doc"},
        {"x-custom:openssl", "x-custom:openssl"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LicenseDetail::linkTitle(QUrl(QString::fromUtf8(c.url))), c.title) << c.url;
    }
}

TEST(LicensesView, RevealShowsTheLicenceDirectory) {
    Window w;
    auto* reveal = w.view->sidebar()->findChild<QPushButton*>("reveal");
    ASSERT_TRUE(reveal);
    EXPECT_EQ(reveal->text(), "Show License Files in File Manager");
    reveal->click();
    // Comparing the whole list checks the path and also that one click calls the callback exactly
    // once.
    EXPECT_EQ(w.revealed, std::vector<QString>{w.dir.path()});
    EXPECT_EQ(w.view->sidebar()->findChild<QLabel*>("bundled")->text(),
              QString::fromUtf8("Bundled in Kestrin › share › kestrin › Licenses for this build."));
}

// The licence directory this build ships: every entry shows its text, and
// every LGPL entry offers its replacement instructions.
TEST(LicensesView, InstalledCatalogShowsEveryNotice) {
    app();
    setAppearance(Appearance::light);
    QLocale::setDefault(QLocale("en_US"));
    LicensesView view(QStringLiteral(KESTRIN_LICENSES_DIR), std::make_shared<MemoryStore>(), nullptr,
                      [](const QString&) {});
    view.show();
    ThirdPartyLicensesModel& model = view.model();
    // The state checks are assertions because the loop below dereferences the catalog, which a
    // failed load would not provide.
    ASSERT_TRUE(pumpUntil([&] { return model.catalogState() != ThirdPartyLicensesModel::CatalogState::loading; }));
    ASSERT_EQ(model.catalogState(), ThirdPartyLicensesModel::CatalogState::loaded);
    for (const LicenseComponent& entry : model.catalog()->components) {
        model.setSelection(entry.id);
        // The text and the instructions address are waited for separately, since a loaded text
        // does not mean that the instructions have been found. Entries outside the LGPL skip the
        // second condition.
        ASSERT_TRUE(pumpUntil([&] {
            return model.textState() != ThirdPartyLicensesModel::TextState::loading &&
                   (!entry.lgpl || model.instructionsURL());
        })) << entry.id.toStdString();
        EXPECT_EQ(model.textState(), ThirdPartyLicensesModel::TextState::loaded) << entry.id.toStdString();
        EXPECT_FALSE(model.text().trimmed().isEmpty()) << entry.id.toStdString();
        // The model is ready at this point; pumping events lets the detail column catch up before
        // its button is looked up.
        pump();
        if (entry.lgpl) {
            auto* instructions = view.detailColumn()->findChild<QPushButton*>("instructions");
            ASSERT_TRUE(instructions) << entry.id.toStdString();
            EXPECT_TRUE(instructions->isEnabled()) << entry.id.toStdString();
        }
        // Three entries are enough for pictures. An id that the catalog does not contain simply
        // yields no file.
        if (entry.id == "kestrin-agreement" || entry.id == "libvlc" || entry.id == "qt6") {
            screenshot(&view, "licenses-installed-" + entry.id + "-light-en");
        }
    }
}

TEST(LicensesView, Screenshots) {
    const AcceptedLicense accepted{"1.0", QDateTime(QDate(2026, 12, 2), QTime(20, 0), QTimeZone::utc())};
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        setAppearance(appearance);
        // Each language gets a picture of the agreement, and the other states are taken in English
        // alone. That makes eight pictures for English and one for each of the other three, so
        // eleven per appearance. A suffix looks like light-en.
        for (const char* locale : {"en_US", "ru_RU", "es_ES", "uk_UA"}) {
            setLanguage(locale);
            const QString suffix = QStringLiteral("%1-%2").arg(appearanceName(appearance), QString(locale).left(2));
            Window w(kManifest, accepted);
            screenshot(w.view.get(), "licenses-agreement-" + suffix);
            if (QByteArray(locale) != "en_US") continue;
            w.select("vlc");
            screenshot(w.view.get(), "licenses-lgpl-" + suffix);
            w.select("mkv");
            screenshot(w.view.get(), "licenses-lgpl-source-" + suffix);
            w.select("lt");
            screenshot(w.view.get(), "licenses-library-" + suffix);
            w.select("ssl");
            screenshot(w.view.get(), "licenses-text-missing-" + suffix);
            w.view->sidebar()->searchField()->setText("lgpl");
            w.settle();
            screenshot(w.view.get(), "licenses-search-" + suffix);
            w.view->sidebar()->searchField()->setText("nothing matches");
            w.settle();
            screenshot(w.view.get(), "licenses-no-selection-" + suffix);
            // The unavailable state needs its own window, because the manifest is read from the
            // directory that the constructor fills.
            Window broken("{");
            screenshot(broken.view.get(), "licenses-unavailable-" + suffix);
        }
    }
    // Language and appearance outlast this test, so they are put back for the tests that run after
    // it.
    setLanguage("en_US");
    setAppearance(Appearance::light);
}

} // namespace
