// The agreement document: loading, the caption, the restyled text, and
// printing and saving (HTML byte for byte, PDF text and colours, the format
// choice, and a failed save that keeps the old file and warns). This program
// runs with TZ=America/Los_Angeles.
#include "App/Legal/LicenseDocumentOutput.h"
#include "App/Legal/SaveFormatAccessory.h"
#include "legal_test_support.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBlock>

using namespace legal_test;
using LicenseDocumentOutput::SaveFormat;

namespace {

// Each phrase carries one kind of formatting and so becomes a run of its own, which formatOf can
// find by its words. Changing a phrase means changing the tests that search for it.
const QByteArray kFixtureHTML =
    "<html><body><p>Plain words <b>bold words</b> <i>italic words</i> <code>mono words</code> "
    "<span style=\"font-size:20pt\">big words</span> <font color=\"#ff0000\">red words</font></p>"
    "<p>Second paragraph of the agreement.</p></body></html>";

// The extra text lands right after the quoted file name, so it must begin with a comma, as in
// ,"effective":"2024-11-05". With the defaults the entry has no effective date.
QByteArray manifest(const char* agreementExtra = "", const char* textFile = "agreement.html") {
    return QByteArray(R"({"components":[{"id":"eula","name":"Kestrin License Agreement","version":"2.1","spdx":"LicenseRef-EULA","group":"app","textFile":")") +
           textFile + "\"" + agreementExtra + "}]}";
}

// The HTML is written as agreement.html whatever name the manifest gives, so a manifest naming
// absent.html points at nothing. The directory vanishes with this object, which must outlive any
// document that still reads its files.
struct Directory {
    QTemporaryDir dir;
    Directory(const QByteArray& manifestBytes, const QByteArray& html = kFixtureHTML) {
        writeFile(dir.filePath("licenses.json"), manifestBytes);
        writeFile(dir.filePath("agreement.html"), html);
    }
    // Loads from disk anew on each call. It is meant for manifests that load; the test of refused
    // manifests calls bundled() itself.
    LicenseAgreementDocument document() const {
        const auto document = LicenseAgreementDocument::bundled(dir.path());
        EXPECT_TRUE(document);
        return *document;
    }
};

// The fragment whose text contains `words`.
QTextCharFormat formatOf(const QTextDocument& document, const QString& words) {
    // A fragment is a stretch of text with one format, so words that cross a change of format are
    // not found. If several fragments contain the words, the first one wins.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(words)) return it.fragment().charFormat();
        }
    }
    // Records the failure and hands back a default format, so the caller goes on to its remaining
    // checks.
    ADD_FAILURE() << "no run " << words.toStdString();
    return {};
}

// Waits up to 60 seconds and expects exit code 0. Only standard output is returned; standard error
// appears in the failure message. The PDF test needs pdftotext and pdftoppm on the search path.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(LicenseAgreementDocument, BundledNeedsCatalogAgreementAndFile) {
    app();
    const struct {
        const char* what;
        QByteArray manifest;
        bool present;
    } cases[] = {
        {"complete", manifest(), true},
        {"no catalog", "{", false},
        {"no agreement entry",
         R"({"components":[{"id":"x","name":"x","version":"1","spdx":"MIT","group":"torrent","textFile":"agreement.html","linkage":"l","homepage":"https://a.b/","lgpl":false}]})",
         false},
        {"file outside the directory", manifest("", "../agreement.html"), false},
        {"file missing", manifest("", "absent.html"), false},
    };
    for (const auto& c : cases) {
        // agreement.html exists in every row, so the row without an agreement entry is refused for
        // what its catalog lacks and not for want of a file.
        Directory d(c.manifest);
        EXPECT_EQ(LicenseAgreementDocument::bundled(d.dir.path()).has_value(), c.present) << c.what;
    }
}

TEST(LicenseAgreementDocument, CaptionInFourLocales) {
    app();
    // The zone lies west of UTC, where a date mistaken for midnight UTC slips back a day:
    // 2024-11-05 00:00 UTC is 16:00 on November 4 in Los Angeles. The captions below would then
    // show the 4th.
    ASSERT_EQ(qgetenv("TZ"), "America/Los_Angeles");
    Directory dated(manifest(R"(,"effective":"2024-11-05")"));
    Directory undated(manifest());
    const struct {
        const char* locale;
        const char* caption;
    } cases[] = {
        {"en_US", "Version 2.1 · Effective November 5, 2024"},
        {"ru_RU", "Version 2.1 · Effective 5 ноября 2024\u202Fг."},
        {"es_ES", "Version 2.1 · Effective 5 de noviembre de 2024"},
        {"uk_UA", "Version 2.1 · Effective 5 листопада 2024\u202Fр."},
    };
    for (const auto& c : cases) {
        // Changes only the locale and installs no translator, so "Version" and "Effective" stay
        // English while the date takes each language's form.
        QLocale::setDefault(QLocale(c.locale));
        EXPECT_EQ(dated.document().versionCaption(), QString::fromUtf8(c.caption)) << c.locale;
    }
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    // Without an effective date the caption keeps its label and ends in a space with nothing after
    // it.
    EXPECT_EQ(undated.document().versionCaption(), QString::fromUtf8("Version 2.1 · Effective "));
}

