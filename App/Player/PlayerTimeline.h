#pragma once

// PlayerTimeline: the seek bar of the control bar. A click or drag scrubs
// (the thumb, the played part and the time labels follow the pointer) and
// seeks once, on release, to the time under the pointer. Times are 64-bit
// milliseconds computed in double and saturated, so long files do not end
// at a 32-bit limit. Nothing happens while the duration is unknown.
//
// Accessibility: a slider named "Position" from 0 to the duration whose
// value is the position; setting it seeks, and increase and decrease skip
// 10 s.
//
// Thread: GUI thread.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class PlayerTimeline : public QWidget {
    Q_OBJECT

public:
    using Seek = std::function<void(std::int64_t milliseconds)>;

    explicit PlayerTimeline(Seek seek, QWidget* parent = nullptr);

    void setTimes(std::int64_t position, std::int64_t duration);
    std::int64_t position() const { return m_position; }
    std::int64_t duration() const { return m_duration; }
    // The time under the pointer while dragging.
    const std::optional<std::int64_t>& scrubbing() const { return m_scrubbing; }
    // The scrub time while dragging, else the position.
    std::int64_t displayedTime() const { return m_scrubbing.value_or(m_position); }

    // The time at `x` on a track `width` wide (width at least 1).
    static std::int64_t time(double x, double width, std::int64_t duration);
    // The played fraction of `time`, in [0, 1]; 0 while the duration is unknown.
    static double fraction(std::int64_t time, std::int64_t duration);
    // Saturating conversion to 64-bit milliseconds (truncating).
    static std::int64_t toMilliseconds(double value);

    // Accessibility actions.
    void seekTo(std::int64_t milliseconds) { m_seek(milliseconds); }
    void increment() { m_seek(m_position + 10000); }
    void decrement() { m_seek(m_position - 10000); }

    QSize sizeHint() const override;

signals:
    // The displayed time changed (a scrub moved, or new times came).
    void displayedTimeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double trackWidth() const;
    void setScrubbing(std::optional<std::int64_t> value);

    Seek m_seek;
    std::int64_t m_position = 0;
    std::int64_t m_duration = 0;
    std::optional<std::int64_t> m_scrubbing;
    bool m_dragging = false;
};
