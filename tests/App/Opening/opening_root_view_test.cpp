// The main window's opening screens offscreen, over the real model and the
// recording fakes: pages per phase, title, gear, sheets, the alert, drops,
// the chooser's keys and the close sequence. Screenshots in light and dark.

#include "opening_fixture.h"

#include "App/Opening/FileChooserItems.h"
#include "App/Opening/OpeningRootView.h"
#include "App/Opening/OpeningScreens.h"
#include "App/Opening/OpeningSheets.h"
#include "App/Opening/OpeningSymbols.h"
#include "App/Opening/RecentlyPlayedView.h"
#include "App/Settings/Appearance.h"
#include "App/Settings/SettingsModel.h"
#include "App/Shell/MainWindow.h"
#include "App/TabularDigits.h"
#include "support/accessibility_tree.h"
#include "support/layout_checks.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStyleOptionViewItem>
#include <QPainter>
#include <QPaintEngine>
#include <QMenuBar>
#include <QMenu>
#include <QStyleHints>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTranslator>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

using namespace opening_test;
using Phase = Opening::Phase;

namespace {

// Runs the opening screens as real widgets over an OpeningModel and the fixture's fakes. view()
// builds the model if needed and puts the root view into a window; a test then changes the model
// or sends key and mouse events, settles the event loop and reads the current page. Pages may be
// replaced as the model changes, so tests ask for them again after such steps. Colour and spacing
// tests read pixels or record painting. app() creates the one QApplication on first use, which has
// to exist before any widget.
QApplication& app()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so neither may
    // be a local that ends with this call.
    static int argc = 1;
    static char name[] = "opening_root_view_test";
    static char* argv[] = {name, nullptr};
    // The lambda runs on the first call alone, and its result is kept. The application is not
    // deleted here, so it outlives the fixtures that use it.
    static QApplication* application = [] {
        auto* created = new QApplication(argc, argv);
        // Fusion comes with Qt itself, so sizes and colours do not follow the style of the desktop
        // the tests run on.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        return created;
    }();
    return *application;
}

// Calls app() during static initialisation, before a fixture builds its first widget. The
// fixture's constructor names the constant, which ties the two together.
const int appCreated = (app(), 0);

// Takes the place of the file dialog. It keeps the callback instead of answering, so a test
// decides when the choice ends and with what.
class ScriptedImporter final : public Opening::FileImporting {
public:
    void choose(QWidget*, std::function<void(std::optional<QUrl>)> done) override
    {
        ++asked;
        // A new request replaces a callback that has not been answered, so pending belongs to the
        // latest one.
        pending = std::move(done);
    }
    int asked = 0;
    // Called with a URL it means a chosen file, with nullopt a dialog closed without a choice.
    std::function<void(std::optional<QUrl>)> pending;
};

// Gives the magnet sheet a text without touching the system clipboard. The text starts as a null
// string, which the sheet treats differently from a blank one.
class ScriptedClipboard final : public ClipboardReading {
public:
    QString string() const override { return text; }
    QString text;
};

// A paint device that records where each piece of text is drawn.
class TextRecorder final : public QPaintDevice {
public:
    struct Drawn {
        // The left edge of the piece, with the painter's horizontal translation already added.
        qreal x;
        QString text;
        // Kept so that a test can measure the piece with the font it was drawn in.
        QFont font;
    };

    QPaintEngine* paintEngine() const override { return &m_engine; }
    std::vector<Drawn>& drawn() { return m_engine.drawn; }

protected:
    // QPainter and the font code ask a device for its size and resolution. The answers are fixed,
    // so the recorded positions do not depend on a screen.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 1000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // This metric wants the pixel ratio in fixed point. A ratio of 1 is therefore the
            // scale factor itself, not the number 1.
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 1;
        }
    }

private:
    // Keeps text and drops other drawing. Claiming AllFeatures stops QPainter from emulating
    // operations it believes the engine lacks, so text arrives as text items.
    class Engine final : public QPaintEngine {
    public:
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        // A false result here would make QPainter::begin() fail, and nothing would be recorded.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            // A delegate may move the painter or pass absolute points. Adding the translation
            // gives the same x for both.
            drawn.push_back({p.x() + painter()->transform().dx(), item.text(), item.font()});
        }
        Type type() const override { return QPaintEngine::User; }
        std::vector<Drawn> drawn;
    };
    // paintEngine() is const but has to return a pointer that can be changed, hence mutable.
    mutable Engine m_engine;
};

} // namespace

// Holds the window, the settings and the importer for one test. The window is built late, by
// view(), so a test can prepare the model, the history or the preferences first.
class OpeningRootViewTest : public OpeningFixture {
protected:
    OpeningRootViewTest()
    {
        (void)appCreated;
        // English as the program shows it, with its plural forms (once: a
        // test that changes the language sets English back).
        static const bool english = (kestrin::test::setLanguage(QStringLiteral("en_US")), true);
        (void)english;
    }

    // Builds the window on the first call and returns the same view afterwards. A test that clears
    // window and root gets a new view from the next call.
    OpeningRootView& view()
    {
        if (!root) {
            // A test that has already called make() keeps its model. The others get one here.
            if (!model)
                make();
            window = std::make_unique<QWidget>();
            // The window is the parent and deletes the view together with itself.
            root = new OpeningRootView(model, &settings, nullptr, window.get(), importer);
            auto* layout = new QVBoxLayout(window.get());
            // Without margins the view fills the window, so the size of one is the size of the
            // other.
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(root);
            window->resize(720, 480);
            // The window must be shown, because isVisible() on a child is false while its window
            // is hidden.
            window->show();
            settle();
        }
        return *root;
    }

    // Saves the current state in the light and the dark palette. The pictures are not compared
    // with anything; a failure means that a file could not be written.
    void screenshot(const QString& name)
    {
        QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
        for (const auto& [suffix, palette] : {std::pair{QStringLiteral("light"), ApplicationAppearance::lightPalette()},
                                              std::pair{QStringLiteral("dark"), ApplicationAppearance::darkPalette()}}) {
            QApplication::setPalette(palette);
            settle();
            const QString path = QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-") + name + QLatin1Char('-') + suffix
                + QStringLiteral(".png");
            EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
            // The sheet and the alert are windows of their own and do not appear in a grab of the
            // main window, so they get their own files.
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
        // The palette belongs to the application and would otherwise go on into the next test.
        QApplication::setPalette(ApplicationAppearance::lightPalette());
    }

    template <class T>
    T* page()
    {
        // Null when another kind of page is up, so asserting the result also checks which page is
        // showing. root must be set, so view() comes first.
        return qobject_cast<T*>(root->currentPage());
    }

    // Takes the window down while the model and the fakes of the base class still exist. settle()
    // then lets queued deletions run before those go as well.
    ~OpeningRootViewTest() override
    {
        window.reset();
        settle();
    }

    ScriptedImporter importer;
    // Works on the same defaults as the model. They belong to the base class, which is constructed
    // before this member.
    SettingsModel settings{*defaults};
    std::unique_ptr<QWidget> window;
    // Owned by window. Null is the sign for view() that nothing is built yet, so whoever resets
    // window and wants a new view must clear this too.
    OpeningRootView* root = nullptr;
};

// Takes one view through the phases before playback and checks what each of them shows. Every
// state is also saved as a picture.
TEST_F(OpeningRootViewTest, PagesTitlesAndGearPerPhase)
{
    acknowledge();
    OpeningRootView& v = view();
    ASSERT_TRUE(page<Opening::StartScreen>());
    // The plain program name while no torrent is open. With contents the title begins with the
    // torrent's name, as the chooser shows further down.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestrin"));
    EXPECT_TRUE(v.settingsButton()->isVisible());
    EXPECT_GE(v.width(), v.minimumWidth());
    screenshot(QStringLiteral("start"));

    // The gear opens no window itself. It asks through the settings model, whose signal carries
    // the id of the wanted window.
    QStringList requested;
    QObject::connect(&settings, &SettingsModel::windowRequested, [&](const QString& id) { requested << id; });
    v.settingsButton()->click();
    EXPECT_EQ(requested, QStringList{QStringLiteral("settings")});

    model->open(QUrl(QStringLiteral("magnet:?xt=urn:btih:%1&dn=Some%20Show").arg(hexOf('b'))));
    settle();
    ASSERT_TRUE(pumpUntil([&] { return resolver->calls == 1; }));
    resolver->peers(4);
    ASSERT_TRUE(pumpUntil([&] { return model->phase().peers() == 4; }));
    settle();
    // Looks through the labels by their text, so the check does not depend on where the page puts
    // the line.
    const QList<QLabel*> labels = v.currentPage()->findChildren<QLabel*>();
    const bool showsPeers = std::any_of(labels.begin(), labels.end(),
                                        [](QLabel* l) { return l->text() == QStringLiteral("Connected peers: 4"); });
    EXPECT_TRUE(showsPeers);
    EXPECT_TRUE(v.settingsButton()->isVisible());
    screenshot(QStringLiteral("fetching"));

    // Lets the metadata fetch run out: its limit is 60 seconds on the fake clock.
    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == Phase::Kind::metadataTimeout; }));
    settle();
    screenshot(QStringLiteral("timeout"));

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

