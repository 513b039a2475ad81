/*
 * Mirrors the opening model in widgets: its change signals rebuild the page, the sheet, the alert
 * or the file panel, and the user's answers go back as calls on the model, which keeps the state.
 * Dialogs open without blocking and answer through callbacks, so what they refer to may be gone by
 * then and is held in guarded pointers. A dialog closed by the view is disconnected first, so that
 * it is not reported as the user's own close. The settings button is placed anew whenever the
 * phase, size, visibility or parent changes.
 */
#include "App/Opening/OpeningRootView.h"

#include "App/FileTreeText.h"
#include "App/Opening/OpeningModel.h"
#include "App/Opening/OpeningScreens.h"
#include "App/Opening/OpeningSheets.h"
#include "App/Opening/OpeningSymbols.h"
#include "App/Opening/PaletteFollower.h"
#include "App/Settings/SettingsModel.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QFileDialog>
#include <QMessageBox>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace Opening {

namespace {

class SystemImporter final : public FileImporting {
public:
    // Returns at once; done is called when the dialog finishes, with nullopt on cancel, so the
    // caller can reset its state either way.
    void choose(QWidget* parent, std::function<void(std::optional<QUrl>)> done) override
    {
        auto* dialog = new QFileDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setMimeTypeFilters({QStringLiteral("application/x-bittorrent")});
        dialog->setWindowModality(Qt::WindowModal);
        // The dialog is also the context object, so the connection and the stored callback go with
        // it.
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
            const QList<QUrl> urls = dialog->selectedUrls();
            done(result == QDialog::Accepted && !urls.isEmpty() ? std::optional<QUrl>(urls.first()) : std::nullopt);
        });
        dialog->open();
    }
};

} // namespace

FileImporting& FileImporting::system()
{
    // Built on first use and kept until the program exits, so the reference a view stores stays
    // valid.
    static SystemImporter importer;
    return importer;
}

} // namespace Opening

OpeningRootView::OpeningRootView(OpeningModel* model, SettingsModel* settings, QWidget* surface, QWidget* parent,
                                 Opening::FileImporting& importer)
    : QWidget(parent)
    , m_model(model)
    , m_settings(settings)
    , m_surface(surface)
    , m_importer(importer)
    , m_frame(new QVBoxLayout(this))
    , m_stack(new QStackedLayout(new QWidget(this)))
    , m_gear(new QToolButton(this))
{
    m_frame->setContentsMargins(0, 0, 0, 0);
    // The stack sits in a container of its own. The gear is a sibling outside any layout, which
    // lets placeGear() position it by hand.
    m_frame->addWidget(m_stack->parentWidget());
    m_gear->setAutoRaise(true);
    m_gear->setIconSize(QSize(18, 18));
    // The icon is drawn in the palette's text colour at 60% opacity, so it has to be drawn again
    // when the palette changes.
    Opening::followPalette(m_gear, [](QWidget* gear) {
        static_cast<QToolButton*>(gear)->setIcon(
            Opening::Symbol::icon(QStringLiteral("gearshape"), 18,
                                  Opening::withOpacity(gear->palette().color(QPalette::WindowText), 0.6),
                                  gear->devicePixelRatioF()));
    });
    m_gear->setToolTip(tr("Settings"));
    m_gear->setAccessibleName(tr("Settings"));
    connect(m_gear, &QToolButton::clicked, this, [this] {
        if (m_settings)
            m_settings->openWindow(QStringLiteral("settings"));
    });
    connect(model, &OpeningModel::phaseChanged, this, &OpeningRootView::showPhase);
    connect(model, &OpeningModel::contentsChanged, this, &OpeningRootView::updateTitle);
    connect(model, &OpeningModel::treesChanged, this, &OpeningRootView::updateTitle);
    connect(model, &OpeningModel::sheetChanged, this, &OpeningRootView::showSheet);
    connect(model, &OpeningModel::failureChanged, this, &OpeningRootView::showFailure);
    connect(model, &OpeningModel::isFileImporterPresentedChanged, this, &OpeningRootView::showImporter);
    // The signals report only later changes, so the current state is shown once by hand.
    showPhase();
    showSheet();
    showFailure();
}

// While choosing a file, the tree's root name wins over the metadata name. The trees may change
// without a phase change, which is why treesChanged also updates the title.
QString OpeningRootView::title() const
{
    const Opening::Phase& phase = m_model->phase();
    if (phase.kind() == Opening::Phase::Kind::playing)
        return phase.entry()->name;
    if (phase.kind() == Opening::Phase::Kind::choosingFile) {
        if (m_model->trees().all.rootName)
            return *m_model->trees().all.rootName;
        if (m_model->contents())
            return m_model->contents()->metadata.name;
    }
    return QStringLiteral("Kestrin");
}

