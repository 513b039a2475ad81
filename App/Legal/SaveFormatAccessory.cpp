/*
 * Sets up a save dialog for the two formats and keeps the file name's extension in step with the
 * chosen filter. The dialog's selected filter is the only record of the format: format() reads it
 * back instead of storing a copy. The object is a child of the dialog and dies with it.
 */
#include "App/Legal/SaveFormatAccessory.h"

#include <QFileInfo>

using LicenseDocumentOutput::SaveFormat;

SaveFormatAccessory::SaveFormatAccessory(QFileDialog* panel) : QObject(panel), m_panel(panel) {
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setOption(QFileDialog::HideNameFilterDetails, true);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::FileType, tr("Format:"));
    panel->setNameFilters({filterText(SaveFormat::pdf), filterText(SaveFormat::html)});
    panel->selectNameFilter(filterText(SaveFormat::pdf));
    panel->setDefaultSuffix(extension(SaveFormat::pdf));
    panel->selectFile(LicenseAgreementDocument::tr("Kestrin License Agreement") + QStringLiteral(".pdf"));
    connect(panel, &QFileDialog::filterSelected, this, &SaveFormatAccessory::formatChanged);
}

QString SaveFormatAccessory::filterText(SaveFormat format) {
    return format == SaveFormat::html ? tr("Web Page (HTML)") + QStringLiteral(" (*.html *.htm)")
                                      : tr("PDF") + QStringLiteral(" (*.pdf)");
}

QString SaveFormatAccessory::extension(SaveFormat format) {
    return format == SaveFormat::html ? QStringLiteral("html") : QStringLiteral("pdf");
}

// Anything that doesn't start with the translated HTML title counts as PDF, so an empty or unknown
// filter gives PDF too.
SaveFormat SaveFormatAccessory::formatOfFilter(const QString& filter) {
    // The dialog hides the patterns, so a filter may come with or without them.
    return filter.startsWith(tr("Web Page (HTML)")) ? SaveFormat::html : SaveFormat::pdf;
}

SaveFormat SaveFormatAccessory::format() const {
    return m_panel ? formatOfFilter(m_panel->selectedNameFilter()) : SaveFormat::pdf;
}

// Only the last extension is replaced: with HTML chosen, "Terms v2.1.pdf" has the base name "Terms
// v2.1" and becomes "Terms v2.1.html". Without a typed name only the default suffix changes.
void SaveFormatAccessory::formatChanged(const QString& filter) {
    if (!m_panel) return;
    const SaveFormat chosen = formatOfFilter(filter);
    m_panel->setDefaultSuffix(extension(chosen));
    const QStringList names = m_panel->selectedFiles();
    if (names.isEmpty()) return;
    const QFileInfo typed(names.first());
    if (typed.fileName().isEmpty()) return;
    m_panel->selectFile(typed.completeBaseName() + QLatin1Char('.') + extension(chosen));
}