// Uses the sheet alone, without a root view around it. The text goes from the clipboard into the
// field, from there to openMagnet(), and shows up as the model's phase.
TEST_F(OpeningRootViewTest, MagnetSheetHandsTheTextToTheModel)
{
    acknowledge();
    ScriptedClipboard clipboard;
    clipboard.text = QStringLiteral("  magnet:?xt=urn:btih:%1&dn=Pasted \n").arg(hexOf('b'));
    make();
    MagnetSheet sheet(model, clipboard, nullptr);
    EXPECT_FALSE(sheet.openButton()->isEnabled());
    EXPECT_EQ(sheet.field()->maxLength(), MagnetSheet::maxLength);
    // A QLineEdit cuts its text at maxLength, which is 32767 unless it is changed. With 65000
    // characters in the name, the link would lose its end if the sheet kept that default.
    const QString longLink = QStringLiteral("magnet:?xt=urn:btih:%1&dn=").arg(hexOf('b')) + QString(65000, QLatin1Char('x'));
    sheet.field()->setText(longLink);
    EXPECT_EQ(sheet.field()->text(), longLink) << "a long link arrives whole";
    // The button is found by its English caption, so the test relies on the language that the
    // fixture sets.
    const QList<QPushButton*> buttons = sheet.findChildren<QPushButton*>();
    for (QPushButton* b : buttons)
        if (b->text() == QStringLiteral("Paste from Clipboard"))
            b->click();
    // Pasting replaces the long link and drops the blanks and the line feed around the clipboard's
    // text.
    EXPECT_EQ(sheet.field()->text(), clipboard.text.trimmed());
    EXPECT_TRUE(sheet.openButton()->isEnabled());
    sheet.openButton()->click();
    EXPECT_EQ(model->phase(), Phase::fetchingMetadata(QStringLiteral("Pasted"), 0));
}

// The sheet shows "Link" over the field, and only the field speaks it.
TEST_F(OpeningRootViewTest, MagnetSheetCaptionIsNotSpoken)
{
    OpeningRootView& v = view();
    model->presentMagnetSheet();
    settle();
    auto* magnet = qobject_cast<MagnetSheet*>(v.sheetDialog());
    ASSERT_TRUE(magnet);
    // Collects the accessible nodes that say the word. If the caption were exposed as well, a
    // screen reader would announce it twice.
    const auto speaking = kestrin::test::nodesSpeaking(magnet, QStringLiteral("Link"));
    ASSERT_EQ(speaking.size(), 1u);
    EXPECT_EQ(speaking.front().object, magnet->field());
    EXPECT_EQ(speaking.front().role, QAccessible::EditableText);
}

