#pragma once

// Printing the agreement and saving it as PDF or as the shipped HTML file.
// Printed and PDF pages set the text in a 468 pt column (the side margins
// fitted to the paper), black on white whatever the palette.
//
// Thread: the GUI thread.

#include "App/Legal/LicenseAgreementDocument.h"

#include <QPagedPaintDevice>
#include <QString>
#include <QWidget>

#include <memory>

namespace LicenseDocumentOutput {

enum class SaveFormat { pdf, html };

inline constexpr qreal kTextColumnPoints = 468;

// The restyled text in black, laid out 468 pt wide; nothing without text.
std::unique_ptr<QTextDocument> printView(const LicenseAgreementDocument& document);

// Lays the text out on `device`'s pages; false when there is no text or the
// device could not be painted on.
bool printTo(const LicenseAgreementDocument& document, QPagedPaintDevice& device);

// The print dialog (window-modal over `window` when given), then the print
// job titled with the component's name.
void printDocument(const LicenseAgreementDocument& document, QWidget* window);

// Writes a PDF to `path`, replacing the file only when the whole PDF was written.
bool writePDF(const LicenseAgreementDocument& document, const QString& path);

// Writes `format` to `path` through a temporary file in the same folder that
// is renamed over the target, so a failure leaves any old file as it was.
// HTML is the shipped file byte for byte.
bool saveAs(const LicenseAgreementDocument& document, const QString& path, SaveFormat format);

// saveAs(), and on failure a warning naming the file (window-modal over
// `window` when given). Returns whether the file was saved.
bool saveChosen(const LicenseAgreementDocument& document, const QString& path, SaveFormat format, QWidget* window);

// The save dialog (window-modal over `window`, else application-modal); on
// acceptance saveChosen() with the chosen name and format.
void save(const LicenseAgreementDocument& document, QWidget* window);

} // namespace LicenseDocumentOutput
