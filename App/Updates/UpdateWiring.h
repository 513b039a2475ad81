#pragma once

// How the program builds its update controller: the configuration from
// the information dictionary (all build facts false), the engine over
// KestrinUpdater with its dialogs, the program path read at start, the
// continuous clock, and the relaunch helper started at will-terminate with
// no arguments (the update-resume handoff carries them).
//
// GUI thread.

#include "Core/Updates/KestrinUpdater.h"
#include "Core/Updates/UpdateController.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

namespace UpdateWiring {

struct ProgramParts {
    UserDefaults* defaults = nullptr;
    // The quit entry (terminates once the teardown has ended).
    std::function<void()> terminate;
    // Removes a folder left beside the install by an earlier update; the
    // delegate passes the uninstaller's safe remover anchored at its parent.
    std::function<void(const QString& path)> removeTree;
};

// What a test program (never the shipped one) puts in place of the
// program's own parts: its dictionary and build facts, the updater's
// dialogs and the install alert. Set before the delegate makes its
// controller.
struct TestOverrides {
    std::optional<QJsonObject> info;
    UpdateConfiguration::BuildFacts facts;
    KestrinUpdater::UserDriver* driver = nullptr;
    std::function<InstallDuringSessionChoice(const QString& version)> confirmInstall;
    std::function<UpdateInstallProblemChoice(UpdateInstallProblem problem)> reportProblem;
    std::function<std::int64_t()> currentBuild;
};
void setTestOverrides(TestOverrides overrides);

// The configuration of this program.
UpdateConfiguration::Result configuration();

// The controller's makeEngine action. The dialogs live as long as the
// returned function.
std::function<std::unique_ptr<UpdateEngine>(const UpdateConfiguration&, UpdateController&)>
engineFactory(ProgramParts parts);

// The controller's dialog actions (install alert, problem alert, the
// unavailable alert).
void addDialogs(UpdateController::Actions& actions);

} // namespace UpdateWiring