// Goes through the ways a sheet can end: replaced by another one, confirmed with Return, and
// closed by the user. The model's sheet and the dialog on screen are checked side by side, since
// they change one after the other.
TEST_F(OpeningRootViewTest, SheetsFollowTheModelAndOnlyAUserCloseClearsThem)
{
    OpeningRootView& v = view();
    model->presentMagnetSheet();
    settle();
    ASSERT_TRUE(qobject_cast<MagnetSheet*>(v.sheetDialog()));
    screenshot(QStringLiteral("magnet-sheet"));
    auto* magnet = qobject_cast<MagnetSheet*>(v.sheetDialog());
    magnet->field()->setText(QStringLiteral("magnet:?xt=urn:btih:%1").arg(hexOf('b')));
    // Return in the field does the same as the Open button. The disclosure has not been
    // acknowledged in this test, so it comes up next.
    QTest::keyClick(magnet->field(), Qt::Key_Return);
    settle();
    // The magnet sheet closed for the disclosure does not clear it.
    ASSERT_TRUE(pumpUntil([&] { return model->sheet() == Opening::Sheet::disclosure; }));
    // The model has already changed its sheet; the view needs a turn to swap the dialogs.
    settle();
    ASSERT_TRUE(qobject_cast<UploadDisclosureSheet*>(v.sheetDialog()));
    EXPECT_TRUE(v.sheetDialog()->findChild<Opening::SymbolTile*>()) << "the sheet's arrows tile";
    EXPECT_EQ(model->sheet(), Opening::Sheet::disclosure);
    screenshot(QStringLiteral("disclosure"));
    QTest::keyClick(v.sheetDialog(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(model->sheet(), Opening::Sheet::disclosure) << "Escape does not dismiss the disclosure";
    QTest::keyClick(v.sheetDialog(), Qt::Key_Return);
    // The resolver is asked only after the acknowledgement, so this call shows that Return reached
    // the model.
    ASSERT_TRUE(pumpUntil([&] { return resolver->calls == 1; }));
    EXPECT_FALSE(model->sheet());
    EXPECT_FALSE(v.sheetDialog());

    // Ends the running fetch, so the magnet sheet comes up over an idle model and its closing has
    // nothing to do with the link.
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
    model->open(QUrl(QStringLiteral("https://example.org/")));
    settle();
    ASSERT_TRUE(v.alert());
    EXPECT_EQ(v.alert()->text(), QStringLiteral("Can’t open the magnet link"));
    screenshot(QStringLiteral("alert"));
    // Kept for its address alone. The dialog behind it may be gone once the next failure arrives,
    // so it is not used again.
    QMessageBox* first = v.alert();
    model->open(QUrl(QStringLiteral("https://example.org/")));
    settle();
    ASSERT_TRUE(v.alert());
    EXPECT_NE(v.alert(), first) << "the same kind again shows again";
    // Return presses the alert's default button. Closing the alert has to clear the failure in the
    // model, or the two would disagree about what is open.
    QTest::keyClick(v.alert(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(model->failure());
}

// The request goes from the model through the view to the importer, and the answer comes back
// through the stored callback, with a file the first time and without one the second.
TEST_F(OpeningRootViewTest, ImporterOpensTheChosenFile)
{
    acknowledge();
    OpeningRootView& v = view();
    (void)v;
    files[QStringLiteral("novideo.torrent")] = "novideo";
    model->presentFileImporter();
    settle();
    ASSERT_EQ(importer.asked, 1);
    importer.pending(fileUrl(QStringLiteral("novideo.torrent")));
    // The flag goes down inside the callback, before the file has been read, so it follows the
    // dialog and not the work behind it.
    EXPECT_FALSE(model->isFileImporterPresented());
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == Phase::Kind::noVideo; }));
    model->presentFileImporter();
    settle();
    // No choice still has to clear the flag. If it stayed up, the model would go on claiming that
    // a dialog is open.
    importer.pending(std::nullopt);
    EXPECT_FALSE(model->isFileImporterPresented());
}

// droppedURL() is static, so the cases need neither a model nor a window. An empty expected string
// stands for a refused drop, because an empty QUrl turns into an empty string.
TEST_F(OpeningRootViewTest, DropsAcceptUrlsAndAbsoluteUrlText)
{
    struct Case {
        const char* what;
        std::function<void(QMimeData&)> fill;
        QString expected;
    };
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:%1").arg(hexOf('b'));
    // The picture and the http link pass as well: the drop takes any URL, and it is open() that
    // refuses what it cannot use. Of several files the first counts. Text must be an absolute URL
    // once it is trimmed, and raw torrent bytes without a URL are not taken.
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

// Walks through the chooser with keys and mouse, in one long run because each step starts from the
// state that the one before it left. The page and its tree are fetched again after steps that may
// have rebuilt them, since an old pointer could be dead.
TEST_F(OpeningRootViewTest, ChooserKeysPlayVideosAndToggleFolders)
{
    acknowledge();
    // Entry ids follow this list, so a.mkv is 0, b.mkv is 2 and c.mkv is 4. The rows have another
    // order: a.mkv, b.mkv, the folder Extras, then a.srt and notes.txt.
    registerTorrent("mixed", makeMetadata("Mix", hexOf('f'),
                                          {{"Mix/a.mkv", 1000},
                                           {"Mix/a.srt", 10},
                                           {"Mix/b.mkv", 1000},
                                           {"Mix/notes.txt", 5},
                                           {"Mix/Extras/c.mkv", 1000},
                                           {"Mix/Extras/c.nfo", 5}}));
    view();
    files[QStringLiteral("mixed.torrent")] = "mixed";
    model->open(fileUrl(QStringLiteral("mixed.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    auto* chooser = page<Opening::FileChooserView>();
    ASSERT_TRUE(chooser);
    QTreeView* tree = chooser->tree();
    // indexBelow() follows the rows as they are displayed. Children of a closed folder are
    // therefore missing from the list.
    const auto rowNames = [&] {
        QStringList names;
        for (QModelIndex i = tree->model()->index(0, 0); i.isValid(); i = tree->indexBelow(i))
            names << i.data().toString();
        return names;
    };
    // The current index can lie in any column, and the name is in column 0.
    const auto current = [&] { return tree->currentIndex().siblingAtColumn(0).data().toString(); };
    // Returns an invalid index for a name without a row on screen, which includes a file inside a
    // closed folder.
    const auto rowOf = [&](const QString& name) {
        for (QModelIndex i = tree->model()->index(0, 0); i.isValid(); i = tree->indexBelow(i))
            if (i.data().toString() == name)
                return i;
        return QModelIndex();
    };
    // Reads the choice from the model and not from the tree. A row that is highlighted without
    // reaching the model gives an empty name.
    const auto selectedName = [&]() -> QString {
        if (!model->selection())
            return QString();
        for (const TorrentEntry& e : model->contents()->entries)
            if (e.id == *model->selection())
                return e.name;
        return QString();
    };
    tree->setFocus();
    // Serves twice: for the order of rows right below, and near the end for the number of rows
    // once searches and expansions are undone.
    const QStringList all = rowNames();
    SCOPED_TRACE(all.join(QStringLiteral(", ")).toStdString());
    // Videos come before the non-videos of their folder.
    ASSERT_EQ(all.indexOf(QStringLiteral("a.mkv")) + 1, all.indexOf(QStringLiteral("b.mkv")));

    // ↓ from the first video lands on the next video; ↓ again steps over the
    // non-videos to the next folder or video, or stays when none follows.
    chooser->setRowSelection(FileTreeID::file(0));
    EXPECT_EQ(current(), QStringLiteral("a.mkv"));
    QTest::keyClick(tree, Qt::Key_Down);
    settle();
    EXPECT_EQ(selectedName(), QStringLiteral("b.mkv"));
    EXPECT_EQ(current(), QStringLiteral("b.mkv"));
    QTest::keyClick(tree, Qt::Key_Down);
    settle();
    // Videos never follow non-videos in this order, so the move from the
    // last video of a folder lands on the next folder.
    EXPECT_EQ(current(), QStringLiteral("Extras"));
    EXPECT_FALSE(model->selection());

    // A folder picked: the model has no file; Return toggles it, plays nothing.
    const QModelIndex extras = rowOf(QStringLiteral("Extras"));
    ASSERT_TRUE(extras.isValid());
    // The id is made from the path that the row carries, so the test does not have to know how
    // folder paths are written.
    chooser->setRowSelection(FileTreeID::folder(extras.data(Qt::UserRole + 2).toString()));
    EXPECT_FALSE(model->selection());
    EXPECT_FALSE(chooser->playButton()->isEnabled());
    // The model's selection holds file ids and cannot express a folder. The picked folder
    // therefore lives in the view.
    const FileTreeID extrasID = *chooser->pickedFolder();
    // The checks below look for a change from this state, so they hold whether the folder starts
    // open or closed.
    const bool wasOpen = model->isExpanded(extrasID);
    QTest::keyClick(tree, Qt::Key_Return);
    settle();
    EXPECT_NE(model->isExpanded(extrasID), wasOpen);
    EXPECT_TRUE(starter->requests.empty());
    screenshot(QStringLiteral("chooser-folder"));

    // → and ← on the picked folder reach the model's remembered set.
    tree = page<Opening::FileChooserView>()->tree();
    tree->setFocus();
    // Which arrow key acts depends on the state: left closes an open folder, right opens a closed
    // one. Return has toggled the folder once, so this brings it back to wasOpen.
    QTest::keyClick(tree, model->isExpanded(extrasID) ? Qt::Key_Left : Qt::Key_Right);
    settle();
    EXPECT_EQ(model->isExpanded(extrasID), wasOpen);

    // A single press on a folder row toggles it once; a double click too.
    chooser = page<Opening::FileChooserView>();
    tree = chooser->tree();
    const QModelIndex folder = rowOf(QStringLiteral("Extras"));
    const QPoint at = tree->visualRect(folder).center();
    const bool before = model->isExpanded(extrasID);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    settle();
    EXPECT_NE(model->isExpanded(extrasID), before);
    tree = page<Opening::FileChooserView>()->tree();
    // Waits until the double-click time is over. Otherwise the next press would be taken for the
    // second half of the click above.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    {
        // A double click as the platform delivers it: press, release, then
        // the second press as a double-click event (and maybe as a press).
        const QPoint on = tree->visualRect(rowOf(QStringLiteral("Extras"))).center();
        QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, on);
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, on);
        QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, on);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, on);
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, on);
        settle();
    }
    EXPECT_EQ(model->isExpanded(extrasID), before) << "a double click toggles once";

    // A click on a non-video lands on the next folder or video below it;
    // with none below, the selection stays as it was.
    chooser = page<Opening::FileChooserView>();
    tree = chooser->tree();
    const QModelIndex subtitle = rowOf(QStringLiteral("a.srt"));
    ASSERT_TRUE(subtitle.isValid());
    EXPECT_FALSE(subtitle.flags().testFlag(Qt::ItemIsSelectable));
    // Two starting points, no selection and b.mkv, show that the click keeps what was there and
    // does not fall back to some fixed row. Nothing that can be selected lies below a.srt.
    for (const std::optional<FileTreeID>& start : {std::optional<FileTreeID>(), std::optional(FileTreeID::file(2))}) {
        chooser->setRowSelection(start);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(rowOf(QStringLiteral("a.srt"))).center());
        settle();
        EXPECT_EQ(chooser->rowSelection(), start);
    }
    // c.mkv has a row only while Extras is open, and the clicks above may have left it closed.
    if (!model->isExpanded(extrasID)) {
        model->setExpanded(extrasID, true);
        settle();
    }
    // Starts from no selection, so the name found below can only come from the click.
    chooser->setRowSelection(std::nullopt);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(rowOf(QStringLiteral("c.mkv"))).center());
    settle();
    EXPECT_EQ(selectedName(), QStringLiteral("c.mkv")) << "a click on a video selects it";

    // Accessible name and spoken value of a file cell.
    const QModelIndex video = rowOf(QStringLiteral("a.mkv"));
    EXPECT_EQ(video.data(Qt::AccessibleTextRole).toString(), QStringLiteral("a.mkv"));
    EXPECT_FALSE(video.data(Qt::AccessibleDescriptionRole).toString().isEmpty());
    EXPECT_FALSE(rowOf(QStringLiteral("Extras")).data(Qt::AccessibleDescriptionRole).toString().isEmpty());

    // The rows' model keeps Qt's item-model contract through searches,
    // expansions and resets; every progress and size text fits its column.
    {
        // Watches the model's signals while the steps below filter and reset it. In Fatal mode the
        // first broken rule ends the program, so the failure points at the step that caused it.
        QAbstractItemModelTester tester(tree->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The queries match file names, an extension in capitals, a folder name, nothing at all
        // and a text with a dot. The empty one at the end brings all rows back.
        for (const char* query : {"a", "MKV", "extras", "zzz", "c.", ""}) {
            chooser->search()->setText(QString::fromLatin1(query));
            settle();
        }
        // Toggled twice, so the folder ends as it began and the rows can be counted against the
        // first list.
        model->setExpanded(extrasID, !model->isExpanded(extrasID));
        settle();
        model->setExpanded(extrasID, !model->isExpanded(extrasID));
        settle();
        const QFontMetrics metrics = tree->fontMetrics();
        int rows = 0;
        // Counts the displayed rows in the loop header while the body checks the size and progress
        // cells of each.
        for (QModelIndex i = tree->model()->index(0, 0); i.isValid(); i = tree->indexBelow(i), ++rows) {
            for (int column : {1, 2}) {
                const QString text = i.siblingAtColumn(column).data().toString();
                EXPECT_FALSE(text.isEmpty()) << i.data().toString().toStdString();
                // Measures the text with the tree's own font, so a column that is too narrow for
                // its longest entry fails here.
                EXPECT_LE(metrics.horizontalAdvance(text), tree->columnWidth(column)) << text.toStdString();
            }
        }
        EXPECT_EQ(rows, all.size());
        const QModelIndex srt = rowOf(QStringLiteral("a.srt"));
        EXPECT_EQ(srt.siblingAtColumn(1).data().toString(), QStringLiteral("10 bytes")) << "the shared byte formatter";
        EXPECT_EQ(srt.siblingAtColumn(1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
        EXPECT_TRUE(srt.siblingAtColumn(2).data(Qt::AccessibleTextRole).toString().isEmpty())
            << "the name cell speaks a file's status";
        EXPECT_EQ(srt.data(Qt::ToolTipRole).toString(), QStringLiteral("Mix/a.srt"));
        EXPECT_FALSE(tree->model()->hasChildren(srt));
        EXPECT_TRUE(tree->model()->hasChildren(rowOf(QStringLiteral("Extras"))));
        EXPECT_EQ(rowOf(QStringLiteral("Extras")).data(Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);
    }

    // Searching narrows the rows.
    chooser->search()->setText(QStringLiteral("notes"));
    settle();
    screenshot(QStringLiteral("chooser-search"));
    chooser->search()->setText(QStringLiteral("zzz"));
    settle();
    screenshot(QStringLiteral("chooser-empty"));
    chooser->search()->clear();
    settle();

    // Return on a selected video plays it; a double click on a video too.
    chooser = page<Opening::FileChooserView>();
    tree = chooser->tree();
    chooser->setRowSelection(FileTreeID::file(2));
    tree->setFocus();
    // The choice is b.mkv and not the first video, so the request's name shows that the selected
    // row was played.
    QTest::keyClick(tree, Qt::Key_Return);
    settle();
    ASSERT_TRUE(pumpUntil([&] { return !starter->requests.empty(); }));
    EXPECT_EQ(starter->requests[0].entry.name, QStringLiteral("b.mkv"));
}

namespace {

// The WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b)
{
    // The relative luminance of WCAG: each channel is turned from its sRGB value into linear
    // light, then the three are weighted, with green counting most.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give (1 + 0.05) / (0 + 0.05) = 21, two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `color` drawn over the opaque `background`.
QColor over(const QColor& color, const QColor& background)
{
    // The usual mix by alpha. Black at 0.65 over white gives 0 * 0.65 + 1 * 0.35 = 0.35 in each
    // channel. The result is opaque, as contrast() needs it.
    const double a = color.alphaF();
    return QColor::fromRgbF(static_cast<float>(color.redF() * a + background.redF() * (1 - a)),
                            static_cast<float>(color.greenF() * a + background.greenF() * (1 - a)),
                            static_cast<float>(color.blueF() * a + background.blueF() * (1 - a)));
}

// The colour of the most opaque pixel of `icon` in `mode`.
QColor inkOf(const QIcon& icon, QIcon::Mode mode = QIcon::Normal)
{
    // Edges of a symbol are smoothed and partly transparent. The most opaque pixel comes closest
    // to the colour the symbol was drawn in.
    const QImage image = icon.pixmap(QSize(16, 16), mode).toImage();
    // Starts transparent, and the comparison is strict. An icon without any ink therefore gives a
    // transparent colour back.
    QColor ink(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > ink.alpha())
                ink = image.pixelColor(x, y);
    return ink;
}

} // namespace

// A torrent with a file at the top, a season folder with a stopped, a
// watched and a subtitle file, and a folder without videos.
class FileChooserTest : public OpeningRootViewTest {
protected:
    // Opens the torrent and returns the chooser once the statuses are in, or null if another page
    // is up. Entry ids follow the list: top.mkv is 0, e1.mkv 1, e2.mkv 2, e2.srt 3 and notes.txt
    // 4.
    Opening::FileChooserView* openLibrary()
    {
        acknowledge();
        registerTorrent("library", makeMetadata("Lib", hexOf('e'),
                                                {{"Lib/top.mkv", 1000},
                                                 {"Lib/Season 1/e1.mkv", 1000},
                                                 {"Lib/Season 1/e2.mkv", 2000},
                                                 {"Lib/Season 1/e2.srt", 10},
                                                 {"Lib/Extras/notes.txt", 5}}));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Set before the view and the open, so the first status load finds the records. e1.mkv
        // stopped at 720'000 ms, which is 12 minutes into an hour; e2.mkv is marked as completed.
        // Path and size must match the entries above.
        history->stored = {
            PlaybackRecord{FileIdentity::make(QStringLiteral("Lib/Season 1/e1.mkv"), 1000), 720'000, 3'600'000, now,
                           true, false, std::nullopt},
            PlaybackRecord{FileIdentity::make(QStringLiteral("Lib/Season 1/e2.mkv"), 2000), 0, 3'600'000, now, true,
                           true, std::nullopt}};
        view();
        files[QStringLiteral("library.torrent")] = "library";
        model->open(fileUrl(QStringLiteral("library.torrent")));
        // EXPECT and not ASSERT, because this method returns a value and ASSERT can be used in
        // void functions only.
        EXPECT_TRUE(pumpUntil([&] { return model->phase() == Phase::choosingFile(); }));
        EXPECT_TRUE(settleWork());
        // Hints, button text and colours in these tests depend on the statuses, so the chooser is
        // not handed out before they are there.
        EXPECT_TRUE(pumpUntil([&] { return !model->fileStatuses().isEmpty(); }));
        settle();
        return page<Opening::FileChooserView>();
    }

    // Finds a row by its name among the rows on screen. It gives an invalid index for a file in a
    // closed folder or one hidden by a search. The page is asked for each time, so a rebuilt
    // chooser does no harm, but the chooser must be the current page.
    QModelIndex rowOf(const QString& name) const
    {
        QTreeView* tree = qobject_cast<Opening::FileChooserView*>(root->currentPage())->tree();
        for (QModelIndex i = tree->model()->index(0, 0); i.isValid(); i = tree->indexBelow(i))
            if (i.data().toString() == name)
                return i;
        return {};
    }

    // The folder must have a row on screen at this moment. Tests that search later therefore fetch
    // the ids first.
    FileTreeID folderNamed(const QString& name) const
    {
        return FileTreeID::folder(rowOf(name).data(Opening::FileChooserItems::folderPathRole).toString());
    }
};

// Sets the selection in the model and reads the footer in the view. A known entry shows its name
// and hint; no selection and an id without an entry both hide the labels and disable the button.
TEST_F(FileChooserTest, FooterNamesTheSelectedFileWithItsHintAndTheButtonResumes)
{
    Opening::FileChooserView* chooser = openLibrary();
    ASSERT_TRUE(chooser);
    struct Case {
        std::optional<std::int64_t> id;
        QString name;
        QString hint;
        QString button;
    };
    // 720'000 ms / 60'000 is 12 minutes, shown as 12:00. The folder's name leads the hint for
    // files inside one and is missing for top.mkv. The button says Resume just for the file with a
    // stored position.
    const std::vector<Case> cases = {
        {0, QStringLiteral("top.mkv"), QStringLiteral("Not watched yet"), QStringLiteral("Play")},
        {1, QStringLiteral("e1.mkv"),
         QStringLiteral("Season 1 · Resumes at 12:00 · Start Over is available in the player"), QStringLiteral("Resume")},
        {2, QStringLiteral("e2.mkv"), QStringLiteral("Season 1 · Watched — starts from the beginning"),
         QStringLiteral("Play")},
        {99, QString(), QString(), QStringLiteral("Play")}, // an id no entry has
        {std::nullopt, QString(), QString(), QStringLiteral("Play")},
    };
    for (const Case& c : cases) {
        // Names the case in a failure, with -1 for no selection.
        SCOPED_TRACE(c.id ? *c.id : -1);
        model->setSelection(c.id);
        settle();
        const bool named = !c.name.isEmpty();
        EXPECT_EQ(chooser->selectedNameLabel()->isVisibleTo(chooser), named);
        EXPECT_EQ(chooser->selectedHintLabel()->isVisibleTo(chooser), named);
        if (named) {
            EXPECT_EQ(chooser->selectedNameLabel()->text(), c.name);
            EXPECT_EQ(chooser->selectedHintLabel()->text(), c.hint);
        }
        EXPECT_EQ(chooser->playButton()->text(), c.button);
        EXPECT_EQ(chooser->playButton()->isEnabled(), named);
    }
    model->setSelection(0);
    screenshot(QStringLiteral("chooser-footer"));
    // The folder is opened for the picture, so the selected row can be seen in it.
    model->setExpanded(folderNamed(QStringLiteral("Season 1")), true);
    model->setSelection(1);
    screenshot(QStringLiteral("chooser-resume"));

    // The button has to start the selected entry. The name in the request tells e1.mkv from the
    // other two videos.
    chooser->playButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !starter->requests.empty(); }));
    EXPECT_EQ(starter->requests[0].entry.name, QStringLiteral("e1.mkv"));
}

// While a search runs, the tree has open and closed folders of its own. The test changes them on
// screen and checks each time that the model's remembered folders stay the same.
TEST_F(FileChooserTest, SearchOpensFoldersOfItsOwnAndSaysWhenNothingMatches)
{
    Opening::FileChooserView* chooser = openLibrary();
    ASSERT_TRUE(chooser);
    QTreeView* tree = chooser->tree();
    // Both ids are taken now, because a search can remove a folder's row and with it the path.
    const FileTreeID season = folderNamed(QStringLiteral("Season 1"));
    const FileTreeID extras = folderNamed(QStringLiteral("Extras"));
    // One folder remembered as open and one as closed, so a leak from the search would show in
    // either direction.
    model->setExpanded(season, true);
    model->setExpanded(extras, false);
    settle();

    // A search through the season's files opens it; closing and opening
    // folders during the search stays on screen and leaves the torrent's
    // remembered folders alone.
    chooser->search()->setText(QStringLiteral("e1"));
    settle();
    ASSERT_TRUE(rowOf(QStringLiteral("Season 1")).isValid());
    EXPECT_TRUE(tree->isExpanded(rowOf(QStringLiteral("Season 1"))));
    // Closes the folder in the tree, as a user would. The view must not answer by putting the
    // search's own layout back.
    tree->collapse(rowOf(QStringLiteral("Season 1")));
    settle();
    EXPECT_FALSE(tree->isExpanded(rowOf(QStringLiteral("Season 1")))) << "not reverted on screen";
    EXPECT_TRUE(model->isExpanded(season)) << "the remembered layout is unchanged";

    // A folder found by its own name starts closed; a press opens it.
    chooser->search()->setText(QStringLiteral("extra"));
    settle();
    ASSERT_TRUE(rowOf(QStringLiteral("Extras")).isValid());
    EXPECT_FALSE(tree->isExpanded(rowOf(QStringLiteral("Extras"))));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(rowOf(QStringLiteral("Extras"))).center());
    settle();
    EXPECT_TRUE(tree->isExpanded(rowOf(QStringLiteral("Extras"))));
    EXPECT_FALSE(model->isExpanded(extras));

    // Without a query the model's folders count again: Season 1 was closed on screen and Extras
    // opened, and both changes are gone.
    chooser->search()->clear();
    settle();
    EXPECT_TRUE(tree->isExpanded(rowOf(QStringLiteral("Season 1")))) << "the model's folders again";
    EXPECT_FALSE(tree->isExpanded(rowOf(QStringLiteral("Extras"))));

    // Nothing matches: the text over the empty table names the trimmed
    // query; the footer still names the selected file, hidden by the search.
    model->setSelection(1);
    chooser->search()->setText(QStringLiteral("  zzz\t"));
    settle();
    // No row is left, so the play button checked below acts on the selection in the model and not
    // on a row.
    EXPECT_EQ(tree->model()->rowCount(), 0);
    EXPECT_TRUE(chooser->noMatchLabel()->isVisible());
    EXPECT_EQ(chooser->noMatchLabel()->text(), QStringLiteral("No files match \"zzz\""));
    // Checks the place as well as the visibility: the text has to lie over the empty table.
    EXPECT_TRUE(chooser->noMatchLabel()->geometry().intersects(tree->viewport()->geometry()));
    EXPECT_EQ(chooser->selectedNameLabel()->text(), QStringLiteral("e1.mkv"));
    EXPECT_TRUE(chooser->playButton()->isEnabled());
    EXPECT_EQ(chooser->playButton()->text(), QStringLiteral("Resume"));
    screenshot(QStringLiteral("chooser-no-match"));

    // Only spaces and tabs: no search at all.
    chooser->search()->setText(QStringLiteral(" \t "));
    settle();
    // The query is trimmed before it is judged, so blanks alone neither filter the rows nor bring
    // up the text for no match.
    EXPECT_FALSE(chooser->isSearching());
    EXPECT_FALSE(chooser->noMatchLabel()->isVisible());
    EXPECT_TRUE(tree->isExpanded(rowOf(QStringLiteral("Season 1"))));
}

