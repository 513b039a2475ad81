#pragma once

// The model of the licence window: loads the catalog once, keeps the search
// text and the selected entry, reads the selected entry's text and finds its
// replacement instructions off the GUI thread, and copies the text.
//
// Changing the query keeps the selection visible (else selects the first
// visible entry); changing the selection reloads the files. Only the latest
// file load may change the model: an older one's result is dropped.
//
// Thread: the GUI thread; `ReadFile` must be callable from any thread.

#include "App/Legal/LicensesRouter.h"
#include "Core/Legal/AcceptedLicense.h"
#include "Core/Legal/LicenseCatalog.h"

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ThirdPartyLicensesModel : public QObject {
    Q_OBJECT

public:
    enum class CatalogState { loading, loaded, unavailable };
    enum class TextState { loading, loaded, missing };
    using ReadFile = std::function<std::optional<QString>(const QString& path)>;

    ThirdPartyLicensesModel(QString directory, std::shared_ptr<LicenseAcceptanceStore> acceptance,
                            QClipboard* pasteboard, ReadFile readFile = defaultReader(), QObject* parent = nullptr);

    // The whole file as UTF-8 text; nothing when unreadable or not UTF-8.
    static ReadFile defaultReader();

    CatalogState catalogState() const { return m_catalogState; }
    const std::optional<LicenseCatalog>& catalog() const { return m_catalog; }
    TextState textState() const { return m_textState; }
    const QString& text() const { return m_text; }  // meaningful when loaded
    const std::optional<QUrl>& instructionsURL() const { return m_instructionsURL; }
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& selection);
    const std::optional<LicensesTarget>& pendingTarget() const { return m_pendingTarget; }
    const QString& directory() const { return m_directory; }
    LicenseAcceptanceStore& acceptance() const { return *m_acceptance; }

    // Empty unless loaded: the catalog's sections for the current query.
    std::vector<LicenseSection> sections() const;
    // The selected entry among all entries (the query does not restrict it).
    std::optional<LicenseComponent> selectedComponent() const;

    // Loads the catalog once and selects the first entry, then applies a
    // parked target. Later calls do nothing.
    QCoro::Task<> load();
    // Selects the target's page now, or parks it until the catalog is loaded.
    void apply(LicensesTarget target);
    // Replaces the clipboard's contents with the loaded text; otherwise nothing.
    void copyText();

signals:
    void catalogChanged();
    void textChanged();
    void instructionsURLChanged();
    void queryChanged();
    void selectionChanged();

private:
    struct FileResult {
        std::optional<QString> text;
        std::optional<QUrl> instructions;
    };
    static FileResult readFiles(const LicenseCatalog& catalog, const LicenseComponent& entry, const ReadFile& readFile);
    void loadSelectedFiles();
    void setText(TextState state, QString text);
    void setInstructionsURL(std::optional<QUrl> url);

    QString m_directory;
    std::shared_ptr<LicenseAcceptanceStore> m_acceptance;
    QPointer<QClipboard> m_pasteboard;
    ReadFile m_readFile;

    CatalogState m_catalogState = CatalogState::loading;
    std::optional<LicenseCatalog> m_catalog;
    TextState m_textState = TextState::loading;
    QString m_text;
    std::optional<QUrl> m_instructionsURL;
    QString m_query;
    std::optional<QString> m_selection;
    std::optional<LicensesTarget> m_pendingTarget;
    bool m_loadStarted = false;
    quint64 m_fileGeneration = 0;  // the current file load; older results are dropped
};
