// The agreement window on the offscreen platform: texts and buttons per
// state, the keyboard, Agree and Quit, and screenshots (light and dark, four
// locales) under build/screenshots/.
#include "App/Legal/LicenseAgreementView.h"
#include "legal_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimeZone>

using namespace legal_test;

namespace {

// The words "You decide what you open." sit inside a b element, so finding them in the browser's
// plain text also shows that the markup was parsed and not displayed as it stands.
const QByteArray kHTML =
    "<h3>1. Terms</h3><p>Kestrin plays video while it downloads. <b>You decide what you open.</b> "
    "Files live in <code>share/kestrin/Licenses</code>. <i>No warranty.</i></p>";

// Plays both roles that the view is given, so the same object is passed twice to its constructor.
// It records calls and does nothing else, which lets a test ask for termination without ending the
// test program.
struct Recorder : WindowOpener, TerminationEntry {
    std::vector<QString> opened;
    int terminations = 0;
    void openWindow(const QString& identifier) override { opened.push_back(identifier); }
    void requestTermination() override { ++terminations; }
};

// The kinds differ in two places: unreadable changes the bytes on disk but still gives the view a
// document, while absent writes a good file and gives the view no document at all.
enum class DocumentKind { present, absent, unreadable };

// Members are destroyed in reverse order, so the view goes before the recorder and the gate it was
// built with, and the temporary directory goes last. Keep the view as the last member.
struct AgreementWindow {
    QTemporaryDir dir;
    std::shared_ptr<MemoryStore> store;
    std::unique_ptr<LicenseGate> gate;
    Recorder recorder;
    std::unique_ptr<LicenseAgreementView> view;

