/*
 * Turns manifest bytes into a LicenseCatalog and answers lookups over it. Control runs from load
 * through read to decode, which passes each array element to decodeEntry, and that passes a
 * present archive object to decodeArchive. Decoding is all or nothing: one bad entry yields no
 * catalog, so the lookups need not handle half-filled entries. They scan the decoded vector in
 * manifest order and keep no state between calls.
 */
#include "Core/Legal/LicenseCatalog.h"

#include "Core/Async/SharedPool.h"
#include "Core/SearchFolding.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr const char* kManifestName = "licenses.json";

// Strict readers of one key. A violation (wrong JSON type, a required key
// absent or null) makes the whole manifest fail; an optional key given as
// null counts as absent.
class EntryReader {
public:
    explicit EntryReader(const QJsonObject& object) : m_object(object) {}

    bool failed() const { return m_failed; }

    // Returns an empty string on a violation, which looks the same as a key written as "". Callers
    // must test failed() before relying on the result.
    QString required(const char* key) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isString()) {
            m_failed = true;
            return {};
        }
        return value.toString();
    }

    std::optional<QString> optional(const char* key) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) return std::nullopt;
        if (!value.isString()) {
            m_failed = true;
            return std::nullopt;
        }
        return value.toString();
    }

    std::optional<bool> optionalBool(const char* key) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) return std::nullopt;
        if (!value.isBool()) {
            m_failed = true;
            return std::nullopt;
        }
        return value.toBool();
    }

    // Builds on optional(), so null still counts as absent and a non-string has already set the
    // flag when the early return is taken. StrictMode turns a malformed URL into a violation
    // instead of letting the tolerant parser repair it.
    std::optional<QUrl> optionalURL(const char* key) {
        const std::optional<QString> text = optional(key);
        if (!text) return std::nullopt;
        const QUrl url(*text, QUrl::StrictMode);
        if (text->isEmpty() || !url.isValid()) {
            m_failed = true;
            return std::nullopt;
        }
        return url;
    }

    std::optional<QJsonObject> optionalObject(const char* key) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) return std::nullopt;
        if (!value.isObject()) {
            m_failed = true;
            return std::nullopt;
        }
        return value.toObject();
    }

    // Lets a caller add a rule of its own to the same flag that the typed readers set.
    void fail() { m_failed = true; }

private:
    // Held by reference, so the object must outlive the reader; the decoders keep it as a
    // parameter or a local.
    const QJsonObject& m_object;
    bool m_failed = false;
};

std::optional<LicenseSourceArchive> decodeArchive(const QJsonObject& object) {
    EntryReader reader(object);
    LicenseSourceArchive archive;
    const std::optional<QUrl> url = reader.optionalURL("url");
    archive.name = reader.required("name");
    archive.sha256 = reader.required("sha256");
    // optionalURL treats a missing key as acceptable, but an archive needs its URL, so absence is
    // made a failure here. This also guarantees a value for the dereference below.
    if (!url) reader.fail();
    if (reader.failed()) return std::nullopt;
    archive.url = *url;
    return archive;
}

std::optional<LicenseComponent> decodeEntry(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    EntryReader reader(object);
    LicenseComponent entry;
    entry.id = reader.required("id");
    entry.name = reader.required("name");
    entry.version = reader.required("version");
    entry.spdx = reader.required("spdx");
    const QString groupText = reader.required("group");
    entry.textFile = reader.required("textFile");
    if (reader.failed()) return std::nullopt;
    // A group name unknown to this code fails the entry and so the whole manifest. A new group
    // therefore has to be in the enum, kLicenseGroups and rawValue before a manifest may use it.
    const std::optional<LicenseGroup> group = licenseGroup(groupText);
    if (!group) return std::nullopt;
    entry.group = *group;

    entry.linkage = reader.optional("linkage");
    entry.homepage = reader.optionalURL("homepage");
    const std::optional<bool> lgpl = reader.optionalBool("lgpl");
    entry.note = reader.optional("note");
    entry.plainTextFile = reader.optional("plainTextFile");
    entry.effective = reader.optional("effective");
    entry.changeSummary = reader.optional("changeSummary");
    entry.instructionsFile = reader.optional("instructionsFile");
    const std::optional<QJsonObject> archive = reader.optionalObject("sourceArchive");
    // The flag is never reset, so this one check covers the whole run of optional reads above.
    if (reader.failed()) return std::nullopt;
    // These keys are optional only for the agreement. The test on lgpl asks whether the key is
    // present, not what it holds: "lgpl": false passes, while leaving it out fails the entry.
    if (entry.group != LicenseGroup::app && (!entry.linkage || !entry.homepage || !lgpl)) return std::nullopt;
    entry.lgpl = lgpl.value_or(false);
    if (archive) {
        entry.sourceArchive = decodeArchive(*archive);
        // An archive that is present but malformed fails the entry rather than being dropped
        // silently; only a missing or null key leaves the field empty.
        if (!entry.sourceArchive) return std::nullopt;
    }
    return entry;
}

} // namespace

