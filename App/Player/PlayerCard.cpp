/*
 * Builds a fixed-width card with an icon, a heading, a wrapping message and a row of buttons that
 * starts empty. Callers fill the row with addButton(), which also remembers which button answers
 * to cancel and which to default. triggerCancel() and triggerDefault() click the remembered
 * button, so a key press and a mouse click run the same action.
 */
#include "App/Player/PlayerCard.h"

#include "App/Player/PlayerSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kOrange(255, 159, 10);

} // namespace

PlayerCard::PlayerCard(const QString& title, const QString& message, QWidget* parent)
    : QFrame(parent), m_title(title), m_message(message)
{
    setObjectName(QStringLiteral("playerCard"));
    setFixedWidth(400);
    // The corners outside the rounded shape have to show what lies behind the card.
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(title);
    // Dark whatever the host's palette.
    QPalette dark = palette();
    dark.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.92));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Text, QColor::fromRgbF(1, 1, 1, 0.92));
    // The labels made below inherit this palette; the message then dims only its own WindowText.
    setPalette(dark);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    auto* icon = new QLabel(this);
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(PlayerSymbol::pixmap(QStringLiteral("exclamation-triangle"), 22, kOrange, devicePixelRatioF()));
    icon->setStyleSheet(QStringLiteral("background: rgba(255,159,10,41); border-radius: 10px;"));
    column->addWidget(icon, 0, Qt::AlignLeft);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("cardTitle"));
    // Without this QLabel guesses the format, and text that looks like markup would be rendered as
    // such instead of shown as written.
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(17);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    column->addWidget(heading);

    auto* body = new QLabel(message, this);
    body->setObjectName(QStringLiteral("cardMessage"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    QFont bodyFont = body->font();
    bodyFont.setPixelSize(13);
    body->setFont(bodyFont);
    QPalette bodyPalette = body->palette();
    bodyPalette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.62));
    body->setPalette(bodyPalette);
    column->addWidget(body);

    m_row = new QHBoxLayout;
    m_row->setContentsMargins(0, 6, 0, 0);
    m_row->setSpacing(8);
    // The stretch comes first and takes the spare width, so buttons added later line up at the
    // trailing edge in the order of the calls.
    m_row->addStretch(1);
    column->addLayout(m_row);
}

QPushButton* PlayerCard::addButton(const QString& text, Role role, std::function<void()> action)
{
    auto* button = new QPushButton(text, this);
    button->setMinimumHeight(30);
    // Inside a QDialog push buttons are auto-default, and a focused one would then take Return
    // from the prominent button.
    button->setAutoDefault(false);
    if (role == Role::prominent) {
        button->setStyleSheet(QStringLiteral("QPushButton { background: #0a84ff; color: white; border: none;"
                                             " border-radius: 7px; padding: 4px 14px; }"
                                             "QPushButton:pressed { background: #0060df; }"));
        // Only the latest prominent button is kept, so a second one takes over the default action.
        // The cancel role works the same way, while a normal button is not remembered for either.
        m_default = button;
        // Only the look outside a dialog; Return comes through the overlay.
        button->setDefault(true);
    } else {
        button->setStyleSheet(QStringLiteral("QPushButton { background: rgba(255,255,255,36); color: white;"
                                             " border: none; border-radius: 7px; padding: 4px 14px; }"
                                             "QPushButton:pressed { background: rgba(255,255,255,20); }"));
        if (role == Role::cancel)
            m_cancel = button;
    }
    // The action may be empty; the button then still clicks but does nothing.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    m_row->addWidget(button);
    m_buttons << button;
    return button;
}

void PlayerCard::triggerCancel()
{
    // Does nothing when no cancel button was added. click() also ignores a disabled button, so
    // disabling it blocks this path too.
    if (m_cancel)
        m_cancel->click();
}

void PlayerCard::triggerDefault()
{
    if (m_default)
        m_default->click();
}

void PlayerCard::paintEvent(QPaintEvent*)
{
    // QFrame's own painting is not called, so a frame style set on the card would not show. The
    // child widgets paint on top of the shape.
    m_shape.paint(this);
}
