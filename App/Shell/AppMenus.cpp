/*
 * Makes one set of QActions from a table of callbacks and shares them between the menus and the
 * window. The constructor creates the actions, install() places them, and refresh() polls the
 * state callbacks, so nothing here is told when a state changes. UpdateReminderDot stands apart
 * from the class: it takes a finished menu and finds the update item by its translated text.
 */
#include "App/Shell/AppMenus.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>

AppMenus::AppMenus(Commands commands, QObject* parent)
    : QObject(parent)
    , m_commands(std::move(commands))
{
    m_about = makeAction(tr("About Kestrin"), m_commands.about);
    // Without an updateTitle callback the item starts with an empty title, and refresh() leaves it
    // so.
    m_update = makeAction(m_commands.updateTitle ? m_commands.updateTitle() : QString(), m_commands.update);
    // Shows the reminder dot even where the application or style hides icons in menus.
    m_update->setIconVisibleInMenu(true);
    m_settings = makeAction(tr("Settings…"), m_commands.settings);
    // Explicit: QKeySequence::Preferences is empty on most Linux desktops.
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // m_uninstall stays null without a command, so install() and users of uninstallAction() must
    // test for it.
    if (m_commands.uninstall)
        m_uninstall = makeAction(tr("Uninstall Kestrin…"), m_commands.uninstall);
    m_quit = makeAction(tr("Quit Kestrin"), m_commands.quit);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_openFile = makeAction(tr("Open File…"), m_commands.openFile);
    m_openFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_openMagnet = makeAction(tr("Open Magnet Link…"), m_commands.openMagnet);
    m_openMagnet->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    m_licenseAgreement = makeAction(tr("Kestrin License Agreement"), m_commands.licenseAgreement);
    m_thirdPartyLicenses = makeAction(tr("Third-Party Licenses"), m_commands.thirdPartyLicenses);
    for (QAction* action : {m_settings, m_quit, m_openFile, m_openMagnet})
        action->setShortcutContext(Qt::ApplicationShortcut);
    // States must be right before a menu ever opens, because a disabled action also ignores its
    // shortcut.
    refresh();
}

// The action is owned by this object, and its connection keeps its own copy of the callback. With
// an empty callback the item still exists but triggering it does nothing.
QAction* AppMenus::makeAction(const QString& title, std::function<void()> action)
{
    auto* made = new QAction(title, this);
    connect(made, &QAction::triggered, this, [action = std::move(action)] {
        if (action)
            action();
    });
    return made;
}

void AppMenus::install(QMenuBar* bar)
{
    // applicationMenu() returns null until this has run.
    m_application = bar->addMenu(tr("Kestrin"));
    m_application->addAction(m_about);
    m_application->addAction(m_update);
    m_application->addSeparator();
    m_application->addAction(m_settings);
    // The separator belongs to the item, so two separators never meet when it is absent.
    if (m_uninstall) {
        m_application->addSeparator();
        m_application->addAction(m_uninstall);
    }
    m_application->addSeparator();
    m_application->addAction(m_quit);

    QMenu* file = bar->addMenu(tr("File"));
    file->addAction(m_openFile);
    file->addAction(m_openMagnet);

    QMenu* help = bar->addMenu(tr("Help"));
    help->addAction(m_licenseAgreement);
    help->addAction(m_thirdPartyLicenses);

    for (QMenu* menu : {m_application, file, help}) {
        // The refresh comes first because it may change the update item's title, and
        // UpdateReminderDot::apply, if run by a listener, matches on that title.
        connect(menu, &QMenu::aboutToShow, this, [this] {
            refresh();
            emit menuAboutToShow();
        });
    }
    // The shortcuts work wherever the focus is in the main window, menus
    // closed or not.
    if (QWidget* window = bar->window())
        window->addActions({m_settings, m_quit, m_openFile, m_openMagnet});
}

void AppMenus::refresh()
{
    // A missing callback falls back to a fixed answer: opening is disabled, the update item is
    // hidden and disabled, and Settings stays enabled.
    const auto read = [](const std::function<bool()>& state, bool fallback) { return state ? state() : fallback; };
    const bool openEnabled = read(m_commands.isOpenEnabled, false);
    m_openFile->setEnabled(openEnabled);
    m_openMagnet->setEnabled(openEnabled);
    m_settings->setEnabled(read(m_commands.isSettingsEnabled, true));
    m_update->setVisible(read(m_commands.isUpdateVisible, false));
    m_update->setEnabled(read(m_commands.isUpdateEnabled, false));
    if (m_commands.updateTitle)
        m_update->setText(m_commands.updateTitle());
}

namespace UpdateReminderDot {

QIcon image()
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels but painted in logical ones: a ratio of 2 gives 14 by
    // 14 pixels, 1.25 gives 8.75 rounded to 9, and the circle is drawn as 7 by 7 in both.
    QPixmap pixmap(QSize(7, 7) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QApplication::palette().color(QPalette::Highlight));
    painter.drawEllipse(QRectF(0, 0, 7, 7));
    painter.end();
    return QIcon(pixmap);
}

void apply(QMenu* menu, bool isShown)
{
    if (!menu)
        return;
    // An item matches only when its text equals one of these translations exactly, so its title
    // must come from the same context and source strings. Other items keep whatever icon they
    // have.
    const QString available = QCoreApplication::translate("UpdateController", "Update Available…");
    const QString check = QCoreApplication::translate("UpdateController", "Check for Updates…");
    for (QAction* item : menu->actions()) {
        if (item->text() != available && item->text() != check)
            continue;
        if (isShown && item->text() == available)
            item->setIcon(image());
        else
            item->setIcon(QIcon());
    }
}

} // namespace UpdateReminderDot
