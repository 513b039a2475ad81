/*
 * Builds the widgets for the phase the model is in: build() picks one screen, which reads the
 * model and wires its buttons to call back into it. Nothing here connects to the model's signals,
 * so a screen is a snapshot and has to be built again to show new state. Button handlers hold the
 * model by reference, so it must outlive the screen. The functions at the end turn inventory items
 * and row states into plain values, such as ReviewRow and ProgressStatus, which the review and
 * removal screens draw.
 */
#include "Uninstaller/Screens.h"

#include "Uninstaller/Components.h"
#include "Uninstaller/Style.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace Uninstaller::Screens {

namespace {

// The screens' texts, in the translations' "Uninstaller" context.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(Uninstaller)
};

enum class KeyRole { none, defaultAction, cancelAction };

// A vertical scroll area as high as its content, at most `cap`.
class CappedScrollArea : public QScrollArea {
public:
    explicit CappedScrollArea(int cap) : m_cap(cap)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Fixed makes the layout take sizeHint() as the exact height, so the cap holds on screen.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        QWidget* content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        // Wrapped text grows taller as it gets narrower, so a width of 100 or less is not used for
        // measuring and 492 takes its place. With a cap of 220, content 300 high gives a hint of
        // 220 and content 150 high gives 150.
        const int width = this->width() > 100 ? this->width() : 492;
        const int full = fullHeight(width);
        const int height = full > m_cap ? m_cap : full;
        return {width, height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Measures with the viewport's width, which is what the content gets. The policy is set before
    // the base handler runs, because that handler updates the content's size and the scroll bars.
    void resizeEvent(QResizeEvent* event) override
    {
        // A list that fits shows no scroll bar of its own.
        if (widget())
            setVerticalScrollBarPolicy(fullHeight(viewport()->width()) > m_cap ? Qt::ScrollBarAsNeeded
                                                                              : Qt::ScrollBarAlwaysOff);
        QScrollArea::resizeEvent(event);
    }

private:
    // Needs a content widget; both callers check widget() first. The larger of the two heights is
    // used, so the result is not below the content's own minimum.
    int fullHeight(int width) const
    {
        QWidget* content = widget();
        // Applies style and fonts first, since size hints taken before that can be wrong.
        content->ensurePolished();
        const int minimum = content->minimumSizeHint().height();
        return std::max(minimum, content->hasHeightForWidth() ? content->heightForWidth(width)
                                                              : content->sizeHint().height());
    }

    int m_cap;
};

// The common frame of the screens: a vertical stack of parts. Buttons and shortcuts made by
// button() are its children and are destroyed with it.
class Screen : public QWidget {
public:
    Screen(const char* name, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QString::fromLatin1(name));
        m_parts = new QVBoxLayout(this);
        m_parts->setContentsMargins(0, 0, 0, 0);
        m_parts->setSpacing(14);
    }
    void add(QWidget* part) { m_parts->addWidget(part); }
    void add(QLayout* part) { m_parts->addLayout(part); }

    // Creates the button without placing it; the caller does that through buttonRow(). Give each
    // key role to at most one button per screen: when two enabled shortcuts in a window share a
    // key, Qt emits activatedAmbiguously() instead of activated(), and neither button is pressed.
    QPushButton* button(const QString& text, const char* name, KeyRole role, std::function<void()> action)
    {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        // An empty action gets no connection, because calling an empty std::function throws.
        if (action)
            connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        QList<QKeySequence> keys;
        if (role == KeyRole::defaultAction) {
            button->setDefault(true);
            button->setProperty("keyRole", QStringLiteral("default"));
            keys = {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)};
        } else if (role == KeyRole::cancelAction) {
            button->setProperty("keyRole", QStringLiteral("cancel"));
            keys = {QKeySequence(Qt::Key_Escape)};
        }
        for (const auto& key : keys) {
            auto* shortcut = new QShortcut(key, this);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, button, [button] {
                // The shortcut belongs to the screen, so it still fires when the button is
                // disabled or hidden. This check keeps the key from doing what the mouse could
                // not.
                if (button->isEnabled() && button->isVisible())
                    button->click();
            });
        }
        return button;
    }

private:
    QVBoxLayout* m_parts;
};

