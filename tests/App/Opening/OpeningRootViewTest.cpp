// The main window's opening screens offscreen, over the real model and the
// recording fakes: pages per phase, title, gear, sheets, the alert, drops,
// the chooser's keys and the close sequence. Screenshots in light and dark.

#include "OpeningFixture.h"

#include "App/Opening/OpeningRootView.h"
#include "App/Opening/OpeningScreens.h"
#include "App/Opening/OpeningSheets.h"
#include "App/Settings/Appearance.h"
#include "App/Settings/SettingsModel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

using namespace opening_test;
using Phase = Opening::Phase;

namespace {

// QApplication takes argc by reference and needs argv for its whole life, so both are static. The
// object is never deleted, which avoids tearing it down among other statics at exit. Fusion keeps
// the look independent of the desktop's own style.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "opening_root_view_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        auto* created = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        return created;
    }();
    return *application;
}

// The comma expression runs app() for its effect and yields 0. This happens during static
// initialisation, so the application exists before a fixture creates its first widget.
const int appCreated = (app(), 0);

// Stands in for the file dialog. choose() keeps the callback and returns at once, so the test
// decides when the answer comes and what it is: a URL for a chosen file, or nullopt for a
// cancelled dialog. A second call replaces the callback that was waiting.
class ScriptedImporter final : public Opening::FileImporting {
public:
    void choose(QWidget*, std::function<void(std::optional<QUrl>)> done) override
    {
        ++asked;
        pending = std::move(done);
    }
    int asked = 0;
    std::function<void(std::optional<QUrl>)> pending;
};

class ScriptedClipboard final : public ClipboardReading {
public:
    QString string() const override { return text; }
    QString text;
};

} // namespace

class OpeningRootViewTest : public OpeningFixture {
protected:
    OpeningRootViewTest() { (void)appCreated; }

    // Builds the window on the first call and returns the same view afterwards. A test can
    // therefore prepare the state beforehand, for instance with acknowledge(), or call make()
    // itself, in which case that model is kept. page() and screenshot() use root directly, so
    // view() has to come first.
    OpeningRootView& view()
    {
        if (!root) {
            if (!model)
                make();
            window = std::make_unique<QWidget>();
            root = new OpeningRootView(model, &settings, nullptr, window.get(), importer);
            auto* layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            // The layout makes the window the parent of root, so the window deletes it. The root
            // member is a plain pointer that owns nothing.
            layout->addWidget(root);
            window->resize(720, 480);
            window->show();
            settle();
        }
        return *root;
    }

    // Saves the window in both palettes. A sheet or an alert is a window of its own and would be
    // absent from the grab, so each visible one gets a separate file. The name start gives
    // opening-start-light.png and opening-start-dark.png, and an open sheet adds the same names
    // with -sheet- before the palette.
    void screenshot(const QString& name)
    {
        QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
        for (const auto& [suffix, palette] : {std::pair{QStringLiteral("light"), ApplicationAppearance::lightPalette()},
                                              std::pair{QStringLiteral("dark"), ApplicationAppearance::darkPalette()}}) {
            QApplication::setPalette(palette);
            // The palette change has to reach the widgets before the grab, or the picture could
            // show the previous colours.
            settle();
            const QString path = QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-") + name + QLatin1Char('-') + suffix
                + QStringLiteral(".png");
            EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
            QDialog* sheet = root->sheetDialog();
            if (sheet && sheet->isVisible()) {
                EXPECT_TRUE(sheet->grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-") + name
                                               + QStringLiteral("-sheet-") + suffix + QStringLiteral(".png")));
            }
            if (root->alert() && root->alert()->isVisible()) {
                EXPECT_TRUE(root->alert()->grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-") + name
                                                       + QStringLiteral("-alert-") + suffix + QStringLiteral(".png")));
            }
        }
        // The palette belongs to the application and not to this window, so it is put back to
        // light for what follows.
        QApplication::setPalette(ApplicationAppearance::lightPalette());
    }

    // Gives null when the current page is of another type, so asserting on the result also checks
    // which screen is up.
    template <class T>
    T* page()
    {
        return qobject_cast<T*>(root->currentPage());
    }

    // The window goes first, while the model and the fakes of the base fixture still exist.
    // Settling afterwards handles events that its destruction left in the queue.
    ~OpeningRootViewTest() override
    {
        window.reset();
        settle();
    }

    // The importer and the settings are declared before the window because the view refers to
    // both, and members are destroyed from last to first.
    ScriptedImporter importer;
    SettingsModel settings{*defaults};
    std::unique_ptr<QWidget> window;
    OpeningRootView* root = nullptr;
};

