/*
 * Finds the agreement through the catalog and turns its HTML into a document with uniform fonts
 * and one colour. bundled() settles the catalog entry and the file URL once; text() opens that
 * file again on each call, so a file that existed at lookup can still fail later and yield null.
 * Restyling takes two passes, first collecting the runs and then formatting them.
 */
#include "App/Legal/LicenseAgreementDocument.h"

#include "Core/Legal/LicenseDateText.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// The explicit pitch flag wins; failing that, a family whose lower-cased name contains "courier"
// or "mono" counts, so "Courier New" and "DejaVu Sans Mono" both match.
bool isFixedPitch(const QTextCharFormat& format) {
    if (format.fontFixedPitch()) return true;
    // Qt's HTML import marks <code>, <tt> and <pre> by family only.
    for (const QString& family : format.fontFamilies().toStringList()) {
        const QString name = family.toLower();
        if (name.contains(QLatin1String("courier")) || name.contains(QLatin1String("mono"))) return true;
    }
    return false;
}

} // namespace

std::optional<LicenseAgreementDocument> LicenseAgreementDocument::bundled(const QString& directory) {
    const std::optional<LicenseCatalog> catalog = LicenseCatalog::read(directory);
    if (!catalog) return std::nullopt;
    std::optional<LicenseComponent> agreement = catalog->agreement();
    if (!agreement) return std::nullopt;
    const std::optional<QUrl> url = catalog->fileURL(agreement->textFile);
    if (!url || !QFileInfo::exists(url->toLocalFile())) return std::nullopt;
    return LicenseAgreementDocument{std::move(*agreement), *url};
}

QString LicenseAgreementDocument::versionCaption() const {
    const QString effective = component.effective ? LicenseDateText::effective(*component.effective) : QString();
    return tr("Version %1 · Effective %2").arg(component.version, effective);
}

std::unique_ptr<QTextDocument> LicenseAgreementDocument::text(const QColor& color) const {
    QFile file(htmlURL.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return nullptr;
    // The decoder remembers malformed input, so hasError() has to be asked after decoding; a bad
    // byte sequence gives null rather than text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString html = decoder(bytes);
    if (decoder.hasError()) return nullptr;

    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto document = std::make_unique<QTextDocument>();
    QFont base = general;
    base.setPointSizeF(12);
    document->setDefaultFont(base);
    document->setHtml(html);

    // Merging a format can split or join fragments, which would disturb the block iterators, so
    // the runs are noted first. Formatting moves no characters, so their positions stay valid in
    // the second pass.
    struct Run {
        int position;
        int length;
        QTextCharFormat format;
    };
    std::vector<Run> runs;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const bool fixedPitch = isFixedPitch(format);
            QTextCharFormat restyled;
            restyled.setFontFamilies(QStringList{fixedPitch ? fixed.family() : general.family()});
            restyled.setFontFixedPitch(fixedPitch);
            // DemiBold and heavier become Bold, lighter weights Normal; fixed-pitch runs are
            // Normal whatever their weight.
            restyled.setFontWeight(!fixedPitch && format.fontWeight() >= QFont::DemiBold ? QFont::Bold : QFont::Normal);
            restyled.setFontItalic(false);
            restyled.setForeground(color);
            runs.push_back({fragment.position(), fragment.length(), restyled});
        }
    }
    QTextCursor cursor(document.get());
    for (const Run& run : runs) {
        cursor.setPosition(run.position);
        cursor.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
        // Only properties set in the run's format are replaced. Font size isn't among them, so
        // sizes from the HTML survive.
        cursor.mergeCharFormat(run.format);
    }
    return document;
}