// "Prominent": filled with the accent (or `tint`), white text.
void prominent(QPushButton* button, std::optional<QColor> tint = std::nullopt)
{
    // The palette colours are read now and written into the style sheet as fixed values.
    // darker(130) divides the brightness by 1.3, for the border and the pressed state.
    const QColor accent = tint ? *tint : button->palette().color(QPalette::Highlight);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid %2;"
                                         " border-radius: 4px; padding: 4px 14px; }"
                                         "QPushButton:pressed { background-color: %2; }"
                                         "QPushButton:disabled { background-color: %3; color: %4; border-color: %3; }")
                              .arg(accent.name(), accent.darker(130).name(),
                                   button->palette().color(QPalette::Button).name(),
                                   button->palette().color(QPalette::Disabled, QPalette::ButtonText).name()));
    button->setProperty("prominent", true);
}

// The stretch pushes the two groups to opposite ends; either list may be empty. The row has no
// parent until Screen::add() takes it in.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> leading, std::initializer_list<QPushButton*> trailing)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    for (auto* button : leading)
        row->addWidget(button);
    row->addStretch(1);
    for (auto* button : trailing)
        row->addWidget(button);
    return row;
}

// The returned box has no parent yet, so the caller must add it to a screen. The card becomes a
// child of the box.
QWidget* section(const QString& title, Card* card, const char* name)
{
    auto* box = new QWidget;
    box->setObjectName(QString::fromLatin1(name));
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    auto* label = new QLabel(title, box);
    label->setObjectName(QStringLiteral("sectionTitle"));
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setContentsMargins(10, 0, 10, 0);
    stack->addWidget(label);
    stack->addWidget(card);
    return box;
}

QWidget* review(UninstallerModel& model, const Actions& actions, QWidget* parent)
{
    auto* screen = new Screen("review", parent);
    const Inventory& inventory = model.inventory();
    screen->add(new Header(Texts::tr("Uninstall Kestrin?"),
                           Texts::tr("This permanently removes Kestrin and its data for the user “%1”. "
                                     "Other users on this computer are not affected.")
                               .arg(inventory.userName),
                           std::nullopt));
    auto* removed = new Card;
    bool first = true;
    for (ItemCategory category : ItemCategories::displayOrder) {
        // A divider goes before each row except the first, so three rows get two dividers and none
        // at the edges.
        if (!first)
            removed->addRow(Style::divider());
        first = false;
        const ReviewRow row = reviewRow(inventory, category);
        auto* pathRow = new PathRow(row.symbol, row.title, row.paths, row.trailing, row.reason, row.warning);
        pathRow->setProperty("category", static_cast<int>(category));
        removed->addRow(pathRow);
    }
    screen->add(section(Texts::tr("Will be removed"), removed, "willBeRemoved"));
    auto* stays = new Card;
    stays->addRow(new PathRow(QStringLiteral("checkmark"),
                              Texts::tr("Your original .torrent files, exports and downloaded files"), {}, std::nullopt,
                              std::nullopt, false));
    screen->add(section(Texts::tr("Stays on your computer"), stays, "staysOnComputer"));

    auto* cancel = screen->button(Texts::tr("Cancel"), "cancel", KeyRole::cancelAction, actions.terminate);
    // This handler only sets the model's confirming state; it does not call startUninstall().
    auto* uninstall = screen->button(Texts::tr("Uninstall…"), "uninstall", KeyRole::defaultAction,
                                     [&model] { model.setConfirming(true); });
    prominent(uninstall, Style::systemRed);
    // Disabling the button also makes its Return shortcut do nothing.
    uninstall->setEnabled(!inventory.removableItems().empty());
    screen->add(buttonRow({cancel}, {uninstall}));
    return screen;
}

