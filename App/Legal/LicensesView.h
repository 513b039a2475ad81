#pragma once

// The window "Licenses": a sidebar of the catalog's entries grouped by
// section with a search field and a footer, and the selected entry's notice
// in the detail column. It owns its model, loads the catalog when first
// shown, and consumes page requests from LicensesRouter::shared() (the one
// pending when shown, after loading; later ones as they arrive), each once.
//
// Thread: the GUI thread.

#include "App/Legal/ThirdPartyLicensesModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QSplitter;
class QStackedWidget;
class QTreeWidget;

class LicensesSidebar : public QWidget {
    Q_OBJECT

public:
    using Reveal = std::function<void(const QString& directory)>;
    LicensesSidebar(ThirdPartyLicensesModel& model, Reveal reveal, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QTreeWidget* list() const { return m_list; }

private:
    void rebuild();
    void showSelection();
    void list_itemSelectionChanged();

    ThirdPartyLicensesModel& m_model;
    Reveal m_reveal;
    QLineEdit* m_search = nullptr;
    QTreeWidget* m_list = nullptr;
    bool m_updating = false;
};

class LicensesView : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kDefaultSize{880, 600};
    static constexpr QSize kMinimumSize{720, 480};

    // `directory` is the licence directory (LicenseCatalog::bundledDirectory()
    // in the application); `reveal` shows a folder in the file manager.
    LicensesView(QString directory, std::shared_ptr<LicenseAcceptanceStore> acceptance, QWidget* parent = nullptr,
                 LicensesSidebar::Reveal reveal = revealInFileManager);

    ThirdPartyLicensesModel& model() { return *m_model; }
    LicensesSidebar* sidebar() const { return m_sidebar; }
    QWidget* detailColumn() const;

    // org.freedesktop.FileManager1.ShowItems over the session bus, else the
    // folder opened with the desktop's default application.
    static void revealInFileManager(const QString& directory);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void consumeRequest();
    void updateDetail();

    ThirdPartyLicensesModel* m_model = nullptr;
    LicensesSidebar* m_sidebar = nullptr;
    QStackedWidget* m_detail = nullptr;
    QWidget* m_currentDetail = nullptr;
    bool m_started = false;
};
