/*
 * Assembles what the update controller needs: a configuration, a function that makes the engine,
 * and the dialog actions. Each of them looks at one shared set of test overrides and otherwise
 * uses the program's own parts. The overrides are read when these functions run, not when they are
 * set, so they must be in place beforehand.
 */
#include "App/Updates/UpdateWiring.h"

#include "App/Updates/UpdateDialogs.h"
#include "Core/Async/Clock.h"
#include "Core/Platform/BuildInfo.h"
#include "Core/Relaunch/RelaunchHelper.h"
#include "Core/Updates/FrameworkUpdateEngine.h"

namespace UpdateWiring {

namespace {

// A function-local static is built on first use, so it does not depend on the order in which files
// initialise their globals.
std::optional<TestOverrides>& testOverrides()
{
    static std::optional<TestOverrides> overrides;
    return overrides;
}

} // namespace

void setTestOverrides(TestOverrides overrides)
{
    testOverrides() = std::move(overrides);
}

UpdateConfiguration::Result configuration()
{
    // The replaced build facts count only together with a replaced dictionary; facts set alone are
    // ignored.
    if (const std::optional<TestOverrides>& overrides = testOverrides(); overrides && overrides->info)
        return UpdateConfiguration::resolve(overrides->info, overrides->facts);
    return UpdateConfiguration::resolve(mainInfo(), UpdateConfiguration::BuildFacts{});
}

std::function<std::unique_ptr<UpdateEngine>(const UpdateConfiguration&, UpdateController&)>
engineFactory(ProgramParts parts)
{
    // Shared because std::function must be copyable: the copies of the returned function keep one
    // dialogs object alive. The engine gets only a reference to it, so the function has to outlive
    // the engine.
    auto dialogs = std::make_shared<UpdaterDialogs>();
    return [parts = std::move(parts), dialogs](const UpdateConfiguration& configuration,
                                              UpdateController& controller) -> std::unique_ptr<UpdateEngine> {
        KestrinUpdater::Setup setup;
        const std::optional<BuildInfo>& build = BuildInfo::current();
        // Without build information the current build counts as 0; an override, asked anew for
        // each engine, replaces either value.
        setup.currentBuild = build ? build->build : 0;
        const std::optional<TestOverrides>& overrides = testOverrides();
        if (overrides && overrides->currentBuild)
            setup.currentBuild = overrides->currentBuild();
        KestrinUpdater::UserDriver& driver = overrides && overrides->driver ? *overrides->driver : *dialogs;
        setup.programPath = RelaunchHelper::programPath();
        // The parts are copied, not moved, so the function can be called again for another engine.
        setup.defaults = parts.defaults;
        setup.clock = &Async::Clock::continuous();
        setup.terminate = parts.terminate;
        setup.removeTree = parts.removeTree;
        setup.relaunch = [] { return RelaunchHelper::spawn(RelaunchRequest{}); };
        return std::make_unique<FrameworkUpdateEngine>(configuration, controller, std::move(setup), driver);
    };
}

void addDialogs(UpdateController::Actions& actions)
{
    // The program's dialog is set first and then replaced when the overrides carry one; the last
    // two actions have no override.
    actions.confirmInstall = &UpdateDialogs::runInstallAlert;
    if (const std::optional<TestOverrides>& overrides = testOverrides(); overrides && overrides->confirmInstall)
        actions.confirmInstall = overrides->confirmInstall;
    actions.reportProblem = &UpdateDialogs::runProblemAlert;
    if (const std::optional<TestOverrides>& overrides = testOverrides(); overrides && overrides->reportProblem)
        actions.reportProblem = overrides->reportProblem;
    actions.present = &UpdateDialogs::showUnavailable;
    actions.record = &UpdateController::logEvent;
}

} // namespace UpdateWiring
