#include "App/PlayerWindow/CacheLimitOverlay.h"

#include "Core/Session/CacheBudget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

bool CacheLimitOverlay::offersLargerBudget(const CacheLimitNotice& notice)
{
    const auto budget = cacheBudget(notice.shortfall.budgetBytes);
    return budget && larger(*budget).has_value();
}

CacheLimitOverlay::CacheLimitOverlay(const CacheLimitNotice& notice, std::function<void()> stop,
                                     std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("cacheLimitCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    card->setFixedWidth(420);

    auto* title = new QLabel(tr("Cache limit too small"), card);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    auto* message = new QLabel(notice.message(), card);
    message->setWordWrap(true);
    message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_stop = new QPushButton(tr("Stop"), card);
    buttons->addWidget(m_stop);
    connect(m_stop, &QPushButton::clicked, this, [stop = std::move(stop)] { stop(); });
    if (offersLargerBudget(notice)) {
        m_openSettings = new QPushButton(tr("Open Settings"), card);
        m_openSettings->setDefault(true);
        buttons->addWidget(m_openSettings);
        connect(m_openSettings, &QPushButton::clicked, this, [openSettings = std::move(openSettings)] { openSettings(); });
    } else {
        m_stop->setDefault(true);
    }

    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 18, 20, 18);
    cardLayout->setSpacing(10);
    cardLayout->addWidget(title);
    cardLayout->addWidget(message);
    cardLayout->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(card, 0, Qt::AlignHCenter);
    card->setMinimumHeight(card->heightForWidth(420) > 0 ? card->heightForWidth(420) : cardLayout->minimumSize().height());
    layout->addStretch();
}

void CacheLimitOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.35 * 255)));
}
