/*
 * Lays out the agreement form once, in the constructor, and ties its buttons to the gate, the
 * output functions, the window opener and the termination entry. Whether an earlier acceptance was
 * captured decides the title, lead, caption and change box, so that is settled before the parts
 * are built. Closing is blocked in closeEvent() until agree() has set its flag, while reject()
 * asks for termination and leaves the dialog up.
 */
#include "App/Legal/LicenseAgreementView.h"

#include "App/Legal/LegalStyle.h"
#include "App/Legal/LicenseDocumentOutput.h"
#include "Core/Legal/LicenseDateText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

LicenseAgreementView::LicenseAgreementView(LicenseGate& gate, std::optional<LicenseAgreementDocument> document,
                                           WindowOpener& opener, TerminationEntry& termination, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_gate(gate),
      m_document(std::move(document)),
      m_opener(opener),
      m_termination(termination) {
    // Must come before title() and the build steps that read m_previous. The copy keeps the
    // wording steady after the gate's state moves on; if the state is already accepted, it stays
    // empty and the first-time wording shows.
    if (!gate.state().isAccepted()) m_previous = gate.state().previous;
    setObjectName(QStringLiteral("license-agreement"));
    setWindowTitle(tr("Kestrin License Agreement"));
    setFixedSize(kSize);
    setAccessibleName(title());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 8, 24, 20);
    layout->setSpacing(14);
    layout->addWidget(buildHeader());
    layout->addWidget(buildCaptionRow());
    // Shown only for a changed agreement whose catalog entry carries a summary; a first acceptance
    // skips it even when a summary exists.
    if (m_previous && m_document && m_document->component.changeSummary) {
        layout->addWidget(buildChangeBox(*m_document->component.changeSummary));
    }
    layout->addWidget(buildAgreementText(), 1);
    layout->addWidget(buildButtons());
}

QString LicenseAgreementView::title() const {
    return m_previous ? tr("The License Agreement Has Changed") : tr("Kestrin License Agreement");
}

QString LicenseAgreementView::lead() const {
    return m_previous ? tr("Review the updated terms. To keep using Kestrin, click Agree.")
                      : tr("Please read the license agreement. To use Kestrin, click Agree.");
}

// The parts are created without a parent; adding them to a layout hands them to the widget that
// owns the layout, which then deletes them.
QWidget* LicenseAgreementView::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull()) appIcon = style()->standardIcon(QStyle::SP_MediaPlay);
    icon->setPixmap(appIcon.pixmap(64, 64));
    icon->setFixedSize(64, 64);
    icon->setAccessibleName(QString());
    row->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleLabel = new QLabel(title());
    titleLabel->setObjectName(QStringLiteral("title"));
    QFont titleFont = titleLabel->font();
    // Relative to the label's own size: 13 pt becomes 18.85 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.45);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    auto* leadLabel = new QLabel(lead());
    leadLabel->setObjectName(QStringLiteral("lead"));
    leadLabel->setWordWrap(true);
    LegalStyle::makeSecondary(leadLabel);
    texts->addWidget(titleLabel);
    texts->addWidget(leadLabel);
    row->addLayout(texts, 1);
    return header;
}

QWidget* LicenseAgreementView::buildCaptionRow() {
    auto* caption = new QWidget;
    auto* row = new QHBoxLayout(caption);
    row->setContentsMargins(0, 0, 0, 0);
    QFont font = caption->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    auto* left = new QLabel(m_document ? m_document->versionCaption() : QString());
    left->setObjectName(QStringLiteral("caption"));
    row->addWidget(left);
    row->addStretch(1);
    QList<QLabel*> labels{left};
    if (m_previous) {
        auto* right = new QLabel(tr("You accepted version %1 on %2")
                                     .arg(m_previous->version, LicenseDateText::longDate(m_previous->date)));
        right->setObjectName(QStringLiteral("previousAcceptance"));
        row->addWidget(right);
        labels.append(right);
    }
    for (QLabel* label : labels) {
        label->setFont(font);
        LegalStyle::makeSecondary(label);
    }
    return caption;
}

