#include "App/Player/PlayerScreenFactory.h"

#include "App/Opening/OpeningModel.h"
#include "App/Player/OpeningPlayerWorkflow.h"
#include "App/Player/PlayerScreen.h"
#include "App/Player/QuitCoordinatorState.h"
#include "App/Player/SubtitleControllerPicker.h"

namespace PlayerScreenFactory {

PlayerSurface::ScreenFactory make(OpeningModel& model, Services services)
{
    auto* workflow = new OpeningPlayerWorkflow(&model, &model);
    auto* subtitles = services.subtitles ? new SubtitleControllerPicker(services.subtitles, &model) : nullptr;
    return [workflow, subtitles, services](const TorrentEntry& entry, QWidget* parent) -> QWidget* {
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