TEST_F(OpeningRootViewTest, PagesTitlesAndGearPerPhase)
{
    // With the upload disclosure already acknowledged, the magnet link below goes straight to
    // fetching and no sheet comes in between.
    acknowledge();
    OpeningRootView& v = view();
    ASSERT_TRUE(page<Opening::StartScreen>());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestrin"));
    EXPECT_TRUE(v.settingsButton()->isVisible());
    EXPECT_GE(v.width(), v.minimumWidth());
    screenshot(QStringLiteral("start"));

    QStringList requested;
    // The gear does not open a window itself. It asks for one by id through the settings model,
    // and that signal is what gets recorded.
    QObject::connect(&settings, &SettingsModel::windowRequested, [&](const QString& id) { requested << id; });
    v.settingsButton()->click();
    EXPECT_EQ(requested, QStringList{QStringLiteral("settings")});

    model->open(QUrl(QStringLiteral("magnet:?xt=urn:btih:%1&dn=Some%20Show").arg(hexOf('b'))));
    settle();
    // The resolver must have been called before it can report peers. Then the phase carries the
    // count first, and the extra settle lets the label follow it.
    ASSERT_TRUE(pumpUntil([&] { return resolver->calls == 1; }));
    resolver->peers(4);
    ASSERT_TRUE(pumpUntil([&] { return model->phase().peers() == 4; }));
    settle();
    const QList<QLabel*> labels = v.currentPage()->findChildren<QLabel*>();
    const bool showsPeers = std::any_of(labels.begin(), labels.end(),
                                        [](QLabel* l) { return l->text() == QStringLiteral("Connected peers: 4"); });
    EXPECT_TRUE(showsPeers);
    EXPECT_TRUE(v.settingsButton()->isVisible());
    screenshot(QStringLiteral("fetching"));

    // The timeout is reached by moving the fake clock on by 60 seconds, so the test does not wait
    // for real time.
    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == Phase::Kind::metadataTimeout; }));
    settle();
    screenshot(QStringLiteral("timeout"));

    // The next file is opened straight from the timeout screen, without cancelling first, and the
    // new phase simply replaces the old one.
    files[QStringLiteral("novideo.torrent")] = "novideo";
    model->open(fileUrl(QStringLiteral("novideo.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == Phase::Kind::noVideo; }));
    settle();
    screenshot(QStringLiteral("novideo"));

    files[QStringLiteral("nested.torrent")] = "nested";
    model->open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::choosingFile(); }));
    settle();
    ASSERT_TRUE(page<Opening::FileChooserView>());
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Show — ")));
    screenshot(QStringLiteral("chooser"));
}

TEST_F(OpeningRootViewTest, MagnetSheetHandsTheTextToTheModel)
{
    acknowledge();
    ScriptedClipboard clipboard;
    // The spaces and the line break around the link are there on purpose: pasting must trim them.
    clipboard.text = QStringLiteral("  magnet:?xt=urn:btih:%1&dn=Pasted \n").arg(hexOf('b'));
    // The model is made without the root view, so the sheet is tested alone.
    make();
    MagnetSheet sheet(model, clipboard, nullptr);
    EXPECT_FALSE(sheet.openButton()->isEnabled());
    EXPECT_EQ(sheet.field()->maxLength(), MagnetSheet::maxLength);
    // A QLineEdit holds 32767 characters unless told otherwise and would cut this link of more
    // than 65000. The check fails if the sheet stops raising the limit.
    const QString longLink = QStringLiteral("magnet:?xt=urn:btih:%1&dn=").arg(hexOf('b')) + QString(65000, QLatin1Char('x'));
    sheet.field()->setText(longLink);
    EXPECT_EQ(sheet.field()->text(), longLink) << "a long link arrives whole";
    const QList<QPushButton*> buttons = sheet.findChildren<QPushButton*>();
    for (QPushButton* b : buttons)
        if (b->text() == QStringLiteral("Paste from Clipboard"))
            b->click();
    EXPECT_EQ(sheet.field()->text(), clipboard.text.trimmed());
    EXPECT_TRUE(sheet.openButton()->isEnabled());
    sheet.openButton()->click();
    // Checked without pumping events, so the phase has to change within the click itself. The name
    // comes from the dn part of the link, and no peers are known yet.
    EXPECT_EQ(model->phase(), Phase::fetchingMetadata(QStringLiteral("Pasted"), 0));
}

