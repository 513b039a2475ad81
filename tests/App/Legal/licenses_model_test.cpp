// The licence window's model: first selection, parked and routed page
// requests, search keeping the selection visible, file loads (a stale one
// never shows), and copying.
#include "App/Legal/ThirdPartyLicensesModel.h"
#include "legal_test_support.h"

#include <QClipboard>
#include <QThreadPool>

#include <condition_variable>
#include <map>
#include <mutex>

using namespace legal_test;
using Model = ThirdPartyLicensesModel;

namespace {

// A reader whose reads wait until the test opens their latch.
class LatchedReader {
public:
    // Called on the model's reading thread. It notes the file name, then blocks until that name is
    // opened or everything is released. Only the last part of the path counts. A read let go by
    // releaseAll() without a text of its own returns nothing, as for an unreadable file.
    std::optional<QString> read(const QString& path) {
        std::unique_lock lock(m_mutex);
        m_started.push_back(QFileInfo(path).fileName());
        m_changed.notify_all();
        // The condition looks at stored state, so a name opened before its read begins is not
        // missed. Waiting gives up the mutex, which lets the test open names and other reads
        // start.
        m_changed.wait(lock, [&] { return m_releaseAll || m_open.count(QFileInfo(path).fileName()) > 0; });
        return m_open[QFileInfo(path).fileName()];
    }
    // An empty optional stands for a file that cannot be read. The name stays open, so later reads
    // of it return at once.
    void open(const QString& name, std::optional<QString> text) {
        std::lock_guard lock(m_mutex);
        m_open[name] = std::move(text);
        m_changed.notify_all();
    }
    // Every waiting and later read returns at once.
    void releaseAll() {
        std::lock_guard lock(m_mutex);
        m_releaseAll = true;
        m_changed.notify_all();
    }
    bool started(const QString& name) {
        std::lock_guard lock(m_mutex);
        return std::find(m_started.begin(), m_started.end(), name) != m_started.end();
    }
private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QString> m_started;
    std::map<QString, std::optional<QString>> m_open;
    bool m_releaseAll = false;
};

// The order matters: eula is first and gets the initial selection, and vlc is the first entry
// outside the app group. Each entry covers a case: a plain text beside the HTML, instructions that
// exist, instructions that are named but absent, and a text path that leaves the directory.
const QByteArray kManifest = R"({"components":[
 {"id":"eula","name":"Kestrin License Agreement","version":"1.0","spdx":"LicenseRef-EULA","group":"app","textFile":"agreement.html","plainTextFile":"agreement.txt"},
 {"id":"vlc","name":"libVLC","version":"3.0","spdx":"LGPL-2.1-or-later","group":"media-lgpl","textFile":"vlc.txt","linkage":"l","homepage":"https://www.videolan.org/","lgpl":true,"instructionsFile":"vlc-instructions.txt"},
 {"id":"ass","name":"libass","version":"0.17","spdx":"ISC","group":"libvlc","textFile":"ass.txt","linkage":"l","homepage":"https://github.com/libass/libass","lgpl":false,"instructionsFile":"absent.txt"},
 {"id":"lt","name":"libtorrent","version":"2.0.8","spdx":"BSD-3-Clause","group":"torrent","textFile":"../outside.txt","linkage":"l","homepage":"https://libtorrent.org/","lgpl":false}
]})";

// The model is declared last because its read function uses the reader. The members it depends on
// are then still there when it is destroyed.
struct Fixture {
    QTemporaryDir dir;
    LatchedReader reader;
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::unique_ptr<Model> model;

    explicit Fixture(const QByteArray& manifest = kManifest) {
        app();
        writeFile(dir.filePath("licenses.json"), manifest);
        // Licence texts come from the latched reader and need no files, but the instructions are
        // looked for on disk, so this one is written.
        writeFile(dir.filePath("vlc-instructions.txt"), "apt-get source vlc");
        model = std::make_unique<Model>(dir.path(), store, QGuiApplication::clipboard(),
                                        [this](const QString& path) { return reader.read(path); });
    }
    // Returns once the catalog is settled, whether it is ready or unavailable. The text of the
    // first entry may still be loading then. The task stays in scope while the event loop carries
    // the coroutine on.
    void load() {
        QCoro::Task<> task = model->load();
        ASSERT_TRUE(pumpUntil([&] { return model->catalogState() != Model::CatalogState::loading; }));
    }
    // Waits for the read to begin before opening it, so a model that asks for a different file
    // fails here with that name. On return the text state is settled, as loaded or missing.
    void finish(const QString& name, std::optional<QString> text) {
        ASSERT_TRUE(pumpUntil([&] { return reader.started(name); })) << name.toStdString();
        reader.open(name, std::move(text));
        ASSERT_TRUE(pumpUntil([&] { return model->textState() != Model::TextState::loading; }));
    }
    ~Fixture() {
        // Let any read still waiting finish, so no pool thread outlives the test.
        reader.releaseAll();
        model.reset();
        // Must follow releaseAll(), since a read still waiting on its latch would block this call
        // for good. The pumping afterwards delivers results queued for this thread while the
        // reader and the directory still exist.
        QThreadPool::globalInstance()->waitForDone();
        pumpUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        pump();
    }
};

