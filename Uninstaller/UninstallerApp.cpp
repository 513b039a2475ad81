#include "Uninstaller/UninstallerApp.h"

#include "Core/Platform/LanguageSettings.h"
#include "Core/Platform/Preferences.h"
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

QString UninstallerApp::installTranslations(const UninstallContext& context)
{
    // Read without following links, as the removal reads that file.
    const PreferencesFileAccess preferences(context.configBase);
    return ::installTranslations(preferences.stringList(context.bundleIdentifier, Preferences::appleLanguages.key),
                                 QStringLiteral("uninstall-kestrin"));
}

} // namespace Uninstaller
