#pragma once

// PlayerSubtitlePicker: what the player window uses of the subtitle
// controller: whether a subtitle session runs, the picker sheet's presented
// flag, withdrawing the picker, and opening it on the torrent's files. The
// subtitle controller implements it through a thin adapter; tests script it.
//
// Thread: GUI thread.

#include <QObject>

class PlayerSubtitlePicker : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isActive() const = 0;
    virtual bool isPickerPresented() const = 0;
    // Drops a pending choice and hides the picker.
    virtual void cancelPicker() = 0;
    // Shows the picker browsing the torrent's subtitle files.
    virtual void browse() = 0;

signals:
    void changed();
};