QString rawValue(LicenseGroup group) {
    switch (group) {
    case LicenseGroup::app: return QStringLiteral("app");
    case LicenseGroup::mediaLGPL: return QStringLiteral("media-lgpl");
    case LicenseGroup::libvlc: return QStringLiteral("libvlc");
    case LicenseGroup::torrent: return QStringLiteral("torrent");
    case LicenseGroup::toolkit: return QStringLiteral("toolkit");
    case LicenseGroup::updater: return QStringLiteral("updater");
    }
    return {};
}

// Searches the output of rawValue instead of keeping a second table, so the two directions cannot
// disagree on a spelling.
std::optional<LicenseGroup> licenseGroup(const QString& text) {
    for (LicenseGroup group : kLicenseGroups) {
        if (rawValue(group) == text) return group;
    }
    return std::nullopt;
}

QString LicenseComponent::licenseLabel() const {
    if (group == LicenseGroup::app) return LicenseCatalog::tr("Proprietary");
    // The edits apply to every occurrence, so compound expressions are shortened too:
    // "LGPL-2.1-or-later" gives "LGPL-2.1+", and "GPL-2.0-only OR BSD-3-Clause" gives "GPL-2.0 OR
    // BSD-3".
    QString label = spdx;
    label.replace(QLatin1String("-or-later"), QLatin1String("+"));
    label.remove(QLatin1String("-only"));
    label.remove(QLatin1String("-Clause"));
    return label;
}

QString LicenseCatalog::title(LicenseGroup group) {
    switch (group) {
    case LicenseGroup::app: return tr("Kestrin");
    case LicenseGroup::mediaLGPL: return tr("Media engine (LGPL)");
    case LicenseGroup::libvlc: return tr("Inside libVLC");
    case LicenseGroup::torrent: return tr("Torrent and networking");
    case LicenseGroup::toolkit: return tr("Interface and support libraries");
    case LicenseGroup::updater: return tr("Software updates");
    }
    return {};
}

QString LicenseCatalog::bundledDirectory() {
    // With the executable in /opt/app/bin this cleans to /opt/app/share/kestrin/Licenses.
    // applicationDirPath needs the application object to exist already.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kestrin/Licenses"));
}

std::optional<LicenseCatalog> LicenseCatalog::decode(const QByteArray& manifest, const QString& directory) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(manifest, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue list = document.object().value(QLatin1String("components"));
    if (!list.isArray()) return std::nullopt;
    LicenseCatalog catalog;
    catalog.directory = directory;
    const QJsonArray array = list.toArray();
    for (const QJsonValue& value : array) {
        std::optional<LicenseComponent> entry = decodeEntry(value);
        if (!entry) return std::nullopt;
        catalog.components.push_back(std::move(*entry));
    }
    // Rejecting an empty list here upholds the rule that components is never empty.
    if (catalog.components.empty()) return std::nullopt;
    return catalog;
}

std::optional<LicenseCatalog> LicenseCatalog::read(const QString& directory) {
    QFile file(QDir(directory).filePath(QLatin1String(kManifestName)));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own and may return only part of the data, so the error
    // state has to be checked before decoding.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return decode(bytes, directory);
}

// The directory is taken by value because the coroutine can suspend and outlast the caller's
// string; the job carries its own copy to the pool.
QCoro::Task<std::optional<LicenseCatalog>> LicenseCatalog::load(QString directory) {
    auto job = [directory] { return read(directory); };
    co_return co_await Async::onSharedPool(std::move(job));
}

std::optional<LicenseComponent> LicenseCatalog::agreement() const {
    for (const LicenseComponent& entry : components) {
        if (entry.group == LicenseGroup::app) return entry;
    }
    return std::nullopt;
}

std::optional<LicenseComponent> LicenseCatalog::component(const QString& id) const {
    for (const LicenseComponent& entry : components) {
        if (entry.id == id) return entry;
    }
    return std::nullopt;
}

std::optional<QUrl> LicenseCatalog::fileURL(const QString& name) const {
    const QString base = QDir::cleanPath(directory);
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + name);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    // The prefix ends in a slash so that a sibling folder does not match: with base /a/L,
    // "../Lx/f" cleans to /a/Lx/f and is refused, while "sub/../f" cleans to /a/L/f and passes. An
    // absolute name such as "/f" is joined below the base as well. The size test catches a base of
    // "/" with an empty name, where path and prefix are equal.
    if (!path.startsWith(prefix) || path.size() == prefix.size()) return std::nullopt;
    return QUrl::fromLocalFile(path);
}

std::vector<LicenseSection> LicenseCatalog::sections(const QString& query) const {
    const QString needle = searchFolded(query.trimmed());
    const auto passes = [&needle](const LicenseComponent& entry) {
        if (needle.isEmpty()) return true;
        for (const QString& text : {entry.name, entry.spdx, entry.licenseLabel()}) {
            if (searchFolded(text).contains(needle)) return true;
        }
        return false;
    };
    std::vector<LicenseSection> result;
    // The outer loop sets the sidebar order and the inner one keeps manifest order within a group,
    // wherever the group's entries stand in the manifest.
    for (LicenseGroup group : kLicenseGroups) {
        LicenseSection section{group, {}};
        for (const LicenseComponent& entry : components) {
            if (entry.group == group && passes(entry)) section.components.push_back(entry);
        }
        if (!section.components.empty()) result.push_back(std::move(section));
    }
    return result;
}
