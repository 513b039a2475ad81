/*
 * Builds the licence window: a searchable list of catalog entries on the left and a stack of pages
 * on the right, both driven by one model. Typing a search or picking a row changes the model; the
 * widgets then redraw from its signals, and m_updating keeps a redraw from being taken for a pick.
 * The model must exist before the sidebar, which holds a reference to it. The first show starts
 * the catalog load; page requests wait in the router until then and are afterwards passed to the
 * model.
 */
#include "App/Legal/LicensesView.h"

#include "App/Legal/LegalStyle.h"
#include "App/Legal/LicenseDetail.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace {

// Item data role for an entry's id, kept in column 0. Section headers carry no such data, so
// reading it from them gives an empty string.
constexpr int kIdRole = Qt::UserRole;

// The page is returned without a parent, so the caller must hand it to an owner, here the stack
// through addWidget().
QWidget* emptyState(const QString& title, QStyle::StandardPixmap symbol, const QString& name) {
    auto* view = new QWidget;
    view->setObjectName(name);
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(view->style()->standardIcon(symbol).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(title);
    text->setObjectName(QStringLiteral("emptyTitle"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    text->setFont(font);
    column->addWidget(icon);
    column->addWidget(text);
    column->addStretch(1);
    return view;
}

} // namespace

// ---- LicensesSidebar

LicensesSidebar::LicensesSidebar(ThirdPartyLicensesModel& model, Reveal reveal, QWidget* parent)
    : QWidget(parent), m_model(model), m_reveal(std::move(reveal)) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(220);
    setMaximumWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(tr("Search"));
    m_search->setClearButtonEnabled(true);
    m_search->setAccessibleName(tr("Search"));
    auto* searchBox = new QWidget;
    auto* searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(8, 8, 8, 8);
    searchLayout->addWidget(m_search);
    column->addWidget(searchBox);

    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("components"));
    m_list->setColumnCount(2);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setIndentation(8);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->header()->setMinimumSectionSize(4);
    m_list->setAccessibleName(tr("Components"));
    column->addWidget(m_list, 1);

    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("footer"));
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::Button);
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(12, 12, 12, 12);
    footerLayout->setSpacing(8);
    auto* revealButton = new QPushButton(tr("Show License Files in File Manager"));
    revealButton->setObjectName(QStringLiteral("reveal"));
    QFont buttonFont = revealButton->font();
    buttonFont.setPointSizeF(buttonFont.pointSizeF() * 0.9);
    revealButton->setFont(buttonFont);
    auto* bundled = new QLabel(tr("Bundled in Kestrin › share › kestrin › Licenses for this build."));
    bundled->setObjectName(QStringLiteral("bundled"));
    bundled->setWordWrap(true);
    QFont small = bundled->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    bundled->setFont(small);
    // Room for three lines: the sidebar's width can leave a long translation wrapping.
    bundled->setMinimumHeight(QFontMetrics(small).lineSpacing() * 3);
    bundled->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LegalStyle::makeSecondary(bundled);
    footerLayout->addWidget(revealButton);
    footerLayout->addWidget(bundled);
    column->addWidget(footer);

    connect(revealButton, &QPushButton::clicked, this, [this] {
        if (m_reveal) m_reveal(m_model.directory());
    });
    connect(m_search, &QLineEdit::textChanged, &m_model, &ThirdPartyLicensesModel::setQuery);
    // The model can also change the query itself, as when apply() clears it, so the field has to
    // follow. Comparing first avoids a setText() while the user types, which would move the cursor
    // to the end. When setText() does run, its textChanged reaches setQuery() with an equal query,
    // which returns at once.
    connect(&m_model, &ThirdPartyLicensesModel::queryChanged, this, [this] {
        if (m_search->text() != m_model.query()) m_search->setText(m_model.query());
        rebuild();
    });
    connect(&m_model, &ThirdPartyLicensesModel::catalogChanged, this, &LicensesSidebar::rebuild);
    connect(&m_model, &ThirdPartyLicensesModel::selectionChanged, this, &LicensesSidebar::showSelection);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &LicensesSidebar::list_itemSelectionChanged);
    rebuild();
}

// Refills the whole list from the sections for the current query. During a query change this runs
// before the model has adjusted its selection, so the selected entry may have no row yet; the
// selectionChanged that follows then corrects the highlight.
void LicensesSidebar::rebuild() {
    m_updating = true;
    m_list->clear();
    QFont caption = m_list->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    const QColor secondary = LegalStyle::secondaryText(palette());
    for (const LicenseSection& section : m_model.sections()) {
        auto* header = new QTreeWidgetItem(m_list, {LicenseCatalog::title(section.group)});
        // Enabled but not selectable, so a click on a section title can't select it.
        header->setFlags(Qt::ItemIsEnabled);
        header->setFirstColumnSpanned(true);
        QFont bold = header->font(0);
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 0.9);
        header->setFont(0, bold);
        header->setForeground(0, secondary);
        for (const LicenseComponent& entry : section.components) {
            auto* row = new QTreeWidgetItem(m_list, {entry.name, entry.licenseLabel()});
            row->setData(0, kIdRole, entry.id);
            row->setFont(1, caption);
            row->setForeground(1, secondary);
            row->setToolTip(0, entry.name);
            // Both cells carry the same full phrase, so a screen reader gets name and licence from
            // either column.
            const QString spoken = tr("%1, %2").arg(entry.name, entry.spdx);
            row->setData(0, Qt::AccessibleTextRole, spoken);
            row->setData(1, Qt::AccessibleTextRole, spoken);
        }
    }
    m_updating = false;
    showSelection();
}

