/*
 * Passes the player window's queries and commands straight to a subtitle controller and folds
 * three of its change signals into one, keeping no copy of the state.
 */
#include "App/Player/SubtitleControllerPicker.h"

#include "Playback/Subtitles/SubtitleController.h"

SubtitleControllerPicker::SubtitleControllerPicker(SubtitleController* controller, QObject* parent)
    : PlayerSubtitlePicker(parent), m_controller(controller)
{
    // All three end in the same signal, so a listener can't tell which one fired and has to query
    // the state again.
    connect(controller, &SubtitleController::isActiveChanged, this, &PlayerSubtitlePicker::changed);
    connect(controller, &SubtitleController::isPickerPresentedChanged, this, &PlayerSubtitlePicker::changed);
    connect(controller, &SubtitleController::pickerChanged, this, &PlayerSubtitlePicker::changed);
}

bool SubtitleControllerPicker::isActive() const
{
    return m_controller->isActive();
}

bool SubtitleControllerPicker::isPickerPresented() const
{
    return m_controller->isPickerPresented();
}

void SubtitleControllerPicker::cancelPicker()
{
    m_controller->cancelPicker();
}

void SubtitleControllerPicker::browse()
{
    // The controller's picker rests in its browsing state between choices.
    m_controller->setPickerPresented(true);
}