TEST_F(OpeningRootViewTest, SheetsFollowTheModelAndOnlyAUserCloseClearsThem)
{
    // Nothing is acknowledged here, so opening a magnet link has to pass through the disclosure
    // first.
    OpeningRootView& v = view();
    model->presentMagnetSheet();
    settle();
    ASSERT_TRUE(qobject_cast<MagnetSheet*>(v.sheetDialog()));
    screenshot(QStringLiteral("magnet-sheet"));
    auto* magnet = qobject_cast<MagnetSheet*>(v.sheetDialog());
    magnet->field()->setText(QStringLiteral("magnet:?xt=urn:btih:%1").arg(hexOf('b')));
    QTest::keyClick(magnet->field(), Qt::Key_Return);
    settle();
    // The magnet sheet closed for the disclosure does not clear it.
    ASSERT_TRUE(pumpUntil([&] { return model->sheet() == Opening::Sheet::disclosure; }));
    settle();
    ASSERT_TRUE(qobject_cast<UploadDisclosureSheet*>(v.sheetDialog()));
    EXPECT_EQ(model->sheet(), Opening::Sheet::disclosure);
    screenshot(QStringLiteral("disclosure"));
    // Escape is tried on both sheets with opposite results: the disclosure stays and needs an
    // answer, while the magnet sheet further down closes and is cleared from the model.
    QTest::keyClick(v.sheetDialog(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(model->sheet(), Opening::Sheet::disclosure) << "Escape does not dismiss the disclosure";
    // Return accepts the disclosure, and the link that was held back is now resolved without being
    // entered again.
    QTest::keyClick(v.sheetDialog(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return resolver->calls == 1; }));
    EXPECT_FALSE(model->sheet());
    EXPECT_FALSE(v.sheetDialog());

    // Ends the fetch that was just started, so that the magnet sheet is presented from a fresh
    // state.
    model->cancel();
    settle();
    model->presentMagnetSheet();
    settle();
    ASSERT_TRUE(v.sheetDialog());
    QTest::keyClick(v.sheetDialog(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model->sheet()) << "a user's close clears the magnet sheet";
}

TEST_F(OpeningRootViewTest, FailureAlertShowsEachFailureOnce)
{
    OpeningRootView& v = view();
    // A web address is not something the model can open, so it reports a failure, and the view
    // turns that into the alert.
    model->open(QUrl(QStringLiteral("https://example.org/")));
    settle();
    ASSERT_TRUE(v.alert());
    EXPECT_EQ(v.alert()->text(), QStringLiteral("Can’t open the magnet link"));
    screenshot(QStringLiteral("alert"));
    QMessageBox* first = v.alert();
    // The second failure has the same kind as the first. Comparing kinds alone would miss it, so
    // the view must react to each occurrence and put up a new alert.
    model->open(QUrl(QStringLiteral("https://example.org/")));
    settle();
    ASSERT_TRUE(v.alert());
    EXPECT_NE(v.alert(), first) << "the same kind again shows again";
    // Closing the alert must also clear the failure in the model, not just hide the box.
    QTest::keyClick(v.alert(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(model->failure());
}

TEST_F(OpeningRootViewTest, ImporterOpensTheChosenFile)
{
    acknowledge();
    OpeningRootView& v = view();
    (void)v;
    files[QStringLiteral("novideo.torrent")] = "novideo";
    model->presentFileImporter();
    settle();
    // An assertion, because calling an empty callback on the next line would throw.
    ASSERT_EQ(importer.asked, 1);
    // Answers as the dialog would. The presented flag must drop inside this call, before any
    // events are pumped; otherwise the importer would still count as open.
    importer.pending(fileUrl(QStringLiteral("novideo.torrent")));
    EXPECT_FALSE(model->isFileImporterPresented());
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == Phase::Kind::noVideo; }));
    model->presentFileImporter();
    settle();
    // A cancelled dialog has to reset the flag too, although it brings no file.
    importer.pending(std::nullopt);
    EXPECT_FALSE(model->isFileImporterPresented());
}

TEST_F(OpeningRootViewTest, DropsAcceptUrlsAndAbsoluteUrlText)
{
    struct Case {
        const char* what;
        std::function<void(QMimeData&)> fill;
        QString expected;
    };
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:%1").arg(hexOf('b'));
    // Of several files the first one counts. The kind of file or link is not judged at this point,
    // so a picture and a web link pass through unchanged. Text is trimmed and must be an absolute
    // URL. Torrent bytes without a URL give nothing, and the empty expected string stands for no
    // URL.
    const std::vector<Case> cases = {
        {"three files",
         [](QMimeData& m) {
             m.setUrls({QUrl::fromLocalFile(QStringLiteral("/t/a.torrent")), QUrl::fromLocalFile(QStringLiteral("/t/b")),
                        QUrl::fromLocalFile(QStringLiteral("/t/c"))});
         },
         QStringLiteral("file:///t/a.torrent")},
        {"a picture", [](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(QStringLiteral("/p/x.png"))}); },
         QStringLiteral("file:///p/x.png")},
        {"http link", [](QMimeData& m) { m.setUrls({QUrl(QStringLiteral("https://example.org/a"))}); },
         QStringLiteral("https://example.org/a")},
        {"magnet text", [&](QMimeData& m) { m.setText(QStringLiteral("  ") + magnet + QStringLiteral("\n")); }, magnet},
        {"bittorrent bytes only", [](QMimeData& m) { m.setData(QStringLiteral("application/x-bittorrent"), "d4:infoe"); },
         QString()},
        {"relative text", [](QMimeData& m) { m.setText(QStringLiteral("just words")); }, QString()},
    };
    for (const Case& c : cases) {
        QMimeData mime;
        c.fill(mime);
        EXPECT_EQ(Opening::StartScreen::droppedURL(&mime).toString(), c.expected) << c.what;
    }
}

