/*
 * Puts the agreement out as a print job, a PDF or a copy of its HTML. Printing and PDF share
 * printTo(), which paginates the document from printView() for the paged device it is given; the
 * HTML path copies bytes and lays out no text. The panels don't block: their handlers hold copies
 * of the document and finish the work after printDocument() or save() has returned.
 */
#include "App/Legal/LicenseDocumentOutput.h"

#include "App/Legal/SaveFormatAccessory.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QScreen>
#include <QTextFrame>

namespace LicenseDocumentOutput {

namespace {

// Top and bottom margin of a page; at 72 points to the inch this is 0.75 inch.
constexpr qreal kVerticalMarginPoints = 54;

// A sheet over `window`, else an application-modal dialog (QDialog::open()
// would make a parentless dialog window-modal to nothing).
void present(QDialog* dialog, QWidget* window) {
    if (window) {
        dialog->open();
        return;
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}

// Dots per inch of a text layout without its own paint device (Qt lays such
// documents out at the screen's logical resolution).
qreal layoutDpi() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) return qRound(screen->logicalDotsPerInchX());
    return 100;
}

bool commitSaveFile(QSaveFile& file) {
    if (!file.commit()) {
        qWarning("Saving %s failed: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// Copies the shipped bytes unchanged, without decoding them. An early return leaves the QSaveFile
// uncommitted, so its temporary data is dropped and a file already at `path` stays as it was.
bool writeHTML(const LicenseAgreementDocument& document, const QString& path) {
    QFile source(document.htmlURL.toLocalFile());
    if (!source.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError) return false;
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size()) return false;
    return commitSaveFile(target);
}

void showSaveFailure(QWidget* window, const QString& path) {
    auto* box = new QMessageBox(QMessageBox::Warning, LicenseAgreementDocument::tr("The License Agreement Could Not Be Saved"),
                                LicenseAgreementDocument::tr("“%1” could not be written. Any file already there was left unchanged.")
                                    .arg(QFileInfo(path).fileName()),
                                QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("saveFailure"));
    present(box, window);
}

} // namespace

std::unique_ptr<QTextDocument> printView(const LicenseAgreementDocument& document) {
    std::unique_ptr<QTextDocument> text = document.text(Qt::black);
    if (!text) return nullptr;
    // The root frame's margin and the document margin both go to zero, so the text fills the whole
    // column and the page margins come from the device's layout alone.
    QTextFrameFormat frame = text->rootFrame()->frameFormat();
    frame.setMargin(0);
    text->rootFrame()->setFrameFormat(frame);
    text->setDocumentMargin(0);
    text->setTextWidth(kTextColumnPoints * layoutDpi() / 72.0);
    return text;
}

bool printTo(const LicenseAgreementDocument& document, QPagedPaintDevice& device) {
    std::unique_ptr<QTextDocument> text = printView(document);
    if (!text) return false;
    QPageLayout layout = device.pageLayout();
    layout.setUnits(QPageLayout::Point);
    const QRectF paper = layout.fullRectPoints();
    // Centres the column: with paper 612 points wide, a column of 468, say, would leave 72 on each
    // side. Paper narrower than the column gives 0 rather than a negative margin.
    const qreal side = std::max<qreal>(0, (paper.width() - kTextColumnPoints) / 2);
    // The minimum margins are cleared first, because QPageLayout refuses margins below them and
    // `side` can be 0.
    layout.setMinimumMargins(QMarginsF());
    layout.setMargins(QMarginsF(side, kVerticalMarginPoints, side, kVerticalMarginPoints));
    if (!device.setPageLayout(layout)) return false;
    // Paginated at the column's size, so print() keeps our margins and adds none.
    const qreal scale = layoutDpi() / 72.0;
    // On paper 792 points high the text height is 792 - 108 = 684 points, or 912 layout units at
    // 96 dpi.
    text->setPageSize(QSizeF(kTextColumnPoints * scale, (paper.height() - 2 * kVerticalMarginPoints) * scale));
    text->print(&device);
    // print() returns nothing, so true means the pages were handed to the device, not that the
    // output is known to be complete.
    return true;
}

void printDocument(const LicenseAgreementDocument& document, QWidget* window) {
    if (!document.text(Qt::black)) return;
    // On the heap because the dialog outlives this function. The finished signal comes for accept
    // and cancel alike, so the handler frees the printer in both cases.
    auto* printer = new QPrinter(QPrinter::HighResolution);
    printer->setDocName(document.component.name);
    auto* dialog = new QPrintDialog(printer, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [printer, document](int result) {
        if (result == QDialog::Accepted) printTo(document, *printer);
        delete printer;
    });
    present(dialog, window);
}

bool writePDF(const LicenseAgreementDocument& document, const QString& path) {
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly)) return false;
    {
        // The block ends the writer before the target's size is read and the file committed, so no
        // output is still pending then.
        QPdfWriter writer(&target);
        writer.setTitle(document.component.name);
        writer.setCreator(QStringLiteral("Kestrin"));
        if (!printTo(document, writer)) {
            target.cancelWriting();
            return false;
        }
    }
    // A PDF without a single byte counts as a failure, and cancelling keeps the empty file from
    // replacing an existing one.
    if (target.size() == 0) {
        target.cancelWriting();
        return false;
    }
    return commitSaveFile(target);
}

bool saveAs(const LicenseAgreementDocument& document, const QString& path, SaveFormat format) {
    return format == SaveFormat::html ? writeHTML(document, path) : writePDF(document, path);
}

bool saveChosen(const LicenseAgreementDocument& document, const QString& path, SaveFormat format, QWidget* window) {
    if (saveAs(document, path, format)) return true;
    showSaveFailure(window, path);
    return false;
}

void save(const LicenseAgreementDocument& document, QWidget* window) {
    auto* panel = new QFileDialog(window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("saveAgreement"));
    auto* accessory = new SaveFormatAccessory(panel);
    // The panel is answered later, so the window is held by a pointer that turns null if it is
    // destroyed; present() can then still show the failure box.
    QPointer<QWidget> parent = window;
    // The format is read when the panel is accepted, so the last choice counts; only the first
    // selected name is used.
    QObject::connect(panel, &QFileDialog::accepted, panel, [panel, accessory, document, parent] {
        const QStringList names = panel->selectedFiles();
        if (names.isEmpty()) return;
        saveChosen(document, names.first(), accessory->format(), parent);
    });
    present(panel, window);
}

} // namespace LicenseDocumentOutput