TEST(LicenseAgreementDocument, TextIsRestyled) {
    app();
    Directory d(manifest());
    const std::unique_ptr<QTextDocument> text = d.document().text(Qt::blue);
    ASSERT_TRUE(text);
    // The expected families are asked of the system, because their names differ from one machine
    // to another.
    const QString general = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    EXPECT_EQ(text->defaultFont().pointSizeF(), 12);  // runs without a size

    const QTextCharFormat plain = formatOf(*text, "Plain words");
    EXPECT_EQ(plain.fontFamilies().toStringList(), QStringList{general});
    // A run without a size of its own must stay that way, so that it takes the document's default
    // of 12 points. The 20 point run below shows that an explicit size survives.
    EXPECT_FALSE(plain.hasProperty(QTextFormat::FontPointSize));
    EXPECT_EQ(plain.fontWeight(), QFont::Normal);

    EXPECT_EQ(formatOf(*text, "bold words").fontWeight(), QFont::Bold);
    // The fixture marks these words as italic, and the restyling drops that, although it keeps
    // bold.
    EXPECT_FALSE(formatOf(*text, "italic words").fontItalic());
    const QTextCharFormat mono = formatOf(*text, "mono words");
    EXPECT_EQ(mono.fontFamilies().toStringList(), QStringList{fixed});
    EXPECT_TRUE(mono.fontFixedPitch());
    EXPECT_EQ(formatOf(*text, "big words").fontPointSize(), 20);
    // The list includes the run that the HTML colours red: the colour passed to text() replaces
    // the one in the file.
    for (const char* words : {"Plain words", "bold words", "mono words", "red words", "Second paragraph"}) {
        EXPECT_EQ(formatOf(*text, words).foreground().color(), QColor(Qt::blue)) << words;
    }
    EXPECT_TRUE(text->toPlainText().contains("Second paragraph of the agreement."));
}

TEST(LicenseAgreementDocument, UnreadableTextGivesNothing) {
    app();
    // The bad bytes stand between valid ones, and the document itself still loads. It is only
    // text(), and printView() with it, that gives nothing.
    Directory d(manifest(), QByteArray("<p>\xff\xfe broken</p>"));
    EXPECT_FALSE(d.document().text(Qt::black));
    EXPECT_FALSE(LicenseDocumentOutput::printView(d.document()));
}

TEST(LicenseDocumentOutput, HTMLIsTheShippedFileByteForByte) {
    app();
    Directory d(manifest());
    QTemporaryDir out;
    const QString target = out.filePath("saved.html");
    // The target already exists, so the save has to replace a file and not merely create one.
    writeFile(target, "an older file");
    ASSERT_TRUE(LicenseDocumentOutput::saveAs(d.document(), target, SaveFormat::html));
    EXPECT_EQ(readFile(target), kFixtureHTML);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left behind
}

TEST(LicenseDocumentOutput, PDFIsBlackOnWhiteInATextColumnUnderTheDarkPalette) {
    app();
    // A light text colour taken from the dark palette would be nearly invisible on paper. The
    // pixel counts below would show it.
    setAppearance(Appearance::dark);
    Directory d(manifest());
    QTemporaryDir out;
    const QString pdf = out.filePath("agreement.pdf");
    ASSERT_TRUE(LicenseDocumentOutput::writePDF(d.document(), pdf));
    EXPECT_TRUE(readFile(pdf).startsWith("%PDF"));
    // The dash as output name sends the text to standard output, which run() returns.
    const QString words = run("pdftotext", {"-layout", pdf, "-"});
    EXPECT_TRUE(words.contains("bold words")) << words.toStdString();
    EXPECT_TRUE(words.contains("Second paragraph of the agreement.")) << words.toStdString();

    // Every word lies in a 468 pt column centred on the page.
    const QString boxes = run("pdftotext", {"-bbox", pdf, "-"});
    const QRegularExpression page(R"re(<page width="([0-9.]+)")re");
    const auto pageMatch = page.match(boxes);
    ASSERT_TRUE(pageMatch.hasMatch());
    // The margin left on each side, in points. On a US Letter page, 612 wide, it is (612 - 468) /
    // 2 = 72, so words may lie between 71 and 541 with the 1 point of tolerance.
    const double side = (pageMatch.captured(1).toDouble() - 468) / 2;
    const QRegularExpression word(R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)")re");
    int count = 0;
    for (auto it = word.globalMatch(boxes); it.hasNext(); ++count) {
        const auto m = it.next();
        EXPECT_GE(m.captured(1).toDouble(), side - 1);
        EXPECT_LE(m.captured(2).toDouble(), side + 468 + 1);
    }
    // Guards the loop above: if the pattern matched no words, its checks would never run and the
    // test would pass without testing the column.
    EXPECT_GT(count, 10);

    // With -singlefile the tool adds no page number, so the result is page.png. At 40 dpi a Letter
    // page is just 340 by 440 pixels, which keeps the loop over all pixels short.
    run("pdftoppm", {"-r", "40", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, out.filePath("page")});
    const QImage image(out.filePath("page.png"));
    ASSERT_FALSE(image.isNull());
    // Each pixel falls into one class. Channels all above 240 count as light, channels within 12
    // of their neighbour as dark, which takes in grey edges, and the rest as other. Pure red (255,
    // 0, 0) is other.
    int dark = 0, light = 0, other = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 240 && c.green() > 240 && c.blue() > 240) ++light;
            else if (std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12) ++dark;  // black, antialiased
            else ++other;
        }
    }
    EXPECT_GT(light, image.width() * image.height() * 9 / 10);  // a white page
    EXPECT_GT(dark, 0);
    EXPECT_EQ(other, 0);  // no colour: the red run is black too
    setAppearance(Appearance::light);
}

