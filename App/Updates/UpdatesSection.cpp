/*
 * Shows the update preferences, the program version and the update status, and passes clicks to
 * the controller. The controller holds the state: a click changes it there, and refresh then
 * copies everything back into the widgets. The same refresh serves the controller's change signal,
 * a language switch and the first fill, so texts, ticks and enabled states are set in one place.
 */
#include "App/Updates/UpdatesSection.h"

#include "Core/Platform/BuildInfo.h"
#include "Core/Updates/UpdateController.h"
#include "Core/Updates/UpdateSettingsText.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Makes a dimmed, wrapping label at nine tenths of the normal size, for example 9 points beside
// 10. The left margin indents it beneath the checkbox it explains.
QLabel* secondaryLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    label->setContentsMargins(24, 0, 0, 0);
    return label;
}

} // namespace

UpdatesSection::UpdatesSection(UpdateController& updates, QWidget* parent, std::function<QDateTime()> now)
    : QWidget(parent), m_updates(updates), m_now(std::move(now))
{
    // Calling an empty std::function throws, so a missing clock is replaced by the current UTC
    // time before refresh first asks for it.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_checks = new QCheckBox(this);
    m_checkSubtitle = secondaryLabel(this);
    m_downloads = new QCheckBox(this);
    m_downloadSubtitle = secondaryLabel(this);
    layout->addWidget(m_checks);
    layout->addWidget(m_checkSubtitle);
    layout->addSpacing(6);
    layout->addWidget(m_downloads);
    layout->addWidget(m_downloadSubtitle);
    layout->addSpacing(6);

    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    m_version = new QLabel(this);
    m_status = secondaryLabel(this);
    // This label sits under the version text rather than a checkbox, so it drops the indent.
    m_status->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_version);
    texts->addWidget(m_status);
    // The stretch gives the texts all spare width and keeps the button at the right edge.
    row->addLayout(texts, 1);
    m_check = new QPushButton(this);
    row->addWidget(m_check, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addLayout(row);

    connect(m_checks, &QCheckBox::toggled, this, [this](bool on) {
        m_updates.setAutomaticChecks(on);
        // Shows what the controller now holds, which also updates the download checkbox that
        // depends on this one.
        refresh();
    });
    connect(m_downloads, &QCheckBox::toggled, this, [this](bool on) {
        m_updates.setAutomaticDownloads(on);
        refresh();
    });
    connect(m_check, &QPushButton::clicked, this, [this] { m_updates.checkNow(); });
    connect(&m_updates, &UpdateController::changed, this, &UpdatesSection::refresh);
    // The widgets have no texts until this call.
    refresh();
}

void UpdatesSection::changeEvent(QEvent* event)
{
    // The texts are set in refresh rather than at construction, so running it again translates
    // them.
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}

void UpdatesSection::refresh()
{
    const bool ready = m_updates.state() == UpdateController::State::ready;
    const UpdateController::Preferences& preferences = m_updates.preferences();
    const QString checkSubtitle =
        UpdateSettingsText::checkSubtitle(preferences.lastChecked, m_now(), QLocale());

    // setChecked emits toggled when the value changes, which would write the preference back and
    // enter refresh again. The blockers hold until the function returns, so they must come before
    // the first setChecked.
    const QSignalBlocker blockChecks(m_checks);
    const QSignalBlocker blockDownloads(m_downloads);
    m_checks->setText(tr("Automatically check for updates"));
    m_checks->setChecked(preferences.automaticChecks);
    m_checks->setEnabled(ready);
    m_checks->setAccessibleName(tr("Automatically check for updates"));
    // The subtitle is a separate label, so its text is repeated here for screen readers that
    // describe the checkbox.
    m_checks->setAccessibleDescription(checkSubtitle);
    m_checkSubtitle->setText(checkSubtitle);

    m_downloads->setText(tr("Automatically download and install updates"));
    m_downloads->setChecked(preferences.automaticDownloads);
    // Downloads need automatic checks. With checks off and downloads on, the box stays ticked but
    // disabled, so the stored preference remains visible.
    m_downloads->setEnabled(ready && preferences.automaticChecks);
    m_downloads->setAccessibleName(tr("Automatically download and install updates"));
    m_downloads->setAccessibleDescription(UpdateSettingsText::downloadSubtitle());
    m_downloadSubtitle->setText(UpdateSettingsText::downloadSubtitle());

    m_version->setText(UpdateSettingsText::version(BuildInfo::current(), mainInfo()));
    const std::optional<QString> status = UpdateSettingsText::status(m_updates.status());
    m_status->setText(status.value_or(QString()));
    // Without a status the label is hidden and takes no room in the layout.
    m_status->setVisible(status.has_value());
    m_check->setText(tr("Check for Updates…"));
    // Besides the ready state, the controller can hold the command back on its own terms.
    m_check->setEnabled(ready && m_updates.isCommandEnabled());
}