// Sizes and folder progress are drawn with digits of equal width, so the
// numbers of a column line up whatever the font's own figures.
TEST_F(FileChooserTest, SizeAndProgressDigitsTakeEqualWidths)
{
    acknowledge();
    // In a font with proportional figures a 1 is narrower than an 8. Sizes made of ones and of
    // eights would then not line up, which makes these values a hard case.
    std::vector<std::pair<QString, std::int64_t>> files{{QStringLiteral("N/a.mkv"), 111'100'000},
                                                       {QStringLiteral("N/b.mkv"), 888'800'000},
                                                       {QStringLiteral("N/c.mkv"), 1'234'567'890}};
    // Twelve more sizes, from 1'000'000 for the first to 1'000'000 + 7'919 * 11 = 1'087'109 for
    // the last.
    for (int i = 0; i < 12; ++i)
        files.push_back({QStringLiteral("N/Folder/%1.mkv").arg(i), 1'000'000 + 7'919 * i});
    registerTorrent("numbers", makeMetadata("N", hexOf('f'), files));
    view();
    // The local list hides the fixture's map of the same name, hence this->.
    this->files[QStringLiteral("numbers.torrent")] = "numbers";
    model->open(fileUrl(QStringLiteral("numbers.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    settle();
    auto* chooser = page<Opening::FileChooserView>();
    ASSERT_TRUE(chooser);
    QTreeView* tree = chooser->tree();
    int cells = 0;
    std::optional<qreal> step; // from one digit's centre to the next's, the same everywhere
    // Paints each size and progress cell of the displayed rows into a recorder and compares the
    // positions of the digits.
    for (QModelIndex row = tree->model()->index(0, 0); row.isValid(); row = tree->indexBelow(row)) {
        for (const int column : {int(Opening::FileChooserItems::sizeColumn), int(Opening::FileChooserItems::progressColumn)}) {
            const QModelIndex cell = row.siblingAtColumn(column);
            const QString text = cell.data().toString();
            const std::string where = text.toStdString();
            // Fills in what a view would hand to its delegate. Painting outside the view gives
            // access to the single pieces of text, which a grab of the tree would not.
            QStyleOptionViewItem option;
            option.initFrom(tree);
            option.rect = tree->visualRect(cell);
            option.font = tree->font();
            option.widget = tree;
            option.features |= QStyleOptionViewItem::HasDisplay;
            TextRecorder recorder;
            {
                // The painter lives in a block of its own, so painting has ended before the
                // recorder is read.
                QPainter painter(&recorder);
                tree->itemDelegateForIndex(cell)->paint(&painter, option, cell);
            }
            QString drawnText;
            std::optional<qreal> previousCentre;
            for (const TextRecorder::Drawn& piece : recorder.drawn()) {
                drawnText += piece.text;
                // A digit has to arrive as a piece of its own, because only then can the delegate
                // choose its position. Longer pieces may hold letters, blanks and separators.
                const bool digit = piece.text.size() == 1 && piece.text.front().isDigit();
                if (!digit) {
                    EXPECT_FALSE(std::any_of(piece.text.cbegin(), piece.text.cend(), [](QChar c) { return c.isDigit(); }))
                        << where << ": a digit drawn with its neighbours takes the font's own width";
                    // Distances are measured between direct neighbours. A separator or a unit ends
                    // the run, so the next digit starts a new one.
                    previousCentre.reset();
                    continue;
                }
                // Centres are compared and not left edges: a narrow digit in the middle of its
                // slot starts farther right than a wide one, though the slots line up.
                const qreal centre = piece.x + QFontMetricsF(piece.font).horizontalAdvance(piece.text) / 2;
                if (previousCentre) {
                    // The first pair of neighbouring digits sets the distance. Later pairs, in
                    // this cell or another, must match it to within one pixel.
                    if (!step)
                        step = centre - *previousCentre;
                    EXPECT_NEAR(centre - *previousCentre, *step, 1.0) << where;
                }
                previousCentre = centre;
            }
            // The pieces in drawing order must give the cell's text again, so nothing was left
            // out, doubled or shortened.
            EXPECT_EQ(drawnText, text);
            ++cells;
        }
    }
    // The three files and the folder have rows even while the folder is closed, and four rows with
    // two cells each make 8.
    EXPECT_GE(cells, 8);
    ASSERT_TRUE(step.has_value()) << "numbers of several digits were drawn";
    EXPECT_NEAR(*step, TabularDigits::digitAdvance(QFontMetrics(tree->font())), 1.0) << "the widest digit's advance";
}

// Expected colours are worked out from the tree's palette and not written down, so the test holds
// for whatever palette is set.
TEST_F(FileChooserTest, ColumnsAreTitledAndRowsLookByTheirStatus)
{
    Opening::FileChooserView* chooser = openLibrary();
    ASSERT_TRUE(chooser);
    QTreeView* tree = chooser->tree();
    // Both folders are opened because the table below names files inside them, and rowOf() finds
    // displayed rows only.
    model->setExpanded(folderNamed(QStringLiteral("Season 1")), true);
    model->setExpanded(folderNamed(QStringLiteral("Extras")), true);
    settle();
    EXPECT_TRUE(tree->header()->isVisibleTo(chooser));
    QStringList titles;
    for (int column = 0; column < tree->model()->columnCount(); ++column)
        titles << tree->model()->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Progress")}));
    EXPECT_EQ(chooser->search()->placeholderText(), QStringLiteral("Search files"));

    const QPalette palette = tree->palette();
    const QColor accent = palette.color(QPalette::Highlight);
    struct Case {
        const char* name;
        QFont::Weight weight;
        bool primary; // no colour of its own
        QColor icon;
    };
    // Both are the text colour at a lower opacity, 0.65 for secondary and 0.45 for tertiary. They
    // differ in alpha alone.
    const QColor secondaryText = Opening::withOpacity(palette.color(QPalette::Text), 0.65);
    const QColor tertiaryText = Opening::withOpacity(palette.color(QPalette::Text), 0.45);
    for (const Case& c : {Case{"top.mkv", QFont::Medium, true, secondaryText},
                          Case{"e1.mkv", QFont::Normal, false, accent},
                          Case{"e2.mkv", QFont::Normal, false, accent},
                          Case{"notes.txt", QFont::Normal, false, tertiaryText}}) {
        SCOPED_TRACE(c.name);
        const QModelIndex row = rowOf(QString::fromLatin1(c.name));
        ASSERT_TRUE(row.isValid());
        const QVariant font = row.data(Qt::FontRole);
        // A row may give no font at all, which means the view's own; this counts as normal weight.
        EXPECT_EQ(font.isValid() ? font.value<QFont>().weight() : QFont::Normal, c.weight);
        // A primary row gives no colour, so the view draws it in the palette's text colour. The
        // other rows bring a brush of their own.
        EXPECT_EQ(!row.data(Qt::ForegroundRole).isValid(), c.primary);
        const QIcon icon = row.data(Qt::DecorationRole).value<QIcon>();
        // rgb() leaves out the alpha, so this compares the colour of the symbol and not how opaque
        // it is.
        EXPECT_EQ(inkOf(icon).rgb(), c.icon.rgb());
        // On the selection's highlight the symbol takes the highlighted text colour.
        EXPECT_EQ(inkOf(icon, QIcon::Selected).rgb(), palette.color(QPalette::HighlightedText).rgb());
    }
    const QModelIndex notes = rowOf(QStringLiteral("notes.txt"));
    const QModelIndex e1 = rowOf(QStringLiteral("e1.mkv"));
    EXPECT_LT(notes.data(Qt::ForegroundRole).value<QBrush>().color().alphaF(),
              e1.data(Qt::ForegroundRole).value<QBrush>().color().alphaF())
        << "files that cannot be played are dimmest";
    // A folder without videos is dim in every column; one with a played video shows it in the accent.
    const QModelIndex extrasRow = rowOf(QStringLiteral("Extras"));
    // Runs over name, size and progress, because the row would look half active if one column kept
    // the normal colour.
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(extrasRow.siblingAtColumn(column).data(Qt::ForegroundRole).value<QBrush>().color(), tertiaryText)
            << column;
    EXPECT_EQ(rowOf(QStringLiteral("Season 1")).siblingAtColumn(2).data(Qt::ForegroundRole).value<QBrush>().color(),
              accent);
    // 2000 bytes are shown as 2 KB, so the formatter counts in thousands and not in steps of 1024.
    EXPECT_EQ(rowOf(QStringLiteral("e2.mkv")).siblingAtColumn(1).data().toString(), QStringLiteral("2 KB"));
}

// Each phase sets a minimum size: 640 by 400 at start, 720 by 440 in the chooser, 640 by 360 while
// playing. The cancel at the end shows that the values also go back.
TEST_F(OpeningRootViewTest, MinimumSizeAndSettingsButtonFollowThePhase)
{
    acknowledge();
    OpeningRootView& v = view();
    EXPECT_EQ(v.minimumSize(), QSize(640, 400));
    EXPECT_TRUE(v.settingsButton()->isVisible());
    EXPECT_TRUE(v.settingsButton()->text().isEmpty()) << "the gear is a symbol, not a text glyph";
    EXPECT_FALSE(v.settingsButton()->icon().isNull());
    for (Opening::DropZone* zone : v.currentPage()->findChildren<Opening::DropZone*>()) {
        // The zone may sit deep inside the page. Its corner is brought into the view's
        // coordinates, where it can be compared with the button's geometry.
        const QRect zoneArea(zone->mapTo(&v, QPoint()), zone->size());
        EXPECT_FALSE(zoneArea.intersects(v.settingsButton()->geometry())) << "the gear covers no drop zone";
    }

    files[QStringLiteral("nested.torrent")] = "nested";
    model->open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::choosingFile(); }));
    settle();
    EXPECT_EQ(v.minimumSize(), QSize(720, 440));
    // The window must never be smaller than the view's minimum, or the chooser's columns would be
    // squeezed.
    EXPECT_GE(window->width(), 720);
    EXPECT_GE(window->height(), 440);
    EXPECT_FALSE(v.settingsButton()->isVisible()) << "no settings button while choosing a file";

    model->play(std::optional<std::int64_t>(0));
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == Phase::Kind::playing; }));
    settle();
    EXPECT_EQ(v.minimumSize(), QSize(640, 360));
    EXPECT_FALSE(v.settingsButton()->isVisible());

    model->cancel();
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::start(); }));
    settle();
    EXPECT_EQ(v.minimumSize(), QSize(640, 400));
    EXPECT_TRUE(v.settingsButton()->isVisible());
}

