#pragma once

// HUDTooltipController: the control bar's own tooltips (not QToolTip: its
// delay, window and lack of a shown flag do not fit). Controls register with
// one controller. Hovering a control starts a 0.35 s wait (an injected
// timer); leaving it ends the wait and the tooltip at once. Keyboard focus
// shows the tooltip without the wait. A control whose popover is open shows
// none. When several controls ask at once, the first registered wins. The
// single tooltip is a child of the host (children clip to their parent),
// placed 6 above its control and kept inside the bar's width, and fades in
// over 0.12 s. `shownChanged` feeds the screen's keep-the-chrome rule.
//
// Thread: GUI thread.

#include "App/Player/HUDTooltip.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QWidget;

class HUDTooltipView;

class HUDTooltipController final : public QObject {
    Q_OBJECT

public:
    enum class Alignment { leading, center, trailing };
    // Starts a one-shot wait of `seconds`; dropping the handle cancels it.
    using StartTimer = std::function<std::shared_ptr<void>(double seconds, std::function<void()> fire)>;

    // `host` holds the tooltip; `bounds` is the widget whose width the
    // tooltip stays within (the control bar).
    HUDTooltipController(QWidget* host, QWidget* bounds, StartTimer timer = {}, QObject* parent = nullptr);
    ~HUDTooltipController() override;

    // The tooltip's title and shortcut are read from the control
    // (HUDTooltip::applyTo) each time it shows.
    void add(QWidget* control, Alignment alignment, std::function<bool()> isSuppressed = {});
    // Re-evaluates suppression (a popover opened or closed).
    void refresh();

    bool isShown() const { return m_shownControl != nullptr; }
    QWidget* shownControl() const { return m_shownControl; }
    QWidget* view() const;

    // The tooltip's top left in the bounds' coordinates: aligned to the
    // control, kept within [0, boundsWidth] (a tooltip wider than the bar
    // starts at 0), its bottom 6 above the control.
    static QPoint position(const QRect& control, int boundsWidth, Alignment alignment, QSize size);
    static StartTimer qtTimer();

signals:
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Control {
        QPointer<QWidget> widget;
        Alignment alignment = Alignment::center;
        std::function<bool()> isSuppressed;
        bool hovering = false;
        bool settled = false;
        std::shared_ptr<void> wait;
    };
    Control* find(QObject* widget);
    void update();
    void place();

    QPointer<QWidget> m_host;
    QPointer<QWidget> m_bounds;
    StartTimer m_timer;
    std::vector<std::unique_ptr<Control>> m_controls;
    QPointer<QWidget> m_shownControl;
    HUDTooltipView* m_view = nullptr;
    QGraphicsOpacityEffect* m_effect = nullptr;
    QPropertyAnimation* m_fade = nullptr;
};
