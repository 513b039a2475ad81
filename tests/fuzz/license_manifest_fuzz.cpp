// The licence manifest and agreement versions over arbitrary bytes: never
// crashes, and every catalog accepted keeps the invariants its readers rely
// on (entries present, library entries complete, file names contained).
#include "Core/Legal/LicenseCatalog.h"
#include "Core/Legal/LicenseVersion.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    // Text that parses must not be older than itself, nor older than itself with ".0" added, so
    // "1.2" and "1.2.0" must not rank as an upgrade. Text that does not parse must count as older
    // than "1".
    if (const auto parts = LicenseVersion::parse(text)) {
        if (parts->empty()) std::abort();
        if (LicenseVersion::isOlder(text, text)) std::abort();
        if (LicenseVersion::isOlder(text, text + QStringLiteral(".0"))) std::abort();
    } else if (!LicenseVersion::isOlder(text, QStringLiteral("1"))) {
        std::abort();
    }

    const QString directory = QStringLiteral("/opt/Kestrin/share/kestrin/Licenses");
    const auto catalog = LicenseCatalog::decode(bytes, directory);
    if (!catalog) return 0;
    if (catalog->components.empty()) std::abort();
    for (const LicenseComponent& entry : catalog->components) {
        // Only agreements may lack a linkage or homepage.
        if (!entry.isAgreement() && (!entry.linkage || !entry.homepage)) std::abort();
        // Absent optional names become null strings, so fileURL is tried with those too; it may
        // return nothing.
        for (const QString& name : {entry.textFile, entry.plainTextFile.value_or(QString()),
                                    entry.instructionsFile.value_or(QString())}) {
            const auto url = catalog->fileURL(name);
            // The added slash keeps a sibling such as "Licenses2" from matching as a prefix.
            if (url && !url->toLocalFile().startsWith(directory + QLatin1Char('/'))) std::abort();
        }
        (void)entry.licenseLabel();
    }
    std::size_t shown = 0;
    for (const LicenseSection& section : catalog->sections(QString())) {
        if (section.components.empty()) std::abort();
        shown += section.components.size();
    }
    // With an empty query the section sizes must add up to the component count, so a dropped
    // component or one listed twice changes the sum.
    if (shown != catalog->components.size()) std::abort();
    (void)catalog->sections(text.left(16));
    return 0;
}
