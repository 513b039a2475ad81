/*
 * Ties a colour function to a widget through an event filter object that runs it at once and again
 * on palette or parent changes. The filter object is a child of the widget, so the two end
 * together and the caller keeps no handle.
 */
#include "App/Opening/PaletteFollower.h"

#include "App/Opening/OpeningSymbols.h"

#include <QApplication>
#include <QEvent>

namespace Opening {

namespace {

class PaletteFollower final : public QObject {
public:
    PaletteFollower(QWidget* widget, std::function<void(QWidget*)> apply)
        : QObject(widget), m_widget(widget), m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
        run();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange))
            run();
        return false;
    }

private:
    void run()
    {
        // setPalette() inside m_apply delivers PaletteChange straight back to this filter; without
        // the flag the call would nest.
        if (m_running)
            return;
        m_running = true;
        m_apply(m_widget);
        m_running = false;
    }

    QWidget* m_widget;
    std::function<void(QWidget*)> m_apply;
    bool m_running = false;
};

} // namespace

void followPalette(QWidget* widget, std::function<void(QWidget*)> apply)
{
    new PaletteFollower(widget, std::move(apply));
}

QColor inheritedText(const QWidget* widget)
{
    // The parent's colour is read because the widget's own WindowText already holds the faded
    // result of an earlier run.
    const QWidget* parent = widget->parentWidget();
    return (parent ? parent->palette() : QApplication::palette(widget)).color(QPalette::WindowText);
}

void useSecondaryText(QWidget* widget, double opacity)
{
    followPalette(widget, [opacity](QWidget* w) {
        const QColor text = withOpacity(inheritedText(w), opacity);
        QPalette palette = w->palette();
        if (palette.color(QPalette::WindowText) == text && palette.color(QPalette::ButtonText) == text)
            return;
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::ButtonText, text);
        w->setPalette(palette);
    });
}

} // namespace Opening
