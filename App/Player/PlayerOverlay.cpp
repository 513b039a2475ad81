/*
 * Covers the player with a dimmed layer and a card when playback needs a decision, and passes the
 * user's answer to callbacks. The two factories fill a card with text and buttons, then wrap it in
 * an overlay that owns it. For failures, static functions map the failure's kind to a title, a
 * message and whether another file is worth offering. The overlay takes the focus when shown, so
 * its key handler can trigger the card's buttons.
 */
#include "App/Player/PlayerOverlay.h"

#include "App/Player/PlayerCard.h"
#include "Core/Session/CacheLimitNotice.h"

#include <QKeyEvent>
#include <QPainter>

// The card must not be null and must already have its title, which is read here for the accessible
// name. As its new parent, the overlay deletes the card along with itself.
PlayerOverlay::PlayerOverlay(PlayerCard* card, QWidget* parent) : QWidget(parent), m_card(card)
{
    card->setParent(this);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(card->title());
}

PlayerOverlay* PlayerOverlay::stalled(std::function<void()> stop, std::function<void()> tryAgain, QWidget* parent)
{
    auto* card = new PlayerCard(tr("Download stalled"),
                                tr("Downloading has made no progress, and automatic retries didn’t restart it. "
                                   "Try again, or stop playback."));
    card->addButton(tr("Stop"), PlayerCard::Role::cancel, std::move(stop));
    card->addButton(tr("Try Again"), PlayerCard::Role::prominent, std::move(tryAgain));
    auto* overlay = new PlayerOverlay(card, parent);
    overlay->setObjectName(QStringLiteral("stalledOverlay"));
    return overlay;
}

// These three kinds concern the disk or the engine and not the chosen file, so another file would
// not help. A kind added later falls to the default and offers one, so check here whether that
// suits it.
bool PlayerOverlay::offersAnotherFile(const PlaybackFailure& failure)
{
    switch (failure.kind()) {
    case PlaybackFailure::Kind::diskFull:
    case PlaybackFailure::Kind::storageFailure:
    case PlaybackFailure::Kind::engineIncompatible:
        return false;
    default:
        return true;
    }
}

// With no default case, a compiler that warns about unhandled enum values can point out a newly
// added kind. Until it has a case, such a kind gets an empty title.
QString PlayerOverlay::failureTitle(const PlaybackFailure& failure)
{
    switch (failure.kind()) {
    case PlaybackFailure::Kind::insufficientCache:
        return tr("Cache limit too small");
    case PlaybackFailure::Kind::unsupported:
    case PlaybackFailure::Kind::damagedIndex:
        return tr("Unsupported format");
    case PlaybackFailure::Kind::dataUnavailable:
        return tr("Playback stopped");
    case PlaybackFailure::Kind::diskFull:
        return tr("Disk full");
    case PlaybackFailure::Kind::storageFailure:
        return tr("Cache error");
    case PlaybackFailure::Kind::engineIncompatible:
        return tr("Video engine unavailable");
    }
    return {};
}

QString PlayerOverlay::failureMessage(const PlaybackFailure& failure)
{
    switch (failure.kind()) {
    case PlaybackFailure::Kind::insufficientCache:
        // The shortfall is optional, so it is tested before it is dereferenced; without one the
        // message is empty.
        return failure.shortfall() ? CacheLimitNotice{*failure.shortfall()}.message() : QString();
    case PlaybackFailure::Kind::unsupported:
        return tr("The built-in media engine can’t decode this file. Kestrin doesn’t transcode video.");
    case PlaybackFailure::Kind::damagedIndex:
        return tr("This AVI file’s index is missing or damaged, so Kestrin can’t stream it. Kestrin doesn’t "
                  "repair files.");
    case PlaybackFailure::Kind::dataUnavailable:
        return tr("Kestrin couldn’t read the data this video needs. Open the file again to retry.");
    case PlaybackFailure::Kind::diskFull:
        return tr("The disk has no free space left for the temporary cache. Free up space, then open the file "
                  "again.");
    case PlaybackFailure::Kind::storageFailure:
        return tr("Kestrin couldn’t write to its temporary cache. Check the disk, then open the file again.");
    case PlaybackFailure::Kind::engineIncompatible:
        return tr("Kestrin’s video engine isn’t compatible with this version of Linux. Update or reinstall "
                  "Kestrin.");
    }
    return {};
}

PlayerOverlay* PlayerOverlay::failure(const PlaybackFailure& failure, std::function<void()> close,
                                      std::function<void()> chooseAnother, QWidget* parent)
{
    auto* card = new PlayerCard(failureTitle(failure), failureMessage(failure));
    if (offersAnotherFile(failure)) {
        card->addButton(tr("Close"), PlayerCard::Role::cancel, std::move(close));
        card->addButton(tr("Choose Another File"), PlayerCard::Role::prominent, std::move(chooseAnother));
    } else {
        // The single button is labelled Stop but runs the close callback, and chooseAnother is not
        // used.
        card->addButton(tr("Stop"), PlayerCard::Role::prominent, std::move(close));
    }
    auto* overlay = new PlayerOverlay(card, parent);
    overlay->setObjectName(QStringLiteral("failureOverlay"));
    return overlay;
}

void PlayerOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.35));
}

void PlayerOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A card whose height does not depend on its width reports no positive value here, so its size
    // hint is used instead. In an overlay of 1000 by 600, a card 200 high lands at x = (1000 -
    // 400) / 2 = 300 and y = (600 - 200) / 2 = 200.
    const int height = m_card->heightForWidth(400) > 0 ? m_card->heightForWidth(400) : m_card->sizeHint().height();
    m_card->setGeometry((width() - 400) / 2, (this->height() - height) / 2, 400, height);
}

void PlayerOverlay::keyPressEvent(QKeyEvent* event)
{
    // Enter on the keypad arrives with KeypadModifier, so that one is let through. With another
    // modifier held, the key goes to the base class, which leaves it to the parent widget.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Escape) {
            m_card->triggerCancel();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_card->triggerDefault();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Key presses go to the focused widget, so without this step Escape and Return could miss the
// overlay.
void PlayerOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}