TEST_F(OpeningRootViewTest, ChooserKeysPlayVideosAndToggleFolders)
{
    acknowledge();
    view();
    files[QStringLiteral("nested.torrent")] = "nested";
    model->open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::choosingFile(); }));
    // Waits for the remaining work after the phase change, since the rows and the current index
    // are needed next.
    ASSERT_TRUE(settleWork());
    auto* chooser = page<Opening::FileChooserView>();
    ASSERT_TRUE(chooser);
    QTreeView* tree = chooser->tree();
    ASSERT_TRUE(tree->currentIndex().isValid());
    // The chooser starts on a video, so Return can play something without any movement in the list
    // first.
    EXPECT_EQ(tree->currentIndex().data().toString(), QStringLiteral("e1.mkv"));

    // Double click on a folder toggles it in the model.
    const QModelIndex season2 = tree->model()->index(1, 0);
    ASSERT_EQ(season2.data().toString(), QStringLiteral("Season 2"));
    const bool was = model->isExpanded(FileTreeID::folder(QStringLiteral("Season 2")));
    // The signal is emitted directly, so no mouse position is involved. The result is compared
    // with the earlier state, which keeps the test independent of whether folders start open or
    // closed.
    emit tree->doubleClicked(season2);
    settle();
    EXPECT_NE(model->isExpanded(FileTreeID::folder(QStringLiteral("Season 2"))), was);

    // Searching narrows the rows.
    chooser->search()->setText(QStringLiteral("notes"));
    settle();
    screenshot(QStringLiteral("chooser-search"));
    chooser->search()->setText(QStringLiteral("zzz"));
    settle();
    screenshot(QStringLiteral("chooser-empty"));
    // The page is looked up again instead of reusing the pointer, so the test does not depend on
    // the chooser surviving a search without results.
    chooser = page<Opening::FileChooserView>();
    chooser->search()->clear();
    settle();

    tree = page<Opening::FileChooserView>()->tree();
    tree->setFocus();
    // After the search is cleared, the current row has to be a video again. Return then starts
    // e1.mkv, which shows that the empty result did not lose the position for good.
    QTest::keyClick(tree, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !starter->requests.empty(); }));
    EXPECT_EQ(starter->requests[0].entry.name, QStringLiteral("e1.mkv"));
}

TEST_F(OpeningRootViewTest, WindowCloseCancelsThenAsksOnce)
{
    acknowledge();
    OpeningRootView& v = view();
    int asked = 0;
    v.afterWindowClose = [&] { ++asked; };
    files[QStringLiteral("single.torrent")] = "single";
    // A torrent with a single video starts playing without the chooser, which gives the close
    // something to stop.
    model->open(fileUrl(QStringLiteral("single.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->playback() != nullptr; }));
    // Two closes in the same turn must lead to one question. The phase returns to start
    // immediately, while the callback waits for the event loop, so the count is still 0 here.
    v.windowClosed();
    v.windowClosed();
    EXPECT_EQ(asked, 0) << "asked on the next turn";
    EXPECT_EQ(model->phase(), Phase::start());
    ASSERT_TRUE(pumpUntil([&] { return asked == 1 && starter->sessions[0]->stopped; }));
    // One more round of events gives a second, unwanted call the chance to arrive before the count
    // is checked again.
    settle();
    EXPECT_EQ(asked, 1);
}
