/*
 * Builds the card shown during the quit teardown and keeps it in step with the quit state. The
 * constructor creates every row once, including those for a slow teardown; sync then fills the
 * texts and shows or hides the slow rows, first from the constructor and again on each change
 * signal. Showing the card takes the keyboard focus, which the Return shortcut depends on.
 */
#include "App/Player/CleaningCard.h"

#include "App/Player/PiecesIndicator.h"
#include "App/Player/PlayerQuitState.h"
#include "Core/Format/Format.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// Makes a centred, wrapping label in white at the given alpha. Plain text format keeps markup in
// the content from being interpreted.
QLabel* text(const QString& content, int pixelSize, double alpha, QWidget* parent)
{
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, alpha));
    label->setPalette(palette);
    return label;
}

} // namespace

CleaningCard::CleaningCard(PlayerQuitState* quit, QWidget* parent) : QWidget(parent), m_quit(quit)
{
    setObjectName(QStringLiteral("cleaningCard"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(tr("Cleaning up"));
    // 244 for the content plus the 28 margins left and right, 300 in all. With the width fixed,
    // longer text wraps and only the height changes.
    setFixedWidth(244 + 56);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 22);
    column->setSpacing(10);
    column->addWidget(PiecesIndicator::icon(PiecesStyle::cleaning, std::nullopt, this), 0, Qt::AlignHCenter);
    auto* title = text(tr("Cleaning Up…"), 15, 0.9, this);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    m_step = text(QString(), 11, 0.75, this);
    column->addWidget(m_step);
    m_hairline = new QWidget(this);
    m_hairline->setFixedHeight(1);
    m_hairline->setAutoFillBackground(true);
    QPalette line = m_hairline->palette();
    line.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.14));
    m_hairline->setPalette(line);
    column->addWidget(m_hairline);
    m_message = text(QString(), 11, 0.62, this);
    column->addWidget(m_message);
    m_quitNow = new QPushButton(tr("Quit Now"), this);
    m_quitNow->setAutoDefault(false);
    m_quitNow->setDefault(true);
    m_quitNow->setFixedHeight(28);
    m_quitNow->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,235); background: rgba(255,255,255,41);"
                                            " border: none; border-radius: 7px; padding: 0 16px; font-weight: 500; }"
                                            "QPushButton:pressed { background: rgba(255,255,255,61); }"));
    column->addWidget(m_quitNow, 0, Qt::AlignHCenter);
    // The permission is asked again at the click, because the state may have changed since the
    // button was last shown.
    connect(m_quitNow, &QPushButton::clicked, this, [this] {
        if (m_quit->allowsQuitNow())
            m_quit->quitNow();
    });
    // Works while the card or one of its children has the focus, so Return elsewhere in the window
    // is left alone.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(returnKey, &QShortcut::activated, m_quitNow, [this] {
        // Before the teardown is slow the button is hidden and Return does nothing. A click,
        // rather than a direct quit, sends the key through the same permission check as the mouse.
        if (m_quitNow->isVisible())
            m_quitNow->click();
    });
    setFocusPolicy(Qt::StrongFocus);
    connect(quit, &PlayerQuitState::changed, this, &CleaningCard::sync);
    // Fills the labels and hides the slow rows before the card can first be shown.
    sync();
}

QString CleaningCard::stepText(const std::optional<CleanupStep>& step)
{
    if (!step)
        return tr("Saving position…");
    switch (step->kind()) {
    case CleanupStep::Kind::removingData:
        // The size appears only when the step carries one; without it the plain text with an
        // ellipsis is used.
        if (step->bytes())
            return tr("Removing cached data · %1")
                .arg(Format::byteCount(*step->bytes(), Format::ByteCountStyle::file, Format::ZeroByteCount::digits));
        return tr("Removing cached data…");
    case CleanupStep::Kind::savingPosition:
        return tr("Saving position…");
    case CleanupStep::Kind::stoppingTransfers:
        return tr("Stopping transfers…");
    }
    return {};
}

QString CleaningCard::slowMessage(bool allowsQuitNow)
{
    return allowsQuitNow
        ? tr("This is taking longer than usual. Anything left is removed the next time Kestrin opens.")
        : tr("This is taking longer than usual. The update installs only after Kestrin finishes closing safely.");
}

QString CleaningCard::step() const
{
    return m_step->text();
}

void CleaningCard::sync()
{
    const QString step = stepText(m_quit->step());
    m_step->setText(step);
    setAccessibleDescription(step);
    const bool slow = m_quit->isSlow();
    m_hairline->setVisible(slow);
    m_message->setVisible(slow);
    m_message->setText(slowMessage(m_quit->allowsQuitNow()));
    m_quitNow->setVisible(slow && m_quit->allowsQuitNow());
    // Comes last: the hidden rows leave the layout, and the height has to follow the rows and
    // texts just set.
    adjustSize();
}

void CleaningCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
    // Announces the card to screen readers when it appears, since nothing the user did points to
    // it.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void CleaningCard::paintEvent(QPaintEvent*)
{
    m_shape.paint(this);
}
