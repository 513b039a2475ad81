#include "App/Player/PlayerToast.h"

#include "App/Player/PlayerSymbol.h"
#include "Core/Format/Format.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

PlayerToast::PlayerToast(const QString& symbol, const QString& text, const QString& announcement, QWidget* parent)
    : QWidget(parent), m_text(text), m_announcement(announcement)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(announcement);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(10);
    row->setContentsMargins(16, 9, 16, 9);
    if (!symbol.isEmpty()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(PlayerSymbol::pixmap(symbol, 14, QColor(255, 159, 10), devicePixelRatioF()));
        row->addWidget(icon);
    }
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("toastText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMaximumWidth(520);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    row->addWidget(label);
    setMinimumHeight(38);
}

PlayerToast* PlayerToast::offline(QWidget* parent)
{
    const QString text = tr("You’re offline — playing from cache. Downloading resumes automatically.");
    auto* toast = new PlayerToast(QStringLiteral("wifi-slash"), text, text, parent);
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast->setObjectName(QStringLiteral("offlineToast"));
    return toast;
}

PlayerToast* PlayerToast::historyWarning(const QString& message, QWidget* parent)
{
    auto* toast = new PlayerToast(QStringLiteral("exclamation-triangle-fill"), message, message, parent);
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast->setObjectName(QStringLiteral("historyWarningToast"));
    return toast;
}

PlayerToast* PlayerToast::resume(std::int64_t positionMs, std::function<void()> startOver, QWidget* parent)
{
    auto* toast = new PlayerToast(QString(), tr("Resumed at %1").arg(Format::clock(positionMs)),
                                  tr("Resumed at %1").arg(Format::spokenClock(positionMs)), parent);
    toast->setObjectName(QStringLiteral("resumeToast"));
    auto* row = static_cast<QHBoxLayout*>(toast->layout());
    row->setSpacing(12);
    row->setContentsMargins(16, 0, 6, 0);
    toast->m_button = new QPushButton(tr("Start Over"), toast);
    toast->m_button->setStyleSheet(QStringLiteral("QPushButton { color: white; border: 1px solid rgba(255,255,255,90);"
                                                  " border-radius: 12px; padding: 3px 12px; background: transparent; }"
                                                  "QPushButton:pressed { background: rgba(255,255,255,30); }"));
    connect(toast->m_button, &QPushButton::clicked, toast, [startOver = std::move(startOver)] {
        if (startOver)
            startOver();
    });
    row->addWidget(toast->m_button);
    toast->setFixedHeight(38);
    return toast;
}

void PlayerToast::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(box, std::min(19.0, box.height() / 2), std::min(19.0, box.height() / 2));
    painter.fillPath(shape, QColor(44, 44, 46, 240));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14), 0.5));
    painter.drawPath(shape);
}

void PlayerToast::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
