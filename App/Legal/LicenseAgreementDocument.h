#pragma once

// The end-user agreement as shipped: the catalog's agreement entry and its
// HTML file in the licence directory, the caption shown above it, and its
// text restyled for display and printing.
//
// Thread: the GUI thread (fonts come from the platform).

#include "Core/Legal/LicenseCatalog.h"

#include <QColor>
#include <QCoreApplication>
#include <QTextDocument>
#include <QUrl>

#include <memory>
#include <optional>

struct LicenseAgreementDocument {
    Q_DECLARE_TR_FUNCTIONS(LicenseAgreementDocument)

public:
    LicenseComponent component;  // the catalog's agreement entry
    QUrl htmlURL;                // its textFile, resolved inside the licence directory

    // The document of the catalog in `directory`; nothing when the catalog is
    // unreadable, has no agreement, or its file leaves the directory or is
    // missing. Reads the manifest synchronously.
    static std::optional<LicenseAgreementDocument> bundled(const QString& directory);

    // "Version %1 · Effective %2", the date in the long style or empty.
    QString versionCaption() const;

    // The agreement in the system typeface: fixed-pitch runs in the system
    // fixed font at their size, bold kept, italics dropped, every run in
    // `color`, runs without a size at 12 pt. Nothing when the file cannot be
    // read as UTF-8 text. The file is read anew on every call.
    std::unique_ptr<QTextDocument> text(const QColor& color) const;
};
