#include "App/Player/PlayerScreenFactory.h"

#include "App/Opening/OpeningModel.h"
#include "App/Player/OpeningPlayerWorkflow.h"
#include "App/Player/PlayerScreen.h"
#include "App/Player/PlayerWindowController.h"
#include "App/Player/QuitCoordinatorState.h"
#include "App/Player/SubtitleControllerPicker.h"
#include "Core/Platform/Logging.h"

#include <QPointer>

#include <memory>

namespace PlayerScreenFactory {

PlayerSurface::ScreenFactory make(OpeningModel& model, Services services)
{
    auto* workflow = new OpeningPlayerWorkflow(&model, &model);
    auto* subtitles = services.subtitles ? new SubtitleControllerPicker(services.subtitles, &model) : nullptr;
    // Full screen has no title bar or menu to leave it by, and the chooser's
    // Esc is its Cancel: the window returns to normal when playing ends (a
    // switch to another file keeps it).
    auto playerWindow = std::make_shared<QPointer<QWidget>>();
    QObject::connect(&model, &OpeningModel::phaseChanged, workflow, [&model, playerWindow] {
        if (model.phase().kind() == Opening::Phase::Kind::playing || !*playerWindow)
            return;
        if ((*playerWindow)->windowState().testFlag(Qt::WindowFullScreen))
            qCDebug(lcPlayer, "playing ended: full screen off");
        PlayerWindowController::restoreNormal(*playerWindow);
        *playerWindow = nullptr;
    });
    return [workflow, subtitles, services, playerWindow](const TorrentEntry& entry, QWidget* parent) -> QWidget* {
        *playerWindow = parent ? parent->window() : nullptr;
        PlayerScreen::Models models;
        models.model = workflow;
        models.player = services.player;
        models.cacheLimit = services.cacheLimit;
        models.status = services.status;
        models.recovery = services.recovery;
        models.subtitles = subtitles;
        models.settings = services.settings;
        QuitCoordinator* coordinator = services.quit ? services.quit() : nullptr;
        QuitCoordinatorState* quit = coordinator ? new QuitCoordinatorState(coordinator, parent) : nullptr;
        models.quit = quit;
        // Empty slots: the screen's own views.
        auto* screen = new PlayerScreen(models, entry, {}, {}, parent);
        if (quit)
            quit->setParent(screen);
        return screen;
    };
}

} // namespace PlayerScreenFactory
