/*
 * Builds the pane for one catalog entry and keeps its changing parts in step with the model. Name,
 * badge and facts are fixed at construction; the licence text, the Copy button and the
 * instructions button follow the model's signals. Both classes connect their handler and then call
 * it once, so a state reached before the pane existed shows too. updateText() relies on the
 * widgets and the page order that buildLicenseText() sets up.
 */
#include "App/Legal/LicenseDetail.h"

#include "App/Legal/LegalStyle.h"
#include "Core/Legal/LicenseDateText.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QLabel* secondaryLabel(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    LegalStyle::makeSecondary(label);
    return label;
}

// Takes the font by value, so a widget's own font is untouched until the result is set on it; 13
// pt times 0.85 gives 11.05 pt.
QFont scaled(QFont font, qreal factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

} // namespace

// ---- LGPLBox

LGPLBox::LGPLBox(ThirdPartyLicensesModel& model, const LicenseComponent& component, QWidget* parent)
    : QFrame(parent), m_model(model) {
    setObjectName(QStringLiteral("lgplBox"));
    setStyleSheet(LegalStyle::accentBox(palette(), objectName(), 10));
    setAccessibleName(tr("Your rights under the LGPL"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(22, 22));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("lgplParagraph"));
    text->setTextFormat(Qt::MarkdownText);
    text->setText(paragraph(component.name));
    text->setWordWrap(true);
    column->addWidget(text);

    auto* buttons = new QHBoxLayout;
    // Without an archive both this button and the checksum line further down are left out, and
    // only the instructions button remains.
    if (component.sourceArchive) {
        auto* source = new QPushButton(tr("Get Source Code…"));
        source->setObjectName(QStringLiteral("getSource"));
        source->setDefault(true);
        // The lambda keeps its own copy of the URL because `component` is a reference that needn't
        // outlive the constructor.
        const QUrl url = component.sourceArchive->url;
        connect(source, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
        buttons->addWidget(source);
    }
    m_instructions = new QPushButton(tr("Replacement Instructions"));
    m_instructions->setObjectName(QStringLiteral("instructions"));
    // The URL is read from the model at the click, so the button opens the current one; the test
    // covers a click while there is none.
    connect(m_instructions, &QPushButton::clicked, this, [this] {
        if (m_model.instructionsURL()) QDesktopServices::openUrl(*m_model.instructionsURL());
    });
    buttons->addWidget(m_instructions);
    buttons->addStretch(1);
    column->addLayout(buttons);

    if (component.sourceArchive) {
        auto* archive = secondaryLabel(tr("%1 · SHA-256 %2").arg(component.sourceArchive->name, component.sourceArchive->sha256));
        archive->setObjectName(QStringLiteral("archive"));
        archive->setFont(scaled(archive->font(), 0.85));
        archive->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(archive);
    }
    row->addLayout(column, 1);
    connect(&model, &ThirdPartyLicensesModel::instructionsURLChanged, this, &LGPLBox::update);
    update();
}

QString LGPLBox::paragraph(const QString& libraryName) {
    return tr("**Your rights under the LGPL.** Kestrin loads %1 dynamically from your system. You may modify it and "
              "replace it with your own build. The replacement instructions below tell how to get the exact source "
              "of the installed version, rebuild it and make Kestrin load your build.")
        .arg(libraryName);
}

// Inside this class the name hides QWidget::update(), so calling it sets the button's state and
// isn't a repaint request.
void LGPLBox::update() {
    m_instructions->setEnabled(m_model.instructionsURL().has_value());
}

// ---- LicenseDetail

LicenseDetail::LicenseDetail(ThirdPartyLicensesModel& model, const LicenseComponent& component, QWidget* parent)
    : QWidget(parent), m_model(model), m_component(component) {
    setObjectName(QStringLiteral("licenseDetail"));
    auto* pane = new QVBoxLayout(this);
    pane->setContentsMargins(28, 16, 28, 24);
    pane->setSpacing(14);
    pane->addWidget(buildHeader());
    if (component.lgpl) pane->addWidget(new LGPLBox(model, component));
    pane->addWidget(buildLicenseText(), 1);
    connect(&model, &ThirdPartyLicensesModel::textChanged, this, &LicenseDetail::updateText);
    // Has to follow buildLicenseText(), since it dereferences the button, stack and editor created
    // there.
    updateText();
}

// FullyEncoded gives the host in ASCII form, also for an internationalised name. A URL without a
// host, such as a mailto one, is shown whole in its encoded form.
QString LicenseDetail::linkTitle(const QUrl& url) {
    const QString host = url.host(QUrl::FullyEncoded);
    return host.isEmpty() ? QString::fromUtf8(url.toEncoded()) : host;
}

// LicenseCatalog::tr looks the word up in the catalog's translation context, not in this class's,
// so a translation has to be entered there.
QString LicenseDetail::badgeText(const LicenseComponent& component) {
    return component.isAgreement() ? LicenseCatalog::tr("Proprietary") : component.spdx;
}

QWidget* LicenseDetail::buildHeader() {
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(10);
    auto* name = new QLabel(m_component.name);
    name->setObjectName(QStringLiteral("name"));
    name->setMinimumWidth(1);  // a long name is clipped rather than widening the window
    QFont nameFont = scaled(name->font(), 1.45);
    nameFont.setBold(true);
    name->setFont(nameFont);
    const QString versionText = m_component.isAgreement() ? tr("Version %1").arg(m_component.version) : m_component.version;
    auto* version = secondaryLabel(versionText);
    version->setObjectName(QStringLiteral("version"));
    titleLine->addWidget(name);
    titleLine->addWidget(version, 0, Qt::AlignBaseline);
    titleLine->addStretch(1);
    column->addLayout(titleLine);

    auto* facts = new QHBoxLayout;
    facts->setSpacing(8);
    auto* badge = new QLabel(badgeText(m_component));
    badge->setObjectName(QStringLiteral("badge"));
    const QColor badgeColor =
        m_component.lgpl ? LegalStyle::accent(palette()) : LegalStyle::secondaryText(palette());
    QColor fill = badgeColor;
    fill.setAlphaF(0.15);
    // name() gives #rrggbb, so the text is opaque, and the 15 % of the fill is written into the
    // rule itself. An accent of 10, 132, 255 yields a background of rgba(10, 132, 255, 0.15) under
    // text in #0a84ff.
    badge->setStyleSheet(QStringLiteral("#badge { color: %1; background: rgba(%2, %3, %4, 0.15); border-radius: 8px; "
                                        "padding: 2px 7px; font-weight: 500; }")
                             .arg(badgeColor.name())
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue()));
    badge->setFont(scaled(badge->font(), 0.85));
    badge->setAccessibleName(tr("License: %1").arg(badge->text()));
    facts->addWidget(badge);
    if (m_component.isAgreement()) {
        // Read once, while the header is built. With no stored record the label is left out, and a
        // record stored later doesn't appear in this pane.
        if (const std::optional<AcceptedLicense> record = m_model.acceptance().load()) {
            auto* accepted = secondaryLabel(tr("Accepted on %1").arg(LicenseDateText::longDate(record->date)));
            accepted->setObjectName(QStringLiteral("acceptedOn"));
            facts->addWidget(accepted);
        }
    } else {
        if (m_component.linkage) {
            auto* linkage = secondaryLabel(*m_component.linkage);
            linkage->setObjectName(QStringLiteral("linkage"));
            facts->addWidget(linkage);
        }
        if (m_component.homepage) {
            // The dot belongs to the link's label, whose spoken name is only
            // the link title, so accessibility never reads it.
            const QString title = linkTitle(*m_component.homepage);
            // One arg() call with three strings fills the markers in a single pass. In a chain of
            // calls, a %3A inside the encoded URL would be taken for the marker %3 and overwritten
            // by the title. URL and title are escaped because the label parses them as HTML.
            auto* link = new QLabel(QStringLiteral("<span style=\"color: %1\">·</span>&nbsp;&nbsp;<a href=\"%2\">%3</a>")
                                        .arg(LegalStyle::tertiaryText(palette()).name(),
                                             QString::fromUtf8(m_component.homepage->toEncoded()).toHtmlEscaped(),
                                             title.toHtmlEscaped()));
            link->setObjectName(QStringLiteral("homepage"));
            link->setTextFormat(Qt::RichText);
            link->setOpenExternalLinks(true);
            link->setAccessibleName(title);
            facts->addWidget(link);
        }
    }
    facts->addStretch(1);
    column->addLayout(facts);

    QString statement;
    // The agreement gets the fixed sentences even if its entry has a note. Other entries use their
    // note, and a missing or empty one adds no line.
    if (m_component.isAgreement()) {
        statement = tr("You accepted these terms when you first opened Kestrin. They apply to Kestrin itself; the "
                       "components below keep their own licenses.");
    } else if (m_component.note) {
        statement = *m_component.note;
    }
    if (!statement.isEmpty()) {
        auto* line = secondaryLabel(statement);
        line->setObjectName(QStringLiteral("statement"));
        line->setWordWrap(true);
        column->addWidget(line);
    }
    return header;
}

