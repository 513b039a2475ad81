#pragma once

// The menu bar of the main window: "Kestrin" (About Kestrin, the update
// item, Settings…, Uninstall Kestrin…, Quit Kestrin), "File" (Open File…,
// Open Magnet Link…) and "Help" (the two legal documents). The commands and
// their states come from the application delegate; states are read again
// whenever a menu is about to show and on refresh().
//
// GUI thread.

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QIcon;
class QMenu;
class QMenuBar;

class AppMenus : public QObject {
    Q_OBJECT

public:
    struct Commands {
        std::function<void()> about;
        std::function<void()> update;
        std::function<void()> settings;
        std::function<void()> uninstall; // absent: no item
        std::function<void()> quit;
        std::function<void()> openFile;
        std::function<void()> openMagnet;
        std::function<void()> licenseAgreement;
        std::function<void()> thirdPartyLicenses;

        std::function<bool()> isOpenEnabled;
        std::function<bool()> isSettingsEnabled;
        std::function<bool()> isUpdateVisible;
        std::function<bool()> isUpdateEnabled;
        std::function<QString()> updateTitle;
    };

    explicit AppMenus(Commands commands, QObject* parent = nullptr);

    // Fills `bar` with the three menus; the actions also work as shortcuts
    // in every window of the application.
    void install(QMenuBar* bar);
    // Reads every state again.
    void refresh();

    QMenu* applicationMenu() const { return m_application; }
    QAction* aboutAction() const { return m_about; }
    QAction* updateAction() const { return m_update; }
    QAction* settingsAction() const { return m_settings; }
    QAction* uninstallAction() const { return m_uninstall; }
    QAction* quitAction() const { return m_quit; }
    QAction* openFileAction() const { return m_openFile; }
    QAction* openMagnetAction() const { return m_openMagnet; }

signals:
    // A menu began to show (the reminder dot follows again).
    void menuAboutToShow();

private:
    QAction* makeAction(const QString& title, std::function<void()> action);

    Commands m_commands;
    QMenu* m_application = nullptr;
    QAction* m_about = nullptr;
    QAction* m_update = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_uninstall = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_openFile = nullptr;
    QAction* m_openMagnet = nullptr;
    QAction* m_licenseAgreement = nullptr;
    QAction* m_thirdPartyLicenses = nullptr;
};

// The dot on "Update Available…" in the application menu.
namespace UpdateReminderDot {

// A 7 px circle in the palette's highlight colour.
QIcon image();
// For every item of `menu` titled "Update Available…" or "Check for
// Updates…": the dot when `isShown` and the title is "Update Available…",
// otherwise no icon. Nothing without a menu.
void apply(QMenu* menu, bool isShown);

} // namespace UpdateReminderDot