// Draws the combined state of one category's items. Waiting and removing keep the secondary
// colour; the two end states get their own. The status is also the accessible description, since a
// screen reader gets nothing from the symbol's colour.
QWidget* progressRow(const UninstallerModel& model, ItemCategory category)
{
    const ProgressStatus status = progressStatus(categoryStates(model, category));
    QString symbol;
    QColor color = Style::secondary(QPalette());
    switch (status) {
    case ProgressStatus::waiting: symbol = QStringLiteral("circle"); break;
    case ProgressStatus::removing: symbol = QStringLiteral("ellipsis.circle"); break;
    case ProgressStatus::removed:
        symbol = QStringLiteral("checkmark.circle.fill");
        color = Style::systemGreen;
        break;
    case ProgressStatus::couldNotBeRemoved:
        symbol = QStringLiteral("exclamationmark.triangle.fill");
        color = Style::systemOrange;
        break;
    }
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("progressRow"));
    row->setProperty("category", static_cast<int>(category));
    row->setProperty("status", statusText(status));
    row->setAccessibleName(ItemCategories::title(category));
    row->setAccessibleDescription(statusText(status));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    layout->addWidget(Style::symbolLabel(symbol, color, 18, row), 0, Qt::AlignVCenter);
    auto* title = new QLabel(ItemCategories::title(category), row);
    title->setObjectName(QStringLiteral("rowTitle"));
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    if (status == ProgressStatus::waiting) {
        auto* effect = new QGraphicsOpacityEffect(row);
        effect->setOpacity(0.6);
        row->setGraphicsEffect(effect);
    }
    return row;
}

// The working phase has two stages. While the model waits for Kestrin to quit, the run can still
// be cancelled; once removal has begun it cannot, so the second screen shows a disabled Cancel
// with no action and no Escape shortcut.
QWidget* working(UninstallerModel& model, QWidget* parent)
{
    if (model.waitingForQuit()) {
        auto* screen = new Screen("waiting", parent);
        screen->add(new Header(Texts::tr("Waiting for Kestrin to Quit…"),
                               Texts::tr("Kestrin is saving your playback position and cleaning up its "
                                         "temporary files."),
                               std::nullopt));
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("progress"));
        // A range of 0 to 0 gives a busy indicator, as the length of the wait is unknown.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setAccessibleName(Texts::tr("Waiting for Kestrin"));
        screen->add(bar);
        auto* cancel = screen->button(Texts::tr("Cancel"), "cancel", KeyRole::cancelAction, [&model] {
            // Asked again at the click, because the wait may have ended since this screen was
            // built, and a removal under way must not be cancelled.
            if (model.waitingForQuit())
                model.cancelRun();
        });
        screen->add(buttonRow({cancel}, {}));
        return screen;
    }
    auto* screen = new Screen("removing", parent);
    screen->add(new Header(Texts::tr("Removing Kestrin…"),
                           Texts::tr("Don’t restart your computer or open Kestrin until this finishes."),
                           std::nullopt));
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("progress"));
    // Counts items, not the category rows below, so one row can take several steps of the bar.
    // With no items the maximum is 1, because 0 to 0 would turn it into a busy indicator.
    bar->setRange(0, std::max<int>(1, static_cast<int>(model.rowStates().size())));
    bar->setValue(model.finishedCount());
    bar->setTextVisible(false);
    bar->setAccessibleName(Texts::tr("Uninstall progress"));
    screen->add(bar);
    auto* card = new Card;
    bool first = true;
    for (ItemCategory category : ItemCategories::removalOrder) {
        if (!first)
            card->addRow(Style::divider());
        first = false;
        card->addRow(progressRow(model, category));
    }
    screen->add(card);
    auto* cancel = screen->button(Texts::tr("Cancel"), "cancel", KeyRole::none, {});
    cancel->setEnabled(false);
    screen->add(buttonRow({cancel}, {}));
    return screen;
}

QWidget* quitFailed(UninstallerModel& model, const Actions& actions, QWidget* parent)
{
    auto* screen = new Screen("quitFailed", parent);
    screen->add(new Header(Texts::tr("Kestrin Didn’t Quit"),
                           Texts::tr("Nothing was deleted. Finish or stop playback, close any Kestrin dialog, "
                                     "then try again. If Kestrin still doesn’t quit, choose Kestrin › Quit Kestrin "
                                     "yourself."),
                           HeaderSymbol{QStringLiteral("exclamationmark.triangle.fill"), Style::systemOrange}));
    auto* quit =
        screen->button(Texts::tr("Quit Uninstaller"), "quitUninstaller", KeyRole::cancelAction, actions.terminate);
    // The run stopped before anything was removed, so it is started again directly. The incomplete
    // screen's Try Again calls refresh() instead.
    auto* retry = screen->button(Texts::tr("Try Again"), "tryAgain", KeyRole::defaultAction,
                                 [&model] { model.startUninstall(); });
    prominent(retry);
    screen->add(buttonRow({quit}, {retry}));
    return screen;
}

} // namespace