// Fills m_copy, m_textStack and m_text, which updateText() uses afterwards. The three pages exist
// from the start, so a state change only switches the visible one.
QWidget* LicenseDetail::buildLicenseText() {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = new QHBoxLayout;
    auto* title = new QLabel(tr("License"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    m_copy = new QPushButton(tr("Copy"));
    m_copy->setObjectName(QStringLiteral("copy"));
    m_copy->setFont(scaled(m_copy->font(), 0.85));
    // The click goes straight to the model; the selection in m_text isn't passed on.
    connect(m_copy, &QPushButton::clicked, &m_model, &ThirdPartyLicensesModel::copyText);
    heading->addWidget(title);
    heading->addStretch(1);
    heading->addWidget(m_copy);
    column->addLayout(heading);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The platform's fixed font keeps its family but takes its size from the pane's font: with a
    // 13 pt pane, 11.05 pt.
    mono.setPointSizeF(scaled(font(), 0.85).pointSizeF());
    m_textStack = new QStackedWidget;
    m_textStack->setObjectName(QStringLiteral("licenseTextBox"));
    m_textStack->setAccessibleName(tr("License text"));
    m_textStack->setStyleSheet(LegalStyle::textBox(palette(), m_textStack->objectName()));

    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->setContentsMargins(12, 12, 12, 12);
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("loading"));
    // Equal minimum and maximum turn the bar into a busy indicator, as no progress figure is
    // tracked here.
    progress->setRange(0, 0);
    progress->setMaximumWidth(120);
    progress->setTextVisible(false);
    loadingLayout->addWidget(progress, 0, Qt::AlignLeft | Qt::AlignTop);
    loadingLayout->addStretch(1);

    auto* missing = secondaryLabel(tr("The license text is missing from this build."));
    missing->setObjectName(QStringLiteral("missing"));
    missing->setFont(mono);
    missing->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    missing->setContentsMargins(12, 12, 12, 12);

    m_text = new QPlainTextEdit;
    m_text->setObjectName(QStringLiteral("text"));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFont(mono);
    m_text->setFrameShape(QFrame::NoFrame);
    // Lets the background drawn by the stack's own style sheet show through the editor.
    m_text->setStyleSheet(QStringLiteral("background: transparent;"));
    m_text->document()->setDocumentMargin(12);
    m_text->setAccessibleName(tr("License text"));

    // The order is a contract with updateText(), which selects by index: 0 is loading, 1 missing,
    // 2 the text.
    m_textStack->addWidget(loading);
    m_textStack->addWidget(missing);
    m_textStack->addWidget(m_text);
    column->addWidget(m_textStack, 1);
    return block;
}

void LicenseDetail::updateText() {
    using State = ThirdPartyLicensesModel::TextState;
    const State state = m_model.textState();
    // Copy is off while the text is loading or missing, so it can't be clicked before there is
    // something to copy.
    m_copy->setEnabled(state == State::loaded);
    m_textStack->setCurrentIndex(state == State::loading ? 0 : state == State::missing ? 1 : 2);
    // setPlainText() resets the cursor, selection and scroll position, so it is skipped when the
    // same text is already shown.
    if (state == State::loaded && m_text->toPlainText() != m_model.text()) m_text->setPlainText(m_model.text());
}