TEST(LicenseDocumentOutput, SaveDialogSwapsTheExtensionAndKeepsTheStem) {
    app();
    Directory d(manifest());
    QTemporaryDir out;
    QWidget window;
    window.show();
    // Returns while the dialog is still open, so the test can find it among the window's children
    // by name and work it like a user.
    LicenseDocumentOutput::save(d.document(), &window);
    auto* panel = window.findChild<QFileDialog*>("saveAgreement");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->labelText(QFileDialog::FileType), "Format:");
    ASSERT_EQ(panel->selectedFiles().size(), 1);
    EXPECT_TRUE(panel->selectedFiles().first().endsWith("/Kestrin License Agreement.pdf"));

    // Leaves the directory the dialog started in, so that accepting writes into the temporary one.
    panel->setDirectory(out.path());
    panel->selectFile("My Copy.pdf");
    // This is the object name inside Qt's own file dialog. A native platform dialog has no such
    // child, so the test relies on the Qt dialog being used.
    auto* formats = panel->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_TRUE(formats);
    ASSERT_EQ(formats->count(), 2);
    EXPECT_EQ(formats->itemText(0), "PDF");
    EXPECT_EQ(formats->itemText(1), "Web Page (HTML)");
    formats->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt reserves for a choice by the
    // user, so the test emits it.
    emit formats->activated(1);
    pump();
    EXPECT_EQ(QFileInfo(panel->selectedFiles().first()).fileName(), "My Copy.html");
    formats->setCurrentIndex(0);
    emit formats->activated(0);
    pump();
    EXPECT_EQ(QFileInfo(panel->selectedFiles().first()).fileName(), "My Copy.pdf");
    formats->setCurrentIndex(1);
    emit formats->activated(1);
    pump();

    EXPECT_EQ(SaveFormatAccessory::formatOfFilter(panel->selectedNameFilter()), SaveFormat::html);
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual and still runs the file dialog's version.
    static_cast<QDialog*>(panel)->accept();
    pump();
    EXPECT_EQ(readFile(out.filePath("My Copy.html")), kFixtureHTML);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"My Copy.html"});

    // Without a window the dialog is application-modal.
    LicenseDocumentOutput::save(d.document(), nullptr);
    QFileDialog* free = nullptr;
    // A dialog without a parent is nobody's child, so it is looked for among the top-level
    // widgets. The visibility check passes over the dialog accepted above, which has the same
    // name.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "saveAgreement" && w->isVisible()) free = qobject_cast<QFileDialog*>(w);
    }
    ASSERT_TRUE(free);
    EXPECT_EQ(free->windowModality(), Qt::ApplicationModal);
    free->reject();
}

TEST(LicenseDocumentOutput, FailedSaveKeepsTheOldFileAndWarns) {
    app();
    QTemporaryDir out;
    QWidget window;
    window.show();
    const struct {
        const char* what;
        SaveFormat format;
        QByteArray html;
        bool removeSource;
    } cases[] = {
        {"HTML whose shipped file vanished", SaveFormat::html, kFixtureHTML, true},
        {"PDF of an unreadable text", SaveFormat::pdf, QByteArray("<p>\xff broken</p>"), false},
    };
    for (const auto& c : cases) {
        Directory d(manifest(), c.html);
        // Loaded before the source is removed, so the save meets the missing file itself and
        // loading does not fail first.
        const LicenseAgreementDocument document = d.document();
        if (c.removeSource) QFile::remove(d.dir.filePath("agreement.html"));
        // The extension belongs to neither format, which shows that the format argument decides
        // and not the file name.
        const QString target = out.filePath("keep-me.out");
        writeFile(target, "the user's own file");
        EXPECT_FALSE(LicenseDocumentOutput::saveChosen(document, target, c.format, &window)) << c.what;
        EXPECT_EQ(readFile(target), "the user's own file") << c.what;
        auto* warning = window.findChild<QMessageBox*>("saveFailure");
        ASSERT_TRUE(warning) << c.what;
        EXPECT_TRUE(warning->text().contains("keep-me.out")) << c.what;
        EXPECT_EQ(warning->icon(), QMessageBox::Warning);
        // The warning is a child of the window that all rows share. Left in place, it would be
        // found again in the next row and hide a warning that never came.
        delete warning;
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << c.what;
    }
}

} // namespace
