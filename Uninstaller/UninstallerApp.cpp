#include "Uninstaller/UninstallerApp.h"

#include "Uninstaller/Core/InstalledAppVerifier.h"

namespace Uninstaller {

UninstallerApp::UninstallerApp(UninstallContext context, UninstallEngine::Services services)
    : m_model(UninstallEngine(std::move(context), std::move(services), quitTimeout, pollInterval)),
      m_guard(&m_model),
      m_window(m_model, m_guard)
{
}

UninstallEngine::Services UninstallerApp::systemServices(const UninstallContext& context)
{
    return UninstallEngine::Services{std::make_shared<InstanceProcessControl>(),
                                     std::make_shared<PreferencesFileAccess>(context.configBase),
                                     std::make_shared<InstalledAppVerifier>()};
}

} // namespace Uninstaller