// An outcome other than completed gets the incomplete screen, which lists the remaining paths with
// their reasons. There Return presses Try Again and Escape quits; on the completed screen Return
// quits.
QWidget* finishedView(UninstallerModel& model, const UninstallReport& report, const Actions& actions, QWidget* parent)
{
    if (report.outcome == UninstallOutcome::completed) {
        auto* screen = new Screen("completed", parent);
        screen->add(new Header(Texts::tr("Kestrin Was Uninstalled"),
                               completedDetail(model.inventory().userName, report.alreadyAbsentCount()),
                               HeaderSymbol{QStringLiteral("checkmark.circle.fill"), Style::systemGreen}));
        auto* quit = screen->button(Texts::tr("Quit"), "quit", KeyRole::defaultAction, actions.terminate);
        prominent(quit);
        screen->add(buttonRow({}, {quit}));
        return screen;
    }
    auto* screen = new Screen("incomplete", parent);
    screen->add(new Header(Texts::tr("Uninstall Incomplete"),
                           Texts::tr("Some items could not be removed. They are still on your computer:"),
                           HeaderSymbol{QStringLiteral("exclamationmark.triangle.fill"), Style::systemOrange}));
    auto* card = new Card;
    bool first = true;
    for (const RemainingPath& entry : report.remaining()) {
        if (!first)
            card->addRow(Style::divider());
        first = false;
        card->addRow(new PathRow(QStringLiteral("exclamationmark.triangle"), lastPathComponent(entry.path),
                                 {entry.path}, std::nullopt, entry.reason, true));
    }
    // The cap lets a long list scroll instead of pushing the buttons further down.
    auto* scroll = new CappedScrollArea(220);
    scroll->setObjectName(QStringLiteral("remaining"));
    scroll->setWidget(card);
    screen->add(scroll);

    // Both handlers keep their own copy of the report, because the one passed in by reference may
    // be replaced or gone when the button is clicked.
    auto* copy = screen->button(Texts::tr("Copy Paths"), "copyPaths", KeyRole::none,
                                [&model, report] { model.copyRemainingPaths(report); });
    auto* reveal = screen->button(Texts::tr("Reveal in File Manager"), "reveal", KeyRole::none,
                                  [&model, report] { model.revealRemaining(report); });
    auto* quit = screen->button(Texts::tr("Quit"), "quit", KeyRole::cancelAction, actions.terminate);
    auto* retry =
        screen->button(Texts::tr("Try Again"), "tryAgain", KeyRole::defaultAction, [&model] { model.refresh(); });
    prominent(retry);
    screen->add(buttonRow({copy}, {reveal, quit, retry}));
    return screen;
}

namespace {

QWidget* nothingToRemove(const QString& userName, const Actions& actions, QWidget* parent)
{
    auto* screen = new Screen("nothingToRemove", parent);
    screen->add(new Header(Texts::tr("Kestrin Isn’t Installed"),
                           Texts::tr("No Kestrin app or app data was found for “%1”. Nothing was changed.")
                               .arg(userName),
                           std::nullopt));
    auto* quit = screen->button(Texts::tr("Quit"), "quit", KeyRole::defaultAction, actions.terminate);
    prominent(quit);
    screen->add(buttonRow({}, {quit}));
    return screen;
}

} // namespace

QWidget* build(UninstallerModel& model, const Actions& actions, QWidget* parent)
{
    switch (model.phase()) {
    case UninstallerModel::Phase::review: return review(model, actions, parent);
    case UninstallerModel::Phase::working: return working(model, parent);
    case UninstallerModel::Phase::quitFailed: return quitFailed(model, actions, parent);
    // The model must have a report before it enters this phase, since the result is dereferenced
    // unchecked.
    case UninstallerModel::Phase::finished: return finishedView(model, *model.report(), actions, parent);
    case UninstallerModel::Phase::nothingToRemove: return nothingToRemove(model.inventory().userName, actions, parent);
    }
    return nullptr;
}

