/*
 * Keeps the catalog, query and selection of the licence window and reads the selected entry's
 * files on a shared thread pool. Changes flow one way: a new query may move the selection, and a
 * new selection resets the text and starts a file load whose result arrives later on the model's
 * own thread. The setters return early on an equal value, so signals wired back to them from
 * widgets can't loop. Until load() has finished, there are no sections and a requested target is
 * parked.
 */
#include "App/Legal/ThirdPartyLicensesModel.h"

#include "Core/Async/SharedPool.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QStringDecoder>

ThirdPartyLicensesModel::ThirdPartyLicensesModel(QString directory, std::shared_ptr<LicenseAcceptanceStore> acceptance,
                                                 QClipboard* pasteboard, ReadFile readFile, QObject* parent)
    : QObject(parent),
      m_directory(std::move(directory)),
      m_acceptance(std::move(acceptance)),
      m_pasteboard(pasteboard),
      m_readFile(std::move(readFile)) {}

ThirdPartyLicensesModel::ReadFile ThirdPartyLicensesModel::defaultReader() {
    return [](const QString& path) -> std::optional<QString> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(bytes);
        if (decoder.hasError()) return std::nullopt;
        return text;
    };
}

std::vector<LicenseSection> ThirdPartyLicensesModel::sections() const {
    if (!m_catalog) return {};
    return m_catalog->sections(m_query);
}

std::optional<LicenseComponent> ThirdPartyLicensesModel::selectedComponent() const {
    if (!m_catalog || !m_selection) return std::nullopt;
    return m_catalog->component(*m_selection);
}

QCoro::Task<> ThirdPartyLicensesModel::load() {
    // The state stays `loading` while the read is awaited, so m_loadStarted is what stops a second
    // call in that time.
    if (m_catalogState != CatalogState::loading || m_loadStarted) co_return;
    m_loadStarted = true;
    QPointer<ThirdPartyLicensesModel> self(this);
    QCoro::Task<std::optional<LicenseCatalog>> reading = LicenseCatalog::load(m_directory);
    std::optional<LicenseCatalog> catalog = co_await std::move(reading);
    // The model may have been destroyed during the wait; its members must not be touched before
    // this check.
    if (!self) co_return;
    if (!catalog) {
        m_catalogState = CatalogState::unavailable;
        emit catalogChanged();
        co_return;
    }
    m_catalog = std::move(catalog);
    m_catalogState = CatalogState::loaded;
    emit catalogChanged();
    const std::vector<LicenseSection> visible = sections();
    // The query may have been set before loading ended, so the first entry is taken from the
    // filtered sections. front() relies on sections() returning no section without components.
    setSelection(visible.empty() ? std::nullopt : std::optional<QString>(visible.front().components.front().id));
    if (m_pendingTarget) apply(*m_pendingTarget);
}

void ThirdPartyLicensesModel::apply(LicensesTarget target) {
    if (m_catalogState != CatalogState::loaded) {
        m_pendingTarget = target;
        return;
    }
    m_pendingTarget.reset();
    // Clearing the query first makes the target's row visible. It may select some entry on the
    // way; the setSelection() at the end decides, and clears the selection if no entry fits the
    // target.
    setQuery(QString());
    std::optional<QString> chosen;
    if (target == LicensesTarget::agreement) {
        if (const auto agreement = m_catalog->agreement()) chosen = agreement->id;
    } else {
        for (const LicenseSection& section : m_catalog->sections(QString())) {
            if (section.group != LicenseGroup::app) {
                chosen = section.components.front().id;
                break;
            }
        }
    }
    setSelection(chosen);
}

// Keeps the selection if it still matches, else takes the first match. With "b" selected and a
// query matching "a" and "c", "a" is selected; with no match the selection becomes empty.
// queryChanged goes out before the selection moves.
void ThirdPartyLicensesModel::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    emit queryChanged();
    std::optional<QString> first;
    for (const LicenseSection& section : sections()) {
        for (const LicenseComponent& entry : section.components) {
            if (!first) first = entry.id;
            if (m_selection && entry.id == *m_selection) return;
        }
    }
    setSelection(first);
}

void ThirdPartyLicensesModel::setSelection(const std::optional<QString>& selection) {
    if (selection == m_selection) return;
    m_selection = selection;
    emit selectionChanged();
    loadSelectedFiles();
}

// Each call takes a new number, even when nothing is selected, which invalidates loads still
// running. If entry A starts load 1 and entry B load 2, A's result arrives with 1 while the
// counter is 2 and is dropped, whichever finishes first.
void ThirdPartyLicensesModel::loadSelectedFiles() {
    const quint64 generation = ++m_fileGeneration;
    setText(TextState::loading, QString());
    setInstructionsURL(std::nullopt);
    const std::optional<LicenseComponent> entry = selectedComponent();
    if (!m_catalog || !entry) return;

    // The job captures copies and not `this`, so the pool thread never touches the model, which
    // may change or be destroyed meanwhile.
    auto job = [catalog = *m_catalog, entry = *entry, readFile = m_readFile] {
        return readFiles(catalog, entry, readFile);
    };
    auto* watcher = new QFutureWatcher<FileResult>(this);
    connect(watcher, &QFutureWatcher<FileResult>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_fileGeneration) return;  // a newer selection owns the model
        const FileResult result = watcher->result();
        setText(result.text ? TextState::loaded : TextState::missing, result.text.value_or(QString()));
        setInstructionsURL(result.instructions);
    });
    watcher->setFuture(Async::onSharedPool(std::move(job)));
}

ThirdPartyLicensesModel::FileResult ThirdPartyLicensesModel::readFiles(const LicenseCatalog& catalog,
                                                                       const LicenseComponent& entry,
                                                                       const ReadFile& readFile) {
    FileResult result;
    // The plain text file is preferred where the entry names one. If no URL or no text comes back,
    // `text` stays empty and the caller reports it as missing.
    if (const std::optional<QUrl> url = catalog.fileURL(entry.plainTextFile.value_or(entry.textFile))) {
        result.text = readFile(url->toLocalFile());
    }
    if (entry.instructionsFile) {
        const std::optional<QUrl> url = catalog.fileURL(*entry.instructionsFile);
        if (url && QFileInfo(url->toLocalFile()).isFile()) result.instructions = url;
    }
    return result;
}

void ThirdPartyLicensesModel::copyText() {
    if (m_textState != TextState::loaded || !m_pasteboard) return;
    m_pasteboard->clear();
    m_pasteboard->setText(m_text);
}

void ThirdPartyLicensesModel::setText(TextState state, QString text) {
    if (state == m_textState && text == m_text) return;
    m_textState = state;
    m_text = std::move(text);
    emit textChanged();
}

void ThirdPartyLicensesModel::setInstructionsURL(std::optional<QUrl> url) {
    if (url == m_instructionsURL) return;
    m_instructionsURL = std::move(url);
    emit instructionsURLChanged();
}