    // The version passed here reaches only the gate. The manifest always says 1.1, which is why
    // the row without a version still expects a caption with 1.1 while Agree is disabled.
    AgreementWindow(std::optional<QString> bundledVersion, std::optional<AcceptedLicense> stored, bool summary, DocumentKind kind) {
        app();
        // The fragment begins with a comma because it is spliced in after the "effective"
        // property. Without a summary it is empty and the JSON stays valid.
        const QByteArray extra = summary ? R"(,"changeSummary":"Section 5 now says what peers can see.")" : "";
        writeFile(dir.filePath("licenses.json"),
                  R"({"components":[{"id":"eula","name":"Kestrin License Agreement","version":"1.1","spdx":"X","group":"app","textFile":"agreement.html","effective":"2026-12-01")" +
                      extra + "}]}");
        // The byte 0xFF cannot occur in UTF-8, so this file exists and can be opened but cannot be
        // decoded as text.
        writeFile(dir.filePath("agreement.html"), kind == DocumentKind::unreadable ? QByteArray("\xff\xfe") : kHTML);
        store = std::make_shared<MemoryStore>(stored);
        gate = std::make_unique<LicenseGate>(bundledVersion, store, [] {}, [](const QUrl&) {});
        std::optional<LicenseAgreementDocument> document;
        if (kind != DocumentKind::absent) document = LicenseAgreementDocument::bundled(dir.path());
        view = std::make_unique<LicenseAgreementView>(*gate, document, recorder, recorder);
        view->show();
        pump();
    }
    QString text(const char* name) const {
        auto* label = view->findChild<QLabel*>(name);
        return label ? label->text() : QString("<none>");
    }
    // The button has to exist, because the lookup is used without a null check. The view keeps
    // print, save, quit and agree in every state and disables them instead of leaving them out.
    bool enabled(const char* name) const { return view->findChild<QPushButton*>(name)->isEnabled(); }
};

// Differs from the bundled 1.1, which makes the window a renewal. 18:00 UTC falls on June 2 in
// every zone from UTC-12 up to just below UTC+6, for example 11:00 in Los Angeles.
const AcceptedLicense kPrevious{"1.0", QDateTime(QDate(2026, 6, 2), QTime(18, 0), QTimeZone::utc())};

TEST(LicenseAgreementView, TextsAndButtonsPerState) {
    const struct {
        const char* what;
        std::optional<QString> version;
        std::optional<AcceptedLicense> stored;
        bool summary;
        DocumentKind document;
        const char* title;
        // Selects the expected lead text and whether the earlier acceptance is mentioned. It is
        // true just where an older version is stored.
        bool renewal;
        // Needs both an earlier acceptance and a summary. The first-use row has a summary and
        // still expects no box, since nothing has changed for a new user.
        bool changeBox;
        bool text;
        // Follows the presence of a document, not whether its text can be read: the unreadable row
        // expects true here and false for text.
        bool printSave;
        // Needs a document and a bundled version together. An unreadable text does not disable
        // Agree, but a missing version does, even when the text is shown.
        bool agree;
    } cases[] = {
        {"first use", QString("1.1"), std::nullopt, true, DocumentKind::present, "Kestrin License Agreement", false, false, true, true, true},
        {"changed with summary", QString("1.1"), kPrevious, true, DocumentKind::present, "The License Agreement Has Changed", true, true, true, true, true},
        {"changed without summary", QString("1.1"), kPrevious, false, DocumentKind::present, "The License Agreement Has Changed", true, false, true, true, true},
        {"no document", QString("1.1"), std::nullopt, true, DocumentKind::absent, "Kestrin License Agreement", false, false, false, false, false},
        {"unreadable text", QString("1.1"), std::nullopt, true, DocumentKind::unreadable, "Kestrin License Agreement", false, false, false, true, true},
        {"no version", std::nullopt, std::nullopt, true, DocumentKind::present, "Kestrin License Agreement", false, false, true, true, false},
    };
    // The expected dates are spelled in US English, so the default locale is fixed here instead of
    // being taken from the machine.
    QLocale::setDefault(QLocale("en_US"));
    for (const auto& c : cases) {
        AgreementWindow s(c.version, c.stored, c.summary, c.document);
        EXPECT_EQ(s.text("title"), c.title) << c.what;
        EXPECT_EQ(s.view->accessibleName(), c.title) << c.what;
        EXPECT_EQ(s.view->size(), LicenseAgreementView::kSize) << c.what;
        EXPECT_EQ(s.text("lead"), c.renewal ? "Review the updated terms. To keep using Kestrin, click Agree."
                                            : "Please read the license agreement. To use Kestrin, click Agree.")
            << c.what;
        EXPECT_EQ(s.text("caption"), c.document == DocumentKind::absent ? QString() : QString::fromUtf8("Version 1.1 · Effective December 1, 2026")) << c.what;
        EXPECT_EQ(s.text("previousAcceptance"), c.renewal ? "You accepted version 1.0 on June 2, 2026" : "<none>") << c.what;
        // Tests whether the widget exists, not whether it is visible, so a view that builds the
        // box and hides it would fail.
        EXPECT_EQ(s.view->findChild<QWidget*>("changeBox") != nullptr, c.changeBox) << c.what;
        if (c.changeBox) {
            EXPECT_EQ(s.text("changeSummary"), "Section 5 now says what peers can see.");
        }
        // The view has either this browser or the missingText label. An absent document and an
        // undecodable one both lead to the label.
        auto* text = s.view->findChild<QTextBrowser*>("agreementText");
        EXPECT_EQ(text != nullptr, c.text) << c.what;
        if (text) {
            EXPECT_EQ(text->accessibleName(), "License agreement text");
            EXPECT_TRUE(text->toPlainText().contains("You decide what you open."));
        } else {
            EXPECT_EQ(s.text("missingText"), "The license agreement is missing from this build.") << c.what;
        }
        EXPECT_EQ(s.enabled("print"), c.printSave) << c.what;
        EXPECT_EQ(s.enabled("save"), c.printSave) << c.what;
        EXPECT_TRUE(s.enabled("quit")) << c.what;
        EXPECT_EQ(s.enabled("agree"), c.agree) << c.what;
        const auto flags = s.view->windowFlags();
        EXPECT_FALSE(flags & Qt::WindowCloseButtonHint) << c.what;
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint) << c.what;
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint) << c.what;
    }
}

// The key goes to the window itself, not to the Agree button, so this also covers the window's
// handling of Return. One key press has to record the acceptance, store it, open the main window
// once and hide this one.
TEST(LicenseAgreementView, ReturnAgreesOpensMainAndCloses) {
    AgreementWindow s(QString("1.1"), std::nullopt, false, DocumentKind::present);
    s.view->activateWindow();
    QTest::keyClick(s.view.get(), Qt::Key_Return);
    pump();
    EXPECT_TRUE(s.gate->isAccepted());
    // Stops the test if nothing was saved, because the next line dereferences the optional.
    ASSERT_TRUE(s.store->stored);
    EXPECT_EQ(s.store->stored->version, "1.1");
    EXPECT_EQ(s.recorder.opened, std::vector<QString>{"main"});
    EXPECT_FALSE(s.view->isVisible());
    EXPECT_EQ(s.recorder.terminations, 0);
}

// Escape only asks for termination. The recorder does not carry it out, so the window is expected
// to stay, and close() returning false shows that the close event was refused.
TEST(LicenseAgreementView, EscapeQuitsAndTheUserCannotCloseIt) {
    AgreementWindow s(QString("1.1"), std::nullopt, false, DocumentKind::present);
    QTest::keyClick(s.view.get(), Qt::Key_Escape);
    pump();
    EXPECT_EQ(s.recorder.terminations, 1);
    EXPECT_TRUE(s.view->isVisible());
    EXPECT_FALSE(s.view->close());
    EXPECT_TRUE(s.view->isVisible());
    EXPECT_FALSE(s.gate->isAccepted());
    EXPECT_TRUE(s.recorder.opened.empty());
}