QString OpeningRootView::subtitle() const
{
    if (m_model->phase().kind() != Opening::Phase::Kind::choosingFile || !m_model->contents())
        return {};
    const auto& entries = m_model->contents()->entries;
    std::int64_t videos = 0;
    std::int64_t total = 0;
    for (const TorrentEntry& entry : entries) {
        videos += entry.isVideo ? 1 : 0;
        total += entry.size;
    }
    // Five entries with two videos are passed on as 2 videos, 3 other files and the size of all
    // five.
    return FileTreeText::subtitle(videos, static_cast<std::int64_t>(entries.size()) - videos, total);
}

void OpeningRootView::updateTitle()
{
    const QString sub = subtitle();
    const QString text = sub.isEmpty() ? title() : title() + QStringLiteral(" — ") + sub;
    if (QWidget* top = window())
        top->setWindowTitle(text);
    setWindowTitle(text);
}

void OpeningRootView::showPhase()
{
    using Kind = Opening::Phase::Kind;
    QWidget* next = nullptr;
    switch (m_model->phase().kind()) {
    case Kind::start:
        next = new Opening::StartScreen(m_model, m_settings, this);
        break;
    case Kind::fetchingMetadata:
        next = Opening::makeFetchingScreen(m_model, this);
        break;
    case Kind::metadataTimeout:
        next = Opening::makeTimeoutScreen(m_model, this);
        break;
    case Kind::noVideo:
        next = Opening::makeNoVideoScreen(m_model, this);
        break;
    case Kind::choosingFile:
        next = new Opening::FileChooserView(m_model, this);
        break;
    case Kind::playing:
        next = m_surface ? m_surface.data() : new QWidget(this);
        break;
    }
    // The same page comes back when the phase stays playing with another entry. The stack is then
    // left alone, while the size, gear and title are still brought up to date.
    const bool newPage = next != m_page;
    if (newPage) {
        QWidget* old = m_page;
        m_stack->addWidget(next);
        // The new page is current before the old one leaves, so the stack has a page to show
        // throughout.
        m_stack->setCurrentWidget(next);
        m_page = next;
        if (old) {
            m_stack->removeWidget(old);
            // The surface came from outside and is needed again, so it only leaves the stack.
            // Other pages are deleted later, because the phase change may have begun in a button
            // handler of that very page.
            if (old != m_surface)
                old->deleteLater();
        }
    }
    const Kind kind = m_model->phase().kind();
    setMinimumSize(minimumSizeFor(kind));
    // The window's settings button belongs to the opening screens, not to
    // choosing a file or playing.
    m_gearShown = kind != Kind::playing && kind != Kind::choosingFile;
    placeGear();
    // Removing the old page and hiding the gear pass the keyboard focus on
    // along the tab chain, away from the file list; the list takes it back,
    // so Return plays the preselected file.
    if (kind == Kind::choosingFile && newPage)
        m_page->setFocus(Qt::OtherFocusReason);
    updateTitle();
}

void OpeningRootView::showSheet()
{
    const std::optional<Opening::Sheet> sheet = m_model->sheet();
    if (m_sheetDialog) {
        QDialog* old = m_sheetDialog;
        // Forgotten and disconnected before close(), whose finished signal would otherwise dismiss
        // the sheet in the model, possibly the new one about to be shown.
        m_sheetDialog = nullptr;
        old->disconnect(this);
        const bool alertOverIt = m_alert && m_alert->parentWidget() == old;
        if (alertOverIt) {
            // The alert goes with the sheet it sits on: shown again over the window.
            QMessageBox* alert = m_alert;
            m_alert = nullptr;
            alert->disconnect(this);
            alert->close();
        }
        old->close();
        old->deleteLater();
        // The old alert is a child of the sheet and is deleted with it. m_sheetDialog is already
        // null here, so showFailure() picks this view as the owner.
        if (alertOverIt)
            showFailure();
    }
    if (!sheet)
        return;
    QDialog* dialog = nullptr;
    if (*sheet == Opening::Sheet::magnet)
        dialog = new MagnetSheet(m_model, ClipboardReading::system(), this);
    else
        dialog = new UploadDisclosureSheet(m_model, this);
    m_sheetDialog = dialog;
    // Only a user's close clears the value, and only while it is still this sheet.
    const Opening::Sheet which = *sheet;
    connect(dialog, &QDialog::finished, this, [this, which, dialog] {
        if (m_sheetDialog == dialog)
            m_model->dismissSheet(which);
    });
    dialog->open();
}

QSize OpeningRootView::minimumSizeFor(Opening::Phase::Kind kind)
{
    using Kind = Opening::Phase::Kind;
    switch (kind) {
    case Kind::choosingFile:
        return {720, 440};
    case Kind::playing:
        return {640, 360};
    default:
        return {640, 400};
    }
}

