#pragma once

// UpdatesSection: the body of the Settings window's "Updates" section, a
// view over the update controller: automatic checks (with when the last
// check ran), automatic installs, the installed version with what the last
// check found, and "Check for Updates…". It keeps no state of its own and
// redraws on every change of the controller. The window adds the header
// "Updates" and UpdateSettingsText::footnote() below it.
//
// GUI thread. REQUIRES: the controller outlives the section.

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class UpdateController;

class UpdatesSection : public QWidget {
    Q_OBJECT

public:
    // `now`: the present for the relative date (the system's by default).
    explicit UpdatesSection(UpdateController& updates, QWidget* parent = nullptr,
                            std::function<QDateTime()> now = {});

    void refresh();

    QCheckBox* automaticChecksToggle() const { return m_checks; }
    QCheckBox* automaticDownloadsToggle() const { return m_downloads; }
    QPushButton* checkButton() const { return m_check; }
    QLabel* checkSubtitleLabel() const { return m_checkSubtitle; }
    QLabel* versionLabel() const { return m_version; }
    QLabel* statusLabel() const { return m_status; }

protected:
    void changeEvent(QEvent* event) override;

private:
    UpdateController& m_updates;
    std::function<QDateTime()> m_now;
    QCheckBox* m_checks = nullptr;
    QLabel* m_checkSubtitle = nullptr;
    QCheckBox* m_downloads = nullptr;
    QLabel* m_downloadSubtitle = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_check = nullptr;
};