QWidget* LicenseAgreementView::buildChangeBox(const QString& summary) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("changeBox"));
    // The style sheet selects by object name, so the name has to be set before this call.
    box->setStyleSheet(LegalStyle::accentBox(palette(), box->objectName(), 8));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    auto* heading = new QLabel(tr("What changed:"));
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    auto* text = new QLabel(summary);
    text->setObjectName(QStringLiteral("changeSummary"));
    text->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(text);
    box->setAccessibleName(heading->text() + QLatin1Char(' ') + summary);
    return box;
}

QWidget* LicenseAgreementView::buildAgreementText() {
    std::unique_ptr<QTextDocument> text =
        m_document ? m_document->text(palette().color(QPalette::Text)) : nullptr;
    // Null both when there is no document and when its file can't be read as UTF-8; the notice
    // then takes the place of the text.
    if (!text) {
        auto* missing = new QLabel(tr("The license agreement is missing from this build."));
        missing->setObjectName(QStringLiteral("missingText"));
        missing->setAlignment(Qt::AlignCenter);
        missing->setStyleSheet(LegalStyle::textBox(palette(), missing->objectName()));
        LegalStyle::makeSecondary(missing);
        return missing;
    }
    auto* view = new QTextBrowser;
    view->setObjectName(QStringLiteral("agreementText"));
    view->setStyleSheet(LegalStyle::textBox(palette(), view->objectName()));
    view->setOpenLinks(false);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // setDocument() doesn't take ownership. Making the view the parent first means the view
    // deletes the document, and release() then keeps the unique_ptr from deleting it as well.
    text->setParent(view);
    text->setDocumentMargin(12);
    view->setDocument(text.release());
    view->setAccessibleName(tr("License agreement text"));
    // Runs once control is back in the event loop, so the text starts at the top after the window
    // has been put together. The view is the timer's context: if it is destroyed first, the lambda
    // doesn't run.
    QTimer::singleShot(0, view, [view] {
        view->moveCursor(QTextCursor::Start);
        view->verticalScrollBar()->setValue(0);
    });
    return view;
}

QWidget* LicenseAgreementView::buildButtons() {
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    const auto button = [this, row](const QString& text, const char* name) {
        auto* b = new QPushButton(text);
        b->setObjectName(QLatin1String(name));
        // Push buttons in a dialog are auto-default, so a focused Print or Quit would otherwise
        // take Return away from Agree, the default button.
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    QPushButton* print = button(tr("Print…"), "print");
    QPushButton* save = button(tr("Save…"), "save");
    row->addStretch(1);
    QPushButton* quit = button(tr("Quit"), "quit");
    QPushButton* agreeButton = button(tr("Agree"), "agree");
    agreeButton->setDefault(true);
    print->setEnabled(m_document.has_value());
    save->setEnabled(m_document.has_value());
    // Agreeing needs both a bundled version from the gate and a document; agree() tests the same
    // pair again before it touches the gate.
    agreeButton->setEnabled(m_gate.bundledVersion().has_value() && m_document.has_value());
    connect(print, &QPushButton::clicked, this, [this] {
        if (m_document) LicenseDocumentOutput::printDocument(*m_document, this);
    });
    connect(save, &QPushButton::clicked, this, [this] {
        if (m_document) LicenseDocumentOutput::save(*m_document, this);
    });
    connect(quit, &QPushButton::clicked, this, [this] { m_termination.requestTermination(); });
    connect(agreeButton, &QPushButton::clicked, this, &LicenseAgreementView::agree);
    return buttons;
}

// The acceptance goes to the gate before the main window is requested, so whatever that window
// asks of the gate comes after it. The flag precedes done() so that a close event from then on is
// accepted.
void LicenseAgreementView::agree() {
    if (!m_gate.bundledVersion() || !m_document) return;
    m_gate.agree();
    m_opener.openWindow(QStringLiteral("main"));
    m_closingAfterAgree = true;
    done(QDialog::Accepted);
}

// The base handler isn't called, so a blocked close attempt doesn't reach reject() and doesn't ask
// to quit either.
void LicenseAgreementView::closeEvent(QCloseEvent* event) {
    // Only Agree (or quitting the application) ends this window.
    if (m_closingAfterAgree) {
        event->accept();
        return;
    }
    event->ignore();
}

// QDialog calls this on Escape. The base version isn't called, so the dialog isn't hidden here and
// stays up if the termination doesn't go through.
void LicenseAgreementView::reject() {
    m_termination.requestTermination();
}