TEST(ThirdPartyLicensesModel, FirstLoadSelectsTheFirstEntryAndReadsItsPlainText) {
    Fixture f;
    EXPECT_EQ(f.model->catalogState(), Model::CatalogState::loading);
    EXPECT_TRUE(f.model->sections().empty());
    f.load();
    EXPECT_EQ(f.model->selection(), QString("eula"));
    EXPECT_EQ(f.model->textState(), Model::TextState::loading);
    f.finish("agreement.txt", QString("the terms"));  // the plain text, not agreement.html
    EXPECT_EQ(f.model->text(), "the terms");
    EXPECT_FALSE(f.reader.started("agreement.html"));

    // A second load changes nothing.
    f.model->setSelection(QString("ass"));
    QCoro::Task<> again = f.model->load();
    pump();
    EXPECT_EQ(f.model->selection(), QString("ass"));
}

// The manifest is not valid JSON. A request made after the failed load stays pending, as there are
// no entries to apply it to.
TEST(ThirdPartyLicensesModel, UnavailableCatalog) {
    Fixture f("{");
    f.load();
    EXPECT_EQ(f.model->catalogState(), Model::CatalogState::unavailable);
    EXPECT_FALSE(f.model->selection());
    f.model->apply(LicensesTarget::thirdParty);
    EXPECT_EQ(f.model->pendingTarget(), LicensesTarget::thirdParty);
}

TEST(ThirdPartyLicensesModel, AStaleLoadNeverShows) {
    Fixture f;
    f.load();
    ASSERT_TRUE(pumpUntil([&] { return f.reader.started("agreement.txt"); }));
    f.model->setSelection(QString("vlc"));  // the agreement's read is still waiting
    f.finish("vlc.txt", QString("LGPL text"));
    EXPECT_EQ(f.model->text(), "LGPL text");
    ASSERT_TRUE(f.model->instructionsURL());
    EXPECT_EQ(f.model->instructionsURL()->fileName(), "vlc-instructions.txt");

    // Lets the older read finish after the newer text is shown. The pool must be idle and the
    // event loop must have run before the checks, or they could pass simply because the late
    // result had not arrived.
    f.reader.open("agreement.txt", QString("stale terms"));
    pumpUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    pump();
    EXPECT_EQ(f.model->text(), "LGPL text");
    EXPECT_EQ(f.model->selection(), QString("vlc"));
}

TEST(ThirdPartyLicensesModel, MissingTextsAndInstructions) {
    Fixture f;
    f.load();
    f.finish("agreement.txt", QString("terms"));
    f.model->setSelection(QString("ass"));
    f.finish("ass.txt", std::nullopt);  // unreadable
    EXPECT_EQ(f.model->textState(), Model::TextState::missing);
    EXPECT_FALSE(f.model->instructionsURL());  // named but absent

    f.model->setSelection(QString("lt"));  // its text leaves the directory: never read
    // finish() would not work here, as it waits for a read to start. The model has to report the
    // text as missing without asking the reader.
    ASSERT_TRUE(pumpUntil([&] { return f.model->textState() == Model::TextState::missing; }));
    EXPECT_FALSE(f.reader.started("outside.txt"));
}

