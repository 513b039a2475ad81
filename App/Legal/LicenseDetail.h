#pragma once

// The detail column of the licence window for one entry: a header (name,
// version, licence badge, linkage and homepage, or for the agreement the date
// it was accepted), the LGPL box for LGPL entries, and the licence text with
// "Copy". Redrawn from the model's text and instructions as they load.
//
// Thread: the GUI thread. The model must outlive the pane.

#include "App/Legal/ThirdPartyLicensesModel.h"

#include <QFrame>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The box for an LGPL entry: the user's rights, the source and replacement
// instructions.
class LGPLBox : public QFrame {
    Q_OBJECT

public:
    LGPLBox(ThirdPartyLicensesModel& model, const LicenseComponent& component, QWidget* parent = nullptr);

    // The paragraph, as Markdown: bold lead-in, then the library's name.
    static QString paragraph(const QString& libraryName);

private:
    void update();

    ThirdPartyLicensesModel& m_model;
    QPushButton* m_instructions = nullptr;
};

class LicenseDetail : public QWidget {
    Q_OBJECT

public:
    LicenseDetail(ThirdPartyLicensesModel& model, const LicenseComponent& component, QWidget* parent = nullptr);

    // The homepage link's title: the host (percent-encoded), else the whole URL.
    static QString linkTitle(const QUrl& url);
    // The badge text: "Proprietary" for the agreement, else the full spdx value.
    static QString badgeText(const LicenseComponent& component);

private:
    QWidget* buildHeader();
    QWidget* buildLicenseText();
    void updateText();

    ThirdPartyLicensesModel& m_model;
    LicenseComponent m_component;
    QStackedWidget* m_textStack = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_copy = nullptr;
};
