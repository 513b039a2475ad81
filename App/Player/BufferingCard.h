#pragma once

// BufferingCard: the card over the video while playback waits for data: the
// falling pieces, the start buffer's progress while it fills, "Buffering…"
// and a caption with what is being waited for and the download rate. One
// accessibility element.
//
// Thread: GUI thread.

#include "App/Player/PanelShape.h"
#include "Core/Session/StartupProgress.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QProgressBar;

class BufferingCard final : public QWidget {
    Q_OBJECT

public:
    explicit BufferingCard(QWidget* parent = nullptr);

    void set(std::optional<std::int64_t> rate, const std::optional<StartupProgress>& startup);

    // "Downloading needed pieces", "Filling the start buffer · 45%" or
    // "Buffered 0:12 of 0:30", then " · ↓ 1.2 MB/s" with a rate.
    static QString caption(std::optional<std::int64_t> rate, const std::optional<StartupProgress>& startup);

    QString caption() const;
    QProgressBar* progress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QProgressBar* m_progress;
    QLabel* m_caption;
    std::optional<std::int64_t> m_rate;
    std::optional<StartupProgress> m_startup;
    PanelShape m_shape{{0.5, 16, QColor(36, 36, 38, 215), QColor::fromRgbF(1, 1, 1, 0.1), 0.5}};
};