// In a main window with a menu bar the gear is the bar's trailing corner,
// as a title-bar button would be, and goes with the view.
TEST_F(OpeningRootViewTest, SettingsButtonSitsInTheMenuBarCorner)
{
    acknowledge();
    make();
    QMainWindow main;
    main.menuBar()->addMenu(QStringLiteral("Kestrin"));
    // Made without a parent, because setCentralWidget() takes the view over and the main window
    // deletes it.
    auto* rootView = new OpeningRootView(model, &settings, nullptr, nullptr, importer);
    main.setCentralWidget(rootView);
    main.resize(720, 480);
    main.show();
    settle();
    QMenuBar* bar = main.menuBar();
    ASSERT_EQ(bar->cornerWidget(Qt::TopRightCorner), rootView->settingsButton());
    EXPECT_TRUE(rootView->settingsButton()->isVisible());
    // The page starts at the very top, since the gear takes its space in the bar and not above the
    // page.
    EXPECT_EQ(rootView->currentPage()->geometry().top(), 0) << "no strip of its own above the page";
    QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    EXPECT_TRUE(main.grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-start-menubar.png")));

    files[QStringLiteral("nested.torrent")] = "nested";
    model->open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::choosingFile(); }));
    settle();
    EXPECT_FALSE(rootView->settingsButton()->isVisible());
    model->cancel();
    settle();
    EXPECT_TRUE(rootView->settingsButton()->isVisible());

    main.setCentralWidget(new QWidget); // deletes the view
    settle();
    // The button was handed to the menu bar, outside the view. It has to leave the bar when the
    // view goes, or a gear without a view would remain.
    EXPECT_FALSE(bar->cornerWidget(Qt::TopRightCorner));
}

