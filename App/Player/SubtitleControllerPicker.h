#pragma once

// SubtitleControllerPicker: the subtitle controller as the player window
// sees it (session running, picker sheet presented, cancel, browse).
//
// Thread: GUI thread. REQUIRES: the controller outlives the adapter.

#include "App/Player/PlayerSubtitlePicker.h"

class SubtitleController;

class SubtitleControllerPicker final : public PlayerSubtitlePicker {
    Q_OBJECT

public:
    explicit SubtitleControllerPicker(SubtitleController* controller, QObject* parent = nullptr);

    bool isActive() const override;
    bool isPickerPresented() const override;
    void cancelPicker() override;
    void browse() override;

    SubtitleController* controller() const { return m_controller; }

private:
    SubtitleController* m_controller;
};
