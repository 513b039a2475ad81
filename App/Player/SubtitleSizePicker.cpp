#include "App/Player/SubtitleSizePicker.h"

#include "App/Settings/SettingsModel.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <cmath>

namespace {

int samplePixelSize(SubtitleSize size)
{
    switch (size) {
    case SubtitleSize::compact:
        return 10;
    case SubtitleSize::normal:
        return 12;
    case SubtitleSize::large:
        break;
    }
    return 15;
}

} // namespace

QImage SubtitleSizePicker::sample(SubtitleSize size, qreal devicePixelRatio)
{
    static QHash<QPair<int, qreal>, QImage> cache;
    const auto key = qMakePair(static_cast<int>(size), devicePixelRatio);
    if (auto found = cache.constFind(key); found != cache.cend())
        return *found;
    QFont font;
    font.setPixelSize(samplePixelSize(size));
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QString text = QStringLiteral("Aa");
    const QSizeF logical(std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height()));
    QImage image((logical * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(QPointF(), logical), Qt::AlignCenter, text);
    painter.end();
    cache.insert(key, image);
    return image;
}

QPixmap SubtitleSizePicker::tintedSample(SubtitleSize size, const QColor& color, qreal devicePixelRatio)
{
    QImage image = sample(size, devicePixelRatio).copy();
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(), QSizeF(image.size()) / devicePixelRatio), color);
    painter.end();
    return QPixmap::fromImage(image);
}

SubtitleSizePicker::SubtitleSizePicker(SettingsModel* settings, Style style, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_group(new QButtonGroup(this))
{
    setAccessibleName(tr("Subtitle size"));
    auto* row = new QHBoxLayout(this);
    if (style == Style::row) {
        row->setContentsMargins(10, 2, 10, 4);
        row->setSpacing(10);
        auto* label = new QLabel(tr("Size"), this);
        QFont caption = label->font();
        caption.setPixelSize(11);
        caption.setWeight(QFont::DemiBold);
        label->setFont(caption);
        label->setAccessibleName(QString());
        QPalette secondary = label->palette();
        secondary.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.55));
        label->setPalette(secondary);
        row->addWidget(label);
    } else {
        row->setContentsMargins(0, 0, 0, 0);
    }
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    m_group->setExclusive(true);
    for (int index = 0; index < 3; ++index) {
        const SubtitleSize size = allSubtitleSizes[static_cast<std::size_t>(index)];
        auto* button = new QPushButton(title(size), this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setAccessibleName(title(size));
        if (style == Style::samples) {
            const QColor ink = palette().color(QPalette::ButtonText);
            button->setIcon(QIcon(tintedSample(size, ink, devicePixelRatioF())));
            button->setIconSize(sample(size, 1).size());
        } else {
            QFont small = button->font();
            small.setPixelSize(11);
            button->setFont(small);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }
        m_group->addButton(button, index);
        segments->addWidget(button);
    }
    row->addLayout(segments, style == Style::row ? 1 : 0);
    connect(m_group, &QButtonGroup::idClicked, this, &SubtitleSizePicker::choose);
    if (m_settings)
        connect(m_settings, &SettingsModel::subtitleSizeChanged, this, &SubtitleSizePicker::sync);
    sync();
}

void SubtitleSizePicker::choose(int index)
{
    if (index < 0 || index > 2 || m_settings == nullptr) {
        sync();
        return;
    }
    m_settings->setSubtitleSize(allSubtitleSizes[static_cast<std::size_t>(index)]);
    sync();
}

int SubtitleSizePicker::checkedIndex() const
{
    return m_group->checkedId();
}

QAbstractButton* SubtitleSizePicker::button(int index) const
{
    return m_group->button(index);
}

void SubtitleSizePicker::sync()
{
    if (m_settings == nullptr)
        return;
    const int index = static_cast<int>(m_settings->subtitleSize());
    if (QAbstractButton* button = m_group->button(index))
        button->setChecked(true);
}
