#pragma once

// The update alerts as application-modal message boxes, and the updater's
// own small dialogs (an update found, up to date, a failure, the permission
// question).
//
// GUI thread.

#include "Core/Updates/KestrinUpdater.h"
#include "Core/Updates/UpdateAlerts.h"

namespace UpdateDialogs {

InstallDuringSessionChoice runInstallAlert(const QString& version);
UpdateInstallProblemChoice runProblemAlert(UpdateInstallProblem problem);
void showUnavailable(const UpdateUnavailable& reason);

} // namespace UpdateDialogs

class UpdaterDialogs final : public KestrinUpdater::UserDriver {
public:
    void showUpdateFound(const QString& version, std::function<void(KestrinUpdater::Choice)> reply) override;
    void showUpToDate() override;
    void showFailure(int code) override;
    void showPermissionRequest(std::function<void(Permission)> reply) override;
};