// Each request is made before load(), so it has to be kept. A later one replaces an earlier one,
// and a request that finds no matching entry is used up too, leaving no selection.
TEST(ThirdPartyLicensesModel, HeldTargetsApplyOnceAfterLoading) {
    const struct {
        const char* what;
        std::vector<LicensesTarget> requests;
        QByteArray manifest;
        std::optional<QString> selection;
    } cases[] = {
        {"third party while loading", {LicensesTarget::thirdParty}, kManifest, QString("vlc")},
        {"only the later of two", {LicensesTarget::thirdParty, LicensesTarget::agreement}, kManifest, QString("eula")},
        {"agreement without app entry", {LicensesTarget::agreement},
         R"({"components":[{"id":"ass","name":"libass","version":"1","spdx":"ISC","group":"libvlc","textFile":"a","linkage":"l","homepage":"https://a.b/","lgpl":false}]})",
         std::nullopt},
        {"third party with app entries only", {LicensesTarget::thirdParty},
         R"({"components":[{"id":"eula","name":"E","version":"1","spdx":"X","group":"app","textFile":"a"}]})", std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f(c.manifest);
        // The query would hide the agreement entry. Applying a request clears it, so that the
        // requested entry is visible, and the rows without a match expect it cleared as well.
        f.model->setQuery("lib");
        for (LicensesTarget target : c.requests) f.model->apply(target);
        f.load();
        EXPECT_EQ(f.model->selection(), c.selection) << c.what;
        EXPECT_EQ(f.model->query(), "") << c.what;
        EXPECT_FALSE(f.model->pendingTarget()) << c.what;
        if (!c.selection) {
            // With nothing selected there is no text to read, and the state stays at its starting
            // value instead of turning to missing.
            EXPECT_EQ(f.model->textState(), Model::TextState::loading) << c.what;
        }
    }
}

TEST(ThirdPartyLicensesModel, SearchKeepsTheSelectionVisible) {
    Fixture f;
    f.load();
    int selectionChanges = 0;
    // Connected after loading, so the first selection is not counted. The three changes are eula
    // to vlc, vlc to none, and none to eula.
    QObject::connect(f.model.get(), &Model::selectionChanged, [&] { ++selectionChanges; });
    const struct {
        const char* query;
        std::optional<QString> selection;
    } steps[] = {
        {"lib", QString("vlc")},    // hides the agreement: first visible entry
        {"libvlc", QString("vlc")},  // still visible: kept
        {"libvlc", QString("vlc")},  // same text: nothing happens
        {"", QString("vlc")},       // cleared: kept
        {"zzz", std::nullopt},      // nothing matches
        {"", QString("eula")},      // cleared again: the first entry
    };
    for (const auto& step : steps) {
        // The name is libVLC, so the "libvlc" step also shows that the search ignores case.
        f.model->setQuery(step.query);
        EXPECT_EQ(f.model->selection(), step.selection) << step.query;
    }
    EXPECT_EQ(selectionChanges, 3);
}

TEST(ThirdPartyLicensesModel, CopyOnlyALoadedText) {
    Fixture f;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known marker on the clipboard makes an unwanted copy visible. It is set again after the
    // successful copy, so that the missing text is tested against a fresh one.
    clipboard->setText("before");
    f.model->copyText();  // nothing selected yet: loading
    EXPECT_EQ(clipboard->text(), "before");
    f.load();
    f.model->copyText();  // the agreement's text is still being read
    EXPECT_EQ(clipboard->text(), "before");
    f.finish("agreement.txt", QString("the terms"));
    f.model->copyText();
    EXPECT_EQ(clipboard->text(), "the terms");
    clipboard->setText("before");
    f.model->setSelection(QString("ass"));
    f.finish("ass.txt", std::nullopt);
    f.model->copyText();  // missing
    EXPECT_EQ(clipboard->text(), "before");
}

TEST(LicensesRouter, TakeLeavesNothing) {
    app();
    LicensesRouter& router = LicensesRouter::shared();
    EXPECT_EQ(&router, &LicensesRouter::shared());
    int changes = 0;
    const auto connection = QObject::connect(&router, &LicensesRouter::requestChanged, [&] { ++changes; });
    router.setRequest(LicensesTarget::thirdParty);
    router.setRequest(LicensesTarget::agreement);
    EXPECT_EQ(router.take(), LicensesTarget::agreement);
    EXPECT_FALSE(router.request());
    EXPECT_FALSE(router.take());
    // Four calls give three signals: one for each request that was set and one for the take that
    // cleared it. Taking from an empty router reports nothing.
    EXPECT_EQ(changes, 3);
    // The router is shared by the whole process and outlives this test, while the lambda refers to
    // a local counter. Left connected, a later request would write to a variable that is gone.
    QObject::disconnect(connection);
}

} // namespace