void OpeningRootView::showFailure()
{
    const std::optional<Opening::Failure>& failure = m_model->failure();
    if (m_alert) {
        QMessageBox* old = m_alert;
        // Disconnected before closing, so replacing an alert does not dismiss a failure the user
        // has not answered.
        m_alert = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    if (!failure)
        return;
    // Over the sheet while one shows (an invalid link typed into it): the
    // sheet, not the window behind it, has the keyboard again afterwards.
    QWidget* owner = m_sheetDialog && m_sheetDialog->isVisible() ? static_cast<QWidget*>(m_sheetDialog) : this;
    auto* box = new QMessageBox(QMessageBox::Warning, failure->title(), failure->title(), QMessageBox::Ok, owner);
    box->setInformativeText(failure->message());
    // By default Qt guesses the format from the text; plain text keeps characters that look like
    // markup literal.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    m_alert = box;
    const QUuid id = failure->id;
    // The id says which failure was answered. The sheet may be gone when the box finishes, hence
    // the guarded owner. The box itself is removed in showFailure().
    connect(box, &QMessageBox::finished, this, [this, id, owner = QPointer<QWidget>(owner)] {
        m_model->dismissFailure(id);
        if (owner && owner != this && owner->isVisible()) {
            owner->activateWindow();
            owner->raise();
        }
    });
    box->open();
}

void OpeningRootView::showImporter()
{
    // The signal fires for both values; only a rise to true opens the panel.
    if (!m_model->isFileImporterPresented())
        return;
    QPointer<OpeningRootView> self(this);
    m_importer.choose(this, [self](std::optional<QUrl> url) {
        if (!self)
            return;
        // Lowered after a cancel too, so that the next request is a change again and opens the
        // panel.
        self->m_model->setFileImporterPresented(false);
        if (url)
            self->m_model->open(*url);
    });
}

OpeningRootView::~OpeningRootView()
{
    // A gear lent to the window's menu bar goes with this view.
    if (m_gearBar && m_gearBar->cornerWidget(Qt::TopRightCorner) == m_gear)
        m_gearBar->setCornerWidget(nullptr, Qt::TopRightCorner);
    // Taking the gear out of the corner does not give it back to this view, so it would not be
    // deleted as a child. If the bar was destroyed first and took the gear along, m_gear is null.
    if (m_gear && m_gear->parentWidget() != this)
        delete m_gear;
}

// Works out the place from scratch on each call, so it can be repeated freely and follows the view
// into another window.
void OpeningRootView::placeGear()
{
    if (!m_gear)
        return;
    auto* main = qobject_cast<QMainWindow*>(window());
    // menuWidget() is asked because menuBar() would create a bar in a window that has none.
    QMenuBar* bar = main && main != static_cast<QWidget*>(this) ? qobject_cast<QMenuBar*>(main->menuWidget()) : nullptr;
    // A native bar is drawn by the desktop and has no place for a corner widget, so it counts as
    // no bar.
    if (bar && bar->isNativeMenuBar())
        bar = nullptr;
    if (m_gearBar && m_gearBar != bar) {
        // Moved to another window, or that window lost its bar.
        if (m_gearBar->cornerWidget(Qt::TopRightCorner) == m_gear)
            m_gearBar->setCornerWidget(nullptr, Qt::TopRightCorner);
        m_gearBar = nullptr;
    }
    const bool shown = m_gearShown;
    if (bar) {
        if (bar->cornerWidget(Qt::TopRightCorner) != m_gear)
            bar->setCornerWidget(m_gear, Qt::TopRightCorner);
        m_gearBar = bar;
        m_gear->setVisible(shown);
        m_frame->setContentsMargins(0, 0, 0, 0);
        bar->adjustSize();
        return;
    }
    if (m_gear->parentWidget() != this)
        m_gear->setParent(this);
    // After setParent(), since changing the parent hides a widget.
    m_gear->setVisible(shown);
    const QSize hint = m_gear->sizeHint();
    const int strip = hint.height() + 8;
    // A strip of its own above the page, so the gear covers nothing.
    m_frame->setContentsMargins(0, shown ? strip : 0, 0, 0);
    // In a view 640 wide with a 26 by 26 hint, the strip is 34 high and the gear sits at x 604, y
    // 4, leaving 4 pixels below it and 10 to its right.
    m_gear->setGeometry(width() - hint.width() - 10, 4, hint.width(), hint.height());
    m_gear->raise();
}

void OpeningRootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // In the strip the gear's x depends on the width, and no layout moves it.
    placeGear();
}

void OpeningRootView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeGear();
}

bool OpeningRootView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // Putting the view into a window changes what window() returns, and with it the menu bar to
    // use.
    if (event->type() == QEvent::ParentChange)
        placeGear();
    return handled;
}

void OpeningRootView::windowClosed()
{
    if (m_closeReported)
        return;
    m_closeReported = true;
    // cancel() clears only the disclosure sheet, so any sheet is dismissed here first.
    if (const std::optional<Opening::Sheet> sheet = m_model->sheet())
        m_model->dismissSheet(*sheet);
    m_model->cancel();
    // The timer belongs to this view, so the call is dropped if the view is deleted before the
    // next turn.
    if (afterWindowClose)
        QTimer::singleShot(0, this, [this] { afterWindowClose(); });
}
