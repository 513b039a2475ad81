#include "App/Updates/UpdateWiring.h"

#include "App/Updates/UpdateDialogs.h"
#include "Core/Async/Clock.h"
#include "Core/Platform/BuildInfo.h"
#include "Core/Relaunch/RelaunchHelper.h"
#include "Core/Updates/FrameworkUpdateEngine.h"

namespace UpdateWiring {

UpdateConfiguration::Result configuration()
{
    return UpdateConfiguration::resolve(mainInfo(), UpdateConfiguration::BuildFacts{});
}

std::function<std::unique_ptr<UpdateEngine>(const UpdateConfiguration&, UpdateController&)>
engineFactory(ProgramParts parts)
{
    auto dialogs = std::make_shared<UpdaterDialogs>();
    return [parts = std::move(parts), dialogs](const UpdateConfiguration& configuration,
                                              UpdateController& controller) -> std::unique_ptr<UpdateEngine> {
        KestrinUpdater::Setup setup;
        const std::optional<BuildInfo>& build = BuildInfo::current();
        setup.currentBuild = build ? build->build : 0;
        setup.programPath = RelaunchHelper::programPath();
        setup.defaults = parts.defaults;
        setup.clock = &Async::Clock::continuous();
        setup.terminate = parts.terminate;
        setup.removeTree = parts.removeTree;
        setup.relaunch = [] { return RelaunchHelper::spawn(RelaunchRequest{}); };
        return std::make_unique<FrameworkUpdateEngine>(configuration, controller, std::move(setup), *dialogs);
    };
}

void addDialogs(UpdateController::Actions& actions)
{
    actions.confirmInstall = &UpdateDialogs::runInstallAlert;
    actions.reportProblem = &UpdateDialogs::runProblemAlert;
    actions.present = &UpdateDialogs::showUnavailable;
    actions.record = &UpdateController::logEvent;
}

} // namespace UpdateWiring
