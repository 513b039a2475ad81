#pragma once

// The licence-notice catalog: the manifest "licenses.json" in the licence
// directory (share/kestrin/Licenses of the install tree), its entries, and
// the sidebar sections built from them. The agreement is the first entry of
// group `app`.
//
// Every type here is an immutable value and may cross threads. `read` does
// file input on the caller's thread; `load` does it on the shared pool. The
// application never writes the manifest or any file it names.

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <array>
#include <optional>
#include <vector>

// Sections of the licence window, in sidebar order. `toolkit` holds the
// interface and support libraries (Qt, QCoro, nlohmann-json, ICU).
enum class LicenseGroup { app, mediaLGPL, libvlc, torrent, toolkit, updater };

inline constexpr std::array<LicenseGroup, 6> kLicenseGroups = {
    LicenseGroup::app,     LicenseGroup::mediaLGPL, LicenseGroup::libvlc,
    LicenseGroup::torrent, LicenseGroup::toolkit,   LicenseGroup::updater,
};

// The manifest's spelling of a group ("app", "media-lgpl", …), and back
// (case-sensitive; nothing for any other text).
QString rawValue(LicenseGroup group);
std::optional<LicenseGroup> licenseGroup(const QString& rawValue);

struct LicenseSourceArchive {
    QUrl url;
    QString name;
    QString sha256;  // shown as written

    friend bool operator==(const LicenseSourceArchive&, const LicenseSourceArchive&) = default;
};

struct LicenseComponent {
    QString id;
    QString name;
    QString version;  // for the agreement: the agreement version (dotted integers)
    QString spdx;
    LicenseGroup group = LicenseGroup::app;
    std::optional<QString> linkage;
    std::optional<QUrl> homepage;
    std::optional<QString> note;
    QString textFile;                      // relative to the catalog directory
    std::optional<QString> plainTextFile;  // preferred by the viewer
    std::optional<QString> effective;      // "yyyy-MM-dd" by convention, not checked
    std::optional<QString> changeSummary;
    bool lgpl = false;
    std::optional<LicenseSourceArchive> sourceArchive;
    std::optional<QString> instructionsFile;

    bool isAgreement() const { return group == LicenseGroup::app; }
    // Sidebar label: "Proprietary" (translated) for `app`; otherwise `spdx`
    // with "-or-later" → "+", "-only" and "-Clause" removed, in that order.
    QString licenseLabel() const;

    friend bool operator==(const LicenseComponent&, const LicenseComponent&) = default;
};

struct LicenseSection {
    LicenseGroup group;
    std::vector<LicenseComponent> components;  // manifest order, never empty

    friend bool operator==(const LicenseSection&, const LicenseSection&) = default;
};

class LicenseCatalog {
    Q_DECLARE_TR_FUNCTIONS(LicenseCatalog)

public:
    QString directory;                       // as given to read(); every file name is relative to it
    std::vector<LicenseComponent> components; // manifest order, never empty

    // `../share/kestrin/Licenses` next to the running executable's folder
    // (bin/); the build tree stages the same layout.
    static QString bundledDirectory();
    // The catalog in `directory`, or nothing when the manifest is missing,
    // unreadable or breaks any rule of its format.
    static std::optional<LicenseCatalog> read(const QString& directory);
    // read() on the shared pool; resumes on the caller's thread.
    static QCoro::Task<std::optional<LicenseCatalog>> load(QString directory);
    // The manifest bytes' catalog for `directory` (no file input).
    static std::optional<LicenseCatalog> decode(const QByteArray& manifest, const QString& directory);

    // The localized title of a group, also the search-independent header text.
    static QString title(LicenseGroup group);

    // First entry of group `app` in manifest order.
    std::optional<LicenseComponent> agreement() const;
    // The file `name` inside `directory`, or nothing when the cleaned path
    // would leave it or name the directory itself. Purely lexical.
    std::optional<QUrl> fileURL(const QString& name) const;
    // Groups in sidebar order with the entries whose name, spdx or label
    // contains the trimmed query (case and diacritics ignored); empty groups
    // left out. An empty query passes everything.
    std::vector<LicenseSection> sections(const QString& query) const;
    // First entry with this id.
    std::optional<LicenseComponent> component(const QString& id) const;

    friend bool operator==(const LicenseCatalog&, const LicenseCatalog&) = default;
};
