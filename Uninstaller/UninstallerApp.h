#pragma once

// The uninstaller program put together: engine, model, quit guard and
// window, created once and kept for the life of the process. The first
// inventory is built before the window is shown.
//
// Thread: GUI thread.

#include "Uninstaller/QuitGuard.h"
#include "Uninstaller/UninstallerModel.h"
#include "Uninstaller/UninstallerWindow.h"

#include <chrono>

namespace Uninstaller {

class UninstallerApp {
public:
    static constexpr std::chrono::seconds quitTimeout{30};
    static constexpr std::chrono::milliseconds pollInterval{200};

    UninstallerApp(UninstallContext context, UninstallEngine::Services services);

    // The services of this system: the instance channel, the preferences
    // file and the seal verifier.
    static UninstallEngine::Services systemServices(const UninstallContext& context);

    // Loads the interface translations (uninstall-kestrin_<code>.qm) in the
    // language Kestrin chose: the one set in Kestrin's settings, else the
    // first of the system's languages shipped, else English. Answers the
    // code. Before any window is created.
    static QString installTranslations(const UninstallContext& context);

    UninstallerModel& model() { return m_model; }
    QuitGuard& guard() { return m_guard; }
    UninstallerWindow& window() { return m_window; }

private:
    UninstallerModel m_model;
    QuitGuard m_guard;
    UninstallerWindow m_window;
};

} // namespace Uninstaller
