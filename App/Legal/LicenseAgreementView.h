#pragma once

// The agreement window: the only window while the agreement is required.
// It says whether this is the first acceptance or a changed agreement, shows
// the version, effective date, what changed and the full text, and offers
// "Print…", "Save…", "Quit" (Escape) and "Agree" (Return). Agree records the
// acceptance through the gate, opens the window "main" and closes this one;
// the user cannot close it any other way.
//
// Thread: the GUI thread. The gate, opener and termination entry must outlive
// the window.

#include "App/Legal/LegalWindowServices.h"
#include "App/Legal/LicenseAgreementDocument.h"
#include "Core/Legal/LicenseGate.h"

#include <QDialog>

#include <optional>

class QLabel;
class QPushButton;

class LicenseAgreementView : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize kSize{620, 512};

    // `previous` is taken from the gate's state now and kept for the window's life.
    LicenseAgreementView(LicenseGate& gate, std::optional<LicenseAgreementDocument> document, WindowOpener& opener,
                         TerminationEntry& termination, QWidget* parent = nullptr);

    QString title() const;
    QString lead() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;  // Escape: quit

private:
    QWidget* buildHeader();
    QWidget* buildCaptionRow();
    QWidget* buildChangeBox(const QString& summary);
    QWidget* buildAgreementText();
    QWidget* buildButtons();
    void agree();

    LicenseGate& m_gate;
    std::optional<LicenseAgreementDocument> m_document;
    WindowOpener& m_opener;
    TerminationEntry& m_termination;
    std::optional<AcceptedLicense> m_previous;
    bool m_closingAfterAgree = false;
};