// Highlights the row whose id equals the model's selection and scrolls to it. With nothing
// selected, or an entry the query hides, no row stays highlighted.
void LicensesSidebar::showSelection() {
    m_updating = true;
    m_list->clearSelection();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (m_model.selection() && item->data(0, kIdRole).toString() == *m_model.selection()) {
            item->setSelected(true);
            m_list->setCurrentItem(item);
            m_list->scrollToItem(item);
        }
    }
    m_updating = false;
}

// Passes a picked row's id to the model. Changes made by rebuild() and showSelection() are skipped
// through m_updating, and an emptied selection or a row without an id leaves the model's selection
// as it is.
void LicensesSidebar::list_itemSelectionChanged() {
    if (m_updating) return;
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty()) return;
    const QString id = selected.first()->data(0, kIdRole).toString();
    if (!id.isEmpty()) m_model.setSelection(id);
}

// ---- LicensesView

LicensesView::LicensesView(QString directory, std::shared_ptr<LicenseAcceptanceStore> acceptance, QWidget* parent,
                           LicensesSidebar::Reveal reveal)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("licenses"));
    setWindowTitle(tr("Licenses"));
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
    m_model = new ThirdPartyLicensesModel(std::move(directory), std::move(acceptance), QGuiApplication::clipboard(),
                                          ThirdPartyLicensesModel::defaultReader(), this);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("split"));
    splitter->setChildrenCollapsible(false);
    m_sidebar = new LicensesSidebar(*m_model, std::move(reveal));
    m_detail = new QStackedWidget;
    m_detail->setObjectName(QStringLiteral("detail"));
    // The order of these three pages matters: updateDetail() picks them by index, 0 for loading, 1
    // for unavailable and 2 for no selection. Detail pages are appended after them, so these
    // numbers don't shift.
    m_detail->addWidget(new QWidget);  // loading: nothing at all
    m_detail->addWidget(emptyState(tr("License information is missing from this build."),
                                   QStyle::SP_MessageBoxQuestion, QStringLiteral("unavailable")));
    m_detail->addWidget(emptyState(tr("No Component Selected"), QStyle::SP_FileIcon, QStringLiteral("noSelection")));
    splitter->addWidget(m_sidebar);
    splitter->addWidget(m_detail);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // At the default width of 880 this asks for 250 and 630; the stretch factors give extra width
    // to the detail column.
    splitter->setSizes({250, kDefaultSize.width() - 250});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(m_model, &ThirdPartyLicensesModel::catalogChanged, this, &LicensesView::updateDetail);
    connect(m_model, &ThirdPartyLicensesModel::selectionChanged, this, &LicensesView::updateDetail);
    connect(&LicensesRouter::shared(), &LicensesRouter::requestChanged, this, [this] {
        // Before the first show a request stays in the router, and showEvent() has it picked up
        // once loading ends.
        if (m_started) consumeRequest();
    });
    updateDetail();
}

QWidget* LicensesView::detailColumn() const {
    return m_detail->currentWidget();
}

void LicensesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started) return;
    m_started = true;
    // consumeRequest() runs when load() has finished, with or without a catalog. Passing `this` as
    // the context means it isn't called if the window is gone by then.
    QCoro::connect(m_model->load(), this, &LicensesView::consumeRequest);
}

// take() sets the request back to nothing, which emits requestChanged and enters this method again
// before the outer call goes on. That inner call finds no request and changes nothing, so the
// nesting ends there and the target is applied once.
void LicensesView::consumeRequest() {
    if (const std::optional<LicensesTarget> target = LicensesRouter::shared().take()) m_model->apply(*target);
}

void LicensesView::updateDetail() {
    using State = ThirdPartyLicensesModel::CatalogState;
    if (m_currentDetail) {
        m_detail->removeWidget(m_currentDetail);
        // removeWidget() doesn't delete the page. Deletion waits for the event loop, because a
        // signal set off from within the old page may have led here and its code could still be
        // running.
        m_currentDetail->deleteLater();
        m_currentDetail = nullptr;
    }
    switch (m_model->catalogState()) {
    case State::loading: m_detail->setCurrentIndex(0); return;
    case State::unavailable: m_detail->setCurrentIndex(1); return;
    case State::loaded: break;
    }
    const std::optional<LicenseComponent> component = m_model->selectedComponent();
    if (!component) {
        m_detail->setCurrentIndex(2);
        return;
    }
    m_currentDetail = new LicenseDetail(*m_model, *component);
    m_detail->addWidget(m_currentDetail);
    m_detail->setCurrentWidget(m_currentDetail);
}

// Asks the file manager over D-Bus to show the directory as an item, blocking the calling thread
// for up to 3000 ms. Any outcome but a normal reply, such as an error because no such service
// runs, falls through to opening the directory itself.
void LicensesView::revealInFileManager(const QString& directory) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(directory).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(directory));
}