// The missing version is what disables Agree here. Return must not get past the disabled button,
// although a document is present.
TEST(LicenseAgreementView, ReturnWithAgreeDisabledDoesNothing) {
    AgreementWindow s(std::nullopt, std::nullopt, false, DocumentKind::present);
    QTest::keyClick(s.view.get(), Qt::Key_Return);
    pump();
    EXPECT_FALSE(s.gate->isAccepted());
    EXPECT_TRUE(s.recorder.opened.empty());
    EXPECT_TRUE(s.view->isVisible());
}

TEST(LicenseAgreementView, TextStartsAtTheTop) {
    QByteArray longText;
    // 200 paragraphs are far more than the fixed window size can show, so the browser must scroll.
    for (int i = 0; i < 200; ++i) longText += "<p>Paragraph " + QByteArray::number(i) + "</p>";
    AgreementWindow s(QString("1.1"), std::nullopt, false, DocumentKind::present);
    // The fixture has already built its own window from the short text. The file is therefore
    // replaced before a second document is loaded and a second view is built on the same gate.
    writeFile(s.dir.filePath("agreement.html"), longText);
    LicenseAgreementView view(*s.gate, LicenseAgreementDocument::bundled(s.dir.path()), s.recorder, s.recorder);
    view.show();
    pump(20);
    auto* text = view.findChild<QTextBrowser*>("agreementText");
    ASSERT_TRUE(text);
    // Proves that there is something to scroll. If the text fitted, the position would be 0 in any
    // case and the next check would mean nothing.
    EXPECT_GT(text->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);
}

TEST(LicenseAgreementView, ShippedAgreement) {
    app();
    const std::optional<LicenseAgreementDocument> document =
        LicenseAgreementDocument::bundled(QStringLiteral(KESTRIN_LICENSES_DIR));
    ASSERT_TRUE(document);
    const std::unique_ptr<QTextDocument> text = document->text(Qt::black);
    ASSERT_TRUE(text);
    // The plain-text version the licence window shows says the same.
    const QString plain = QString::fromUtf8(readFile(QStringLiteral(KESTRIN_LICENSES_DIR "/") + *document->component.plainTextFile));
    // simplified() reduces each run of white space to one space, so line wrapping and paragraph
    // breaks may differ between the two files, but the wording may not.
    EXPECT_EQ(text->toPlainText().simplified(), plain.simplified());

    // The store starts empty and neither window is agreed to, so one gate serves both appearances
    // and Agree is expected to be enabled in each.
    auto store = std::make_shared<MemoryStore>();
    LicenseGate gate(LicenseGate::shippedVersion(QStringLiteral(KESTRIN_LICENSES_DIR)), store, [] {}, [](const QUrl&) {});
    Recorder recorder;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        setAppearance(appearance);
        LicenseAgreementView view(gate, document, recorder, recorder);
        view.show();
        EXPECT_TRUE(view.findChild<QPushButton*>("agree")->isEnabled());
        screenshot(&view, QStringLiteral("agreement-shipped-%1-en").arg(appearanceName(appearance)));
    }
    setAppearance(Appearance::light);
}

TEST(LicenseAgreementView, Screenshots) {
    const struct {
        const char* name;
        std::optional<AcceptedLicense> stored;
        bool summary;
        DocumentKind document;
    } states[] = {
        {"first-use", std::nullopt, false, DocumentKind::present},
        {"changed", kPrevious, true, DocumentKind::present},
        {"changed-no-summary", kPrevious, false, DocumentKind::present},
        {"missing", std::nullopt, false, DocumentKind::absent},
    };
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        setAppearance(appearance);
        for (const char* locale : {"en_US", "ru_RU", "es_ES", "uk_UA"}) {
            setLanguage(locale);
            for (const auto& state : states) {
                // English gets all four states and the other three languages only "changed". That
                // makes 4 + 3 = 7 windows per appearance and 14 screenshots in all.
                if (QByteArray(locale) != "en_US" && QByteArray(state.name) != "changed") continue;
                AgreementWindow s(QString("1.1"), state.stored, state.summary, state.document);
                // A translation that was not applied would still give a plausible English picture.
                // This check makes that fail for Russian.
                if (QByteArray(locale) == "ru_RU") {
                    EXPECT_EQ(s.text("title"), QString::fromUtf8("Лицензионное соглашение изменилось"));
                }
                screenshot(s.view.get(), QStringLiteral("agreement-%1-%2-%3")
                                             .arg(state.name, appearanceName(appearance), QString(locale).left(2)));
            }
        }
    }
    // The translator, the default locale and the palette belong to the whole process, so they are
    // put back for tests that run later.
    setLanguage("en_US");
    setAppearance(Appearance::light);
}

} // namespace