// Closes the window with a fetch running and the magnet sheet open, so that the close has both a
// sheet to clear and work to cancel.
TEST_F(OpeningRootViewTest, WindowCloseClearsTheSheetBeforeCancelling)
{
    acknowledge();
    OpeningRootView& v = view();
    model->open(QUrl(QStringLiteral("magnet:?xt=urn:btih:%1&dn=Fetched").arg(hexOf('b'))));
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == Phase::Kind::fetchingMetadata; }));
    model->presentMagnetSheet();
    settle();
    ASSERT_TRUE(v.sheetDialog());
    // Records the order of the two signals. The final state would be the same whichever came
    // first.
    QStringList order;
    QObject::connect(model, &OpeningModel::sheetChanged, [&] { order << QStringLiteral("sheet"); });
    QObject::connect(model, &OpeningModel::phaseChanged, [&] { order << QStringLiteral("phase"); });
    int asked = 0;
    v.afterWindowClose = [&] { ++asked; };
    v.windowClosed();
    EXPECT_FALSE(model->sheet());
    EXPECT_EQ(model->phase(), Phase::start());
    EXPECT_EQ(order, (QStringList{QStringLiteral("sheet"), QStringLiteral("phase")}));
    // The callback comes on a later turn of the event loop, so it is awaited, while sheet and
    // phase above have changed inside windowClosed().
    ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
    EXPECT_FALSE(v.sheetDialog());
}

TEST_F(OpeningRootViewTest, MagnetSheetSendsOnlyMagnetTextAndKeepsTheKeyboardAfterAnAlert)
{
    acknowledge();
    struct Case {
        const char* text;
        bool sendable;
    };
    // isSendable() looks at the scheme alone, without regard to case or surrounding blanks. So
    // "magnet:" passes with nothing behind it, while "magnet" without the colon and a scheme with
    // a letter in front do not. Whether the link parses is decided later by the model.
    for (const Case& c : {Case{"", false}, Case{"hello", false}, Case{"magnet", false}, Case{"xmagnet:?x", false},
                          Case{"magnet:", true}, Case{"  MAGNET:?xt=urn:btih:x \n", true}, Case{"\tMagnet:?x", true}})
        EXPECT_EQ(MagnetSheet::isSendable(QString::fromUtf8(c.text)), c.sendable) << c.text;

    OpeningRootView& v = view();
    model->presentMagnetSheet();
    settle();
    auto* sheet = qobject_cast<MagnetSheet*>(v.sheetDialog());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->width(), MagnetSheet::fixedWidth);
    EXPECT_EQ(sheet->field()->accessibleName(), QStringLiteral("Link")) << "the field itself carries the name";
    // The field has the keyboard as soon as the sheet is up, so a link can be typed or pasted
    // without a click.
    EXPECT_EQ(QApplication::focusWidget(), sheet->field());

    // Text that is not a magnet link: Open disabled, Return does nothing.
    sheet->field()->setText(QStringLiteral("hello"));
    EXPECT_FALSE(sheet->openButton()->isEnabled());
    // Return must pass the same check as the button. Otherwise the model would get the text and
    // raise an alert.
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(model->failure()) << "no alert for text that is no link";
    EXPECT_EQ(v.sheetDialog(), sheet);

    // A link that does not parse: the alert sits over the sheet, and the
    // sheet's field has the keyboard again once it is dismissed.
    sheet->field()->setText(QStringLiteral("magnet:?xt=urn:btih:nothex"));
    EXPECT_TRUE(sheet->openButton()->isEnabled());
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    settle();
    ASSERT_TRUE(v.alert());
    // The alert belongs to the sheet and not to the main window, so it lies over the sheet and the
    // sheet becomes active again once it closes.
    EXPECT_EQ(v.alert()->parentWidget(), sheet);
    screenshot(QStringLiteral("magnet-invalid"));
    QTest::keyClick(v.alert(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(model->failure());
    EXPECT_EQ(v.sheetDialog(), sheet) << "the sheet stays with its text";
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("magnet:?xt=urn:btih:nothex"));
    // The focus widget is the one in the active window, so the sheet must be active before the
    // field can have the keyboard.
    EXPECT_EQ(QApplication::activeWindow(), sheet);
    EXPECT_EQ(QApplication::focusWidget(), sheet->field());
}

// Separates two kinds of nothing: a clipboard that holds no text, which leaves the field alone,
// and one that holds blanks, which are trimmed to an empty text and put into the field.
TEST_F(OpeningRootViewTest, MagnetSheetPasteOfNoTextChangesNothing)
{
    make();
    ScriptedClipboard clipboard; // holds no text: a null string
    MagnetSheet sheet(model, clipboard, nullptr);
    // Typed beforehand, so a paste that wrongly clears the field can be seen.
    sheet.field()->setText(QStringLiteral("typed"));
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Paste from Clipboard"))
            b->click();
    EXPECT_EQ(sheet.field()->text(), QStringLiteral("typed"));
    clipboard.text = QStringLiteral(" \n");
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Paste from Clipboard"))
            b->click();
    EXPECT_EQ(sheet.field()->text(), QString()) << "blank text on the clipboard empties the field";
}

namespace {

// Every text, symbol tile and symbol button of `top` stands out from the
// window background.
void expectReadable(QWidget* top, const std::string& where)
{
    // The palette is read at each call, so the same function serves before and after a switch of
    // appearance.
    const QColor window = top->palette().color(QPalette::Window);
    for (QLabel* label : top->findChildren<QLabel*>()) {
        // Asks for visibility relative to top. Labels of hidden parts and empty ones have no text
        // to read and are skipped.
        if (!label->isVisibleTo(top) || label->text().isEmpty())
            continue;
        // Text colours may be translucent. What the eye sees is the colour laid over the window,
        // so that mix is measured.
        const QColor text = over(label->palette().color(label->foregroundRole()), window);
        EXPECT_GE(contrast(text, window), 3.0) << where << ": " << label->text().toStdString();
    }
    for (Opening::SymbolTile* tile : top->findChildren<Opening::SymbolTile*>()) {
        if (!tile->isVisibleTo(top))
            continue;
        // Two layers: the tile's background over the window first, then the symbol's tint over the
        // result.
        const QColor ground = over(tile->background(), window);
        EXPECT_GE(contrast(over(tile->tint(), ground), ground), 2.0) << where << ": a symbol tile";
    }
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(top) || button->icon().isNull())
            continue;
        const QColor ink = inkOf(button->icon());
        const QColor accent = button->palette().color(QPalette::Highlight);
        // Adds up the differences of the three channels. Differences of 8, 7 and 8 make 23 and
        // count as the accent; 8, 8 and 8 make 24 and are checked.
        if (std::abs(ink.red() - accent.red()) + std::abs(ink.green() - accent.green())
                + std::abs(ink.blue() - accent.blue())
            < 24)
            continue; // the accent: a colour of its own, on every background
        EXPECT_GE(contrast(over(inkOf(button->icon()), window), window), 2.0)
            << where << ": the symbol of " << button->accessibleName().toStdString();
    }
}

} // namespace