// reviewRow() uses this symbol only when no item of the category was skipped. The switch has no
// default, so compilers can warn when a new category lacks a case.
QString categorySymbol(ItemCategory category)
{
    switch (category) {
    case ItemCategory::settings: return QStringLiteral("gearshape");
    case ItemCategory::torrentCopies: return QStringLiteral("doc.on.doc");
    case ItemCategory::history: return QStringLiteral("clock.arrow.circlepath");
    case ItemCategory::cache: return QStringLiteral("internaldrive");
    case ItemCategory::logsAndState: return QStringLiteral("list.bullet.rectangle");
    case ItemCategory::app: return QStringLiteral("app");
    }
    return {};
}

// Folds a category's items into one row. A single skipped item makes the whole row a warning, even
// when others were found: the triangle replaces the category's symbol, and the reason is set
// instead of the trailing text.
ReviewRow reviewRow(const Inventory& inventory, ItemCategory category)
{
    const auto items = inventory.itemsIn(category);
    QStringList reasons;
    bool found = false;
    for (const auto& item : items) {
        if (item.state.kind == ItemState::Kind::skipped)
            reasons << item.state.text;
        found = found || item.state.kind == ItemState::Kind::present;
    }
    ReviewRow row;
    row.symbol = reasons.isEmpty() ? categorySymbol(category) : QStringLiteral("exclamationmark.triangle");
    row.title = ItemCategories::title(category);
    for (const auto& item : items) {
        // Absent paths are listed only when no item is present. With A present and B absent the
        // row lists A; with both absent it lists both. Skipped paths are listed either way.
        if (!found || item.state.kind != ItemState::Kind::absent)
            row.paths << item.displayPath;
    }
    // Only the first reason fits the row; further ones are not shown.
    if (reasons.isEmpty())
        row.trailing = found ? Texts::tr("Found") : Texts::tr("Not found");
    else
        row.reason = reasons.first();
    row.warning = !reasons.isEmpty();
    return row;
}

// The order of the tests matters. A failure is reported only once nothing is running or pending:
// {failed, done} gives couldNotBeRemoved, {failed, running} gives removing, and {failed, pending}
// gives waiting. {done, pending} is also waiting, as no item is running at that moment.
ProgressStatus progressStatus(const std::vector<UninstallerModel::RowState>& states)
{
    using RowState = UninstallerModel::RowState;
    const auto has = [&states](RowState state) { return std::find(states.begin(), states.end(), state) != states.end(); };
    if (has(RowState::failed) && !has(RowState::running) && !has(RowState::pending))
        return ProgressStatus::couldNotBeRemoved;
    if (has(RowState::running))
        return ProgressStatus::removing;
    // all_of is true for an empty range, so without the first check a category with no states
    // would count as removed.
    if (!states.empty() && std::all_of(states.begin(), states.end(), [](RowState s) { return s == RowState::done; }))
        return ProgressStatus::removed;
    return ProgressStatus::waiting;
}

// Looks up each item by its id. Items without an entry are left out, so the result can be shorter
// than the category, or empty, which progressStatus() reports as waiting.
std::vector<UninstallerModel::RowState> categoryStates(const UninstallerModel& model, ItemCategory category)
{
    std::vector<UninstallerModel::RowState> states;
    for (const auto& item : model.inventory().itemsIn(category)) {
        const auto found = model.rowStates().find(item.id);
        if (found != model.rowStates().end())
            states.push_back(found->second);
    }
    return states;
}

QString statusText(ProgressStatus status)
{
    switch (status) {
    case ProgressStatus::waiting: return Texts::tr("waiting");
    case ProgressStatus::removing: return Texts::tr("removing");
    case ProgressStatus::removed: return Texts::tr("removed");
    case ProgressStatus::couldNotBeRemoved: return Texts::tr("could not be removed");
    }
    return {};
}

QString completedDetail(const QString& userName, int alreadyAbsentCount)
{
    return Texts::tr("The app and its data for “%1” were removed. Items that were already gone: %2. "
                     "Your original .torrent files and downloads were not touched.")
        .arg(userName)
        .arg(alreadyAbsentCount);
}

QString lastPathComponent(const QString& path)
{
    // cleanPath() drops a trailing slash, after which fileName() would otherwise find nothing:
    // "/a/b/" gives "b". The root path "/" still gives an empty string.
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

} // namespace Uninstaller::Screens