// Switches the appearance while the page is on screen. A colour that was worked out in light and
// kept would lose its contrast in dark, which expectReadable() then reports.
TEST_F(OpeningRootViewTest, StartScreenFollowsALiveSwitchToDark)
{
    make();
    ApplicationAppearance& appearance = ApplicationAppearance::shared();
    // The appearance object is shared by the whole program, so the test sets its starting point
    // itself.
    appearance.applyAppearance(AppearancePreference::light);
    history->recentList = {};
    OpeningRootView& v = view();
    // The page shows neither layout until the recent entries have been loaded. An empty list then
    // leads to the full one.
    ASSERT_TRUE(pumpUntil([&] {
        auto* start = page<Opening::StartScreen>();
        return start && start->currentLayout() == Opening::StartScreen::Layout::full;
    }));
    settle();
    expectReadable(&v, "full, light");
    appearance.applyAppearance(AppearancePreference::dark);
    settle();
    expectReadable(&v, "full, after the switch to dark");
    QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    EXPECT_TRUE(window->grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-start-live-dark.png")));

    appearance.applyAppearance(AppearancePreference::light);
    settle();
    expectReadable(&v, "full, back to light");
    EXPECT_TRUE(window->grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-start-live-light.png")));

    // The list made in light, then the switch.
    RecentEntry paused = recentFor("pair", 0);
    // 600'000 of 1'800'000 ms, a third of the way, so the row has a position to show.
    paused.positionMs = 600'000;
    paused.durationMs = 1'800'000;
    history->setRecents({paused, recentFor("single", 0)});
    // The list has arrived once the layout is compact. Its rows were made in light, which the next
    // switch depends on.
    ASSERT_TRUE(pumpUntil([&] { return page<Opening::StartScreen>()->currentLayout() == Opening::StartScreen::Layout::compact; }));
    settle();
    appearance.applyAppearance(AppearancePreference::dark);
    settle();
    expectReadable(&v, "compact, after the switch to dark");
    EXPECT_TRUE(window->grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-recents-live-dark.png")));
    // Ends in light, both to test the way back and because the setting outlives this test.
    appearance.applyAppearance(AppearancePreference::light);
    settle();
    expectReadable(&v, "compact, back to light");
    EXPECT_TRUE(window->grab().save(QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-recents-live-light.png")));
}

TEST_F(OpeningRootViewTest, ChooserReturnWithNothingSelectedPassesOn)
{
    acknowledge();
    view();
    files[QStringLiteral("nested.torrent")] = "nested";
    model->open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    auto* chooser = page<Opening::FileChooserView>();
    chooser->setRowSelection(std::nullopt);
    // Made by hand and sent directly, because the test has to read the event afterwards, which
    // QTest::keyClick() does not allow. A key event starts out accepted, so a false result means
    // that its handlers have ignored it.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(chooser->tree(), &key);
    EXPECT_FALSE(key.isAccepted()) << "not consumed: the window's other handlers see it";
    settle();
    EXPECT_TRUE(starter->requests.empty());
}

// Closes the window twice in the same turn. The cancel may happen at once, but the callback has to
// come later and a single time.
TEST_F(OpeningRootViewTest, WindowCloseCancelsThenAsksOnce)
{
    acknowledge();
    OpeningRootView& v = view();
    int asked = 0;
    v.afterWindowClose = [&] { ++asked; };
    files[QStringLiteral("single.torrent")] = "single";
    model->open(fileUrl(QStringLiteral("single.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->playback() != nullptr; }));
    v.windowClosed();
    v.windowClosed();
    EXPECT_EQ(asked, 0) << "asked on the next turn";
    EXPECT_EQ(model->phase(), Phase::start());
    // Waits for the session as well: the playing file must be stopped by the close and not merely
    // leave the screen.
    ASSERT_TRUE(pumpUntil([&] { return asked == 1 && starter->sessions[0]->stopped; }));
    // One more turn, in which a second call would arrive if both closes had queued one.
    settle();
    EXPECT_EQ(asked, 1);
}

// The main window reports only a close of the window the user saw: a close of
// the hidden window neither cancels the playing file nor ends the program.
TEST_F(OpeningRootViewTest, AHiddenMainWindowClosedStartsNothing)
{
    acknowledge();
    make();
    auto* rootView = new OpeningRootView(model, &settings, nullptr, nullptr, importer);
    int asked = 0;
    rootView->afterWindowClose = [&] { ++asked; };
    MainWindow main(rootView, QString(), false);
    // This signal is what leads from the window to windowClosed(), so the counter moves only if
    // the main window reports the close.
    QObject::connect(&main, &MainWindow::closeAccepted, rootView, &OpeningRootView::windowClosed);
    files[QStringLiteral("single.torrent")] = "single";
    model->open(fileUrl(QStringLiteral("single.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return model->playback() != nullptr; }));

    // close() succeeds for a hidden window too, so its result says nothing about the report; the
    // counter and the playback do.
    EXPECT_TRUE(main.close());
    settle();
    EXPECT_EQ(asked, 0);
    EXPECT_NE(model->playback(), nullptr) << "the playing file goes on";

    // The counterpart: the same window, now shown, does report its close. Without this half a
    // connection that never worked would pass.
    main.show();
    settle();
    EXPECT_TRUE(main.close());
    ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
    EXPECT_EQ(model->phase(), Phase::start());
}

TEST_F(OpeningRootViewTest, StartScreenWaitsForRecentsThenSwitchesLayouts)
{
    make();
    // What the fake hands out when the page asks for a refresh, so it has to be set before the
    // view is shown.
    history->recentList = {recentFor("pair", 0)};
    OpeningRootView& v = view();
    auto* start = page<Opening::StartScreen>();
    ASSERT_TRUE(start);
    // The page's first show asked for a refresh; the fake answers at once.
    ASSERT_TRUE(pumpUntil([&] { return start->currentLayout() == Opening::StartScreen::Layout::compact; }));
    EXPECT_TRUE(logged("history.refreshRecents"));
    ASSERT_TRUE(start->recents());
    EXPECT_EQ(start->recents()->rows().size(), 1);
    // From here on the list changes without a new page: the same object has to switch its layout
    // in both directions.
    history->setRecents({});
    settle();
    EXPECT_EQ(start->currentLayout(), Opening::StartScreen::Layout::full) << "removing the last entry shows the full zone";
    history->setRecents({recentFor("pair", 0), recentFor("nested", 3)});
    settle();
    EXPECT_EQ(start->currentLayout(), Opening::StartScreen::Layout::compact);
    (void)v;
}

TEST_F(OpeningRootViewTest, StartScreenShowsNothingBeforeTheFirstLoad)
{
    make();
    history->recentList = {recentFor("pair", 0)};
    {
        // The page is built but not shown, so it has not asked for the list. The inner scope ends
        // it before the model it uses is deleted.
        Opening::StartScreen start(model, &settings, nullptr);
        EXPECT_EQ(start.currentLayout(), Opening::StartScreen::Layout::empty);
    }
    // The model goes before make(false) builds another, and the pointer is cleared so that it
    // never refers to the deleted one.
    delete model;
    model = nullptr;
    Opening::StartScreen withoutHistory(&make(false), &settings, nullptr);
    // Without a history there is no list to wait for, so the full layout is there from the start.
    EXPECT_EQ(withoutHistory.currentLayout(), Opening::StartScreen::Layout::full);
}

// Uses three entries that differ in what can be done with them: a half-watched file of a torrent
// with several, a finished single file from yesterday, and one that is no longer available.
TEST_F(OpeningRootViewTest, RecentRowsDividersMenusAndActions)
{
    acknowledge();
    make();
    RecentEntry paused = recentFor("pair", 0);
    paused.torrentName = QStringLiteral("Pair");
    paused.positionMs = 600'000;
    paused.durationMs = 1'800'000;
    RecentEntry single = recentFor("single", 0);
    single.isCompleted = true;
    single.lastPlayedAt = QDateTime::currentDateTime().addDays(-1);
    RecentEntry gone = recentFor("nested", 3, false);
    gone.hasMultipleFiles = false;
    history->recentList = {paused, single, gone};
    // Marks the list as loaded, so the rows are there when the page is first shown and the checks
    // below need no pump.
    history->loaded = true;
    view();
    auto* start = page<Opening::StartScreen>();
    ASSERT_TRUE(start && start->recents());
    Opening::RecentlyPlayedSection* section = start->recents();
    const QList<Opening::RecentRow*> rows = section->rows();
    ASSERT_EQ(rows.size(), 3);
    // Dividers lie between rows, so three rows have two.
    EXPECT_EQ(section->dividerCount(), 2);
    screenshot(QStringLiteral("recents"));

    // Menus: items in order, those whose condition fails left out.
    struct MenuCase {
        int row;
        QStringList items;
    };
    for (const MenuCase& c : {MenuCase{0, {"Show All Files", "Remove from Recent", "Start from Beginning"}},
                              MenuCase{1, {"Remove from Recent", "Start from Beginning"}},
                              MenuCase{2, {"Remove from Recent"}}}) {
        QMenu* menu = section->menuFor(rows[c.row]);
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        EXPECT_EQ(texts, c.items) << c.row;
        // menuFor() makes a menu for each call and leaves it to the caller, so the test deletes
        // it.
        delete menu;
    }

    // Second lines: the link only for an available multi-file entry.
    EXPECT_TRUE(rows[0]->hasLink());
    EXPECT_TRUE(rows[0]->linkButton()->isVisibleTo(rows[0]));
    EXPECT_EQ(rows[0]->linkButton()->accessibleName(), QStringLiteral("Show all files in Pair"));
    // 600'000 ms are 10:00 and 1'800'000 ms are 30:00.
    EXPECT_EQ(rows[0]->stateLabel()->text(), QStringLiteral("· Stopped at 10:00 of 30:00"));
    EXPECT_FALSE(rows[1]->hasLink());
    EXPECT_TRUE(rows[1]->detailLabel()->isVisibleTo(rows[1]));
    EXPECT_EQ(rows[1]->dateLabel()->text(), QStringLiteral("Yesterday"));
    EXPECT_FALSE(rows[2]->hasLink());
    EXPECT_EQ(rows[2]->linkButton()->focusPolicy(), Qt::NoFocus) << "no link focus stop without a link";

    // Accessible names.
    EXPECT_EQ(rows[0]->accessibleName(), rows[0]->content().spoken);
    EXPECT_EQ(rows[1]->removeButton()->accessibleName(), QStringLiteral("Remove movie.mkv from Recently Played"));
    EXPECT_EQ(section->settingsButton()->accessibleName(), QStringLiteral("Recently Played Settings…"));

    // Hover and focus drive the highlight and the remove button.
    EXPECT_FALSE(rows[0]->showsRemove());
    // The pointer does not move in this test, so the enter and leave events are made by hand and
    // sent to the row.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(rows[0], &enter);
    EXPECT_TRUE(rows[0]->isHighlighted());
    EXPECT_TRUE(rows[0]->showsRemove());
    screenshot(QStringLiteral("recents-hover"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rows[0], &leave);
    EXPECT_FALSE(rows[0]->showsRemove());
    // Widgets get the keyboard only in an active window, so the window is activated before the
    // button is focused.
    window->activateWindow();
    rows[1]->removeButton()->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_EQ(rows[1]->focused(), Opening::RecentRow::Focus::remove);
    EXPECT_TRUE(rows[1]->showsRemove()) << "a focused remove button is shown without the pointer";
    screenshot(QStringLiteral("recents-focus"));

    // A click on the link shows all files and does not open the entry.
    QTest::mouseClick(rows[0]->linkButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return logged("history.storedTorrent"); }));
    ASSERT_TRUE(settleWork());
    EXPECT_TRUE(starter->requests.empty());
    // Leaves whatever the link opened and returns to the start page. That page may be a new
    // object, which is why it is fetched again below.
    model->cancel();
    settle();

    // Removing goes to the model; the list changes only when recents do.
    start = page<Opening::StartScreen>();
    ASSERT_TRUE(start && start->recents());
    start->recents()->rows()[1]->removeButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return logged("history.removeFromRecents"); }));
    EXPECT_EQ(start->recents()->rows().size(), 3);

    // Return on the row opens the entry and plays it.
    clearLog();
    history->kept = StoredTorrent{QByteArray("single"), std::nullopt};
    Opening::RecentRow* row = start->recents()->rows()[1];
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !starter->requests.empty(); }));
    EXPECT_EQ(starter->requests[0].entry.name, QStringLiteral("movie.mkv"));
}

// The section is built alone, without a page around it. Its gear does two things: it names the
// section to reveal and asks for the settings window.
TEST_F(OpeningRootViewTest, RecentsGearRevealsItsSettingsSection)
{
    make();
    Opening::RecentlyPlayedSection section(model, &settings);
    QStringList requested;
    QObject::connect(&settings, &SettingsModel::windowRequested, [&](const QString& id) { requested << id; });
    section.settingsButton()->click();
    EXPECT_EQ(settings.revealedSection(), SettingsModel::Section::recentlyPlayed);
    EXPECT_EQ(requested, QStringList{QStringLiteral("settings")});
    // The edges of the divider count: an empty list has no rows, and a single row has nothing to
    // be divided from.
    section.setEntries({});
    EXPECT_EQ(section.rows().size(), 0);
    section.setEntries({recentFor("single", 0)});
    EXPECT_EQ(section.dividerCount(), 0);
}

namespace {

using kestrin::test::setLanguage;

// Hands the shared check a predicate for labels whose text may be shortened, so the two classes
// named here are not reported.
void expectNothingCut(QWidget* top, const std::string& where)
{
    kestrin::test::expectNothingCut(top, where, [](QLabel* label) {
        return qobject_cast<Opening::ElidedLabel*>(label) || qobject_cast<Opening::TwoLineLabel*>(label);
    });
}

} // namespace

// Takes one model through the same row of screens in four languages. Longer translations are what
// could be cut off, so each screen is measured as well as saved.
TEST_F(OpeningRootViewTest, EveryScreenInEveryLanguage)
{
    make();
    // Long names on purpose, so the title and the chooser are tested with little room to spare.
    registerTorrent("long", makeMetadata(QStringLiteral("A rather long torrent name with many words in it, 2160p"),
                                         hexOf('9'), {{"Long/first episode.mkv", 1000}, {"Long/second.mkv", 2000}}));
    RecentEntry paused = recentFor("pair", 0);
    paused.torrentName = QStringLiteral("Pair");
    paused.positionMs = 600'000;
    paused.durationMs = 1'800'000;
    RecentEntry gone = recentFor("single", 0, false);
    history->recentList = {paused, gone};
    files[QStringLiteral("novideo.torrent")] = "novideo";
    files[QStringLiteral("long.torrent")] = "long";
    // Saves the current screen in both palettes and checks it for cut text. The name and language
    // in where tell which screen failed, and the light palette is put back at the end.
    const auto shoot = [&](const QString& name, const QString& language) {
        settle();
        const std::string where = (name + QLatin1Char('-') + language).toStdString();
        for (const auto& [suffix, palette] :
             {std::pair{QStringLiteral("light"), ApplicationAppearance::lightPalette()},
              std::pair{QStringLiteral("dark"), ApplicationAppearance::darkPalette()}}) {
            QApplication::setPalette(palette);
            settle();
            const QString stem = QStringLiteral(KESTRIN_SCREENSHOT_DIR "/opening-") + name + QLatin1Char('-') + suffix
                + QLatin1Char('-') + language;
            EXPECT_TRUE(window->grab().save(stem + QStringLiteral(".png")));
            expectNothingCut(window.get(), where);
            if (QDialog* sheet = root->sheetDialog(); sheet && sheet->isVisible()) {
                EXPECT_TRUE(sheet->grab().save(stem + QStringLiteral("-sheet.png")));
                expectNothingCut(sheet, where + "-sheet");
            }
            if (root->alert() && root->alert()->isVisible())
                EXPECT_TRUE(root->alert()->grab().save(stem + QStringLiteral("-alert.png")));
        }
        QApplication::setPalette(ApplicationAppearance::lightPalette());
    };
    QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    for (const QString& locale : {QStringLiteral("en_US"), QStringLiteral("ru_RU"), QStringLiteral("es_ES"),
                                  QStringLiteral("uk_UA")}) {
        // Set before the view is built, so the new widgets take their texts in this language.
        setLanguage(locale);
        const QString language = locale.left(2);
        // The window deletes the view with itself. root has to be cleared too, or view() would
        // hand out the deleted one.
        window.reset();
        root = nullptr;
        // The model is kept across the languages, so it is brought back to start before the new
        // view shows it.
        model->cancel();
        settle();
        // The round before has acknowledged the disclosure, and that is stored in the preferences.
        // It is withdrawn, or the sheet would not come up again.
        defaults->set(Preferences::uploadDisclosureAcknowledged, false);
        // Makes the new page load the recent entries again, as it would at the first start.
        history->loaded = false;
        view();
        ASSERT_TRUE(pumpUntil([&] {
            auto* start = page<Opening::StartScreen>();
            return start && start->currentLayout() == Opening::StartScreen::Layout::compact;
        }));
        shoot(QStringLiteral("recents"), language);
        page<Opening::StartScreen>()->recents()->rows()[0]->setFocus();
        shoot(QStringLiteral("recents-focus"), language);
        // An empty list gives the full start screen. The entries are put back afterwards for the
        // pages that follow.
        history->setRecents({});
        shoot(QStringLiteral("start"), language);
        history->setRecents({paused, gone});

        model->presentMagnetSheet();
        shoot(QStringLiteral("magnet"), language);
        // The magnet sheet must be gone before the link is opened, so that the disclosure is the
        // next sheet to come up.
        model->dismissSheet(Opening::Sheet::magnet);
        model->open(QUrl(QStringLiteral("magnet:?xt=urn:btih:%1&dn=A%20rather%20long%20torrent%20name%20with%20many%20words"
                                        "%20in%20it%2C%20the%20complete%20series%2C%202160p%20remastered")
                             .arg(hexOf('b'))));
        ASSERT_TRUE(pumpUntil([&] { return model->sheet() == Opening::Sheet::disclosure; }));
        shoot(QStringLiteral("disclosure"), language);
        // The resolver's count runs on across the languages, so the wait compares with the number
        // before the acknowledgement.
        const int asked = resolver->calls;
        model->acknowledgeDisclosure();
        ASSERT_TRUE(pumpUntil([&] { return resolver->calls > asked; }));
        shoot(QStringLiteral("fetching"), language);
        clock.advance(std::chrono::seconds(60));
        ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == Phase::Kind::metadataTimeout; }));
        shoot(QStringLiteral("timeout"), language);
        model->open(fileUrl(QStringLiteral("novideo.torrent")));
        ASSERT_TRUE(pumpUntil([&] { return model->phase().kind() == Phase::Kind::noVideo; }));
        shoot(QStringLiteral("novideo"), language);
        model->open(fileUrl(QStringLiteral("long.torrent")));
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::choosingFile(); }));
        ASSERT_TRUE(settleWork());
        shoot(QStringLiteral("chooser"), language);
        // An unusable link raises the alert over the chooser, which stays as it is behind it.
        model->open(QUrl(QStringLiteral("https://example.org/")));
        shoot(QStringLiteral("alert"), language);
        // Closes the alert, so that it does not lie over the first pictures of the next language.
        if (root->alert())
            root->alert()->accept();
        model->cancel();
        settle();
    }
    // The language belongs to the whole program, and the fixture sets English only once, so later
    // tests depend on this line.
    setLanguage(QStringLiteral("en_US"));
}

// Every symbol the opening screens name draws without an icon theme.
TEST(OpeningSymbols, EveryNamedSymbolIsBundled)
{
    for (const char* name : {"arrow.up.arrow.down", "checkmark.circle", "circle.lefthalf.filled", "clock", "doc",
                             "exclamationmark.triangle", "film", "folder.fill", "gearshape", "link", "list.bullet",
                             "tray.and.arrow.down", "xmark.circle.fill"}) {
        // The path is checked first and the drawing second: a file can exist and still fail to
        // render, which gives a null pixmap.
        const QString path = Opening::Symbol::bundledPath(QString::fromLatin1(name));
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        EXPECT_FALSE(Opening::Symbol::pixmap(QString::fromLatin1(name), 24, Qt::black, 1.0).isNull()) << name;
    }
}
