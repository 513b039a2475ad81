/*
 * Shows the update questions and notices as message boxes and turns the clicked button into an
 * answer. The UpdateDialogs functions take their wording from the alert content types and return
 * the choice, while the UpdaterDialogs methods word their own boxes and hand the choice to a reply
 * callback. The boxes run their own event loop, so each call returns, or replies, only once the
 * box has closed.
 */
#include "App/Updates/UpdateDialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {

// Gives the free functions a translation lookup under one fixed context; the texts must be filed
// under that same name to be found.
QString tr(const char* text)
{
    return QCoreApplication::translate("UpdateDialogs", text);
}

} // namespace

InstallDuringSessionChoice UpdateDialogs::runInstallAlert(const QString& version)
{
    const UpdateInstallAlert::Content content = UpdateInstallAlert::content(version);
    QMessageBox box(QMessageBox::NoIcon, content.title, content.title);
    box.setInformativeText(content.message);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* stop = box.addButton(content.stopTitle, QMessageBox::AcceptRole);
    QPushButton* later = box.addButton(content.laterTitle, QMessageBox::RejectRole);
    box.setDefaultButton(stop);
    // Escape and closing the box count as this button, so leaving the question open-ended never
    // stops a session.
    box.setEscapeButton(later);
    box.exec();
    return box.clickedButton() == stop ? InstallDuringSessionChoice::stopAndInstall : InstallDuringSessionChoice::later;
}

UpdateInstallProblemChoice UpdateDialogs::runProblemAlert(UpdateInstallProblem problem)
{
    const UpdateInstallProblemAlert::Content content = UpdateInstallProblemAlert::content(problem);
    QMessageBox box(QMessageBox::Warning, content.title, content.title);
    box.setInformativeText(content.message);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* primary = box.addButton(content.primaryTitle, QMessageBox::AcceptRole);
    box.setDefaultButton(primary);
    // With no second title the box has a single button, which Qt then also uses for Escape, so
    // dismissing the alert counts as the primary choice.
    if (content.secondaryTitle)
        box.setEscapeButton(box.addButton(*content.secondaryTitle, QMessageBox::RejectRole));
    box.exec();
    // The content goes along with the click because what a button means depends on the problem
    // shown.
    return UpdateInstallProblemAlert::choice(box.clickedButton() == primary, content);
}

void UpdateDialogs::showUnavailable(const UpdateUnavailable& reason)
{
    const UpdateUnavailableAlert::Content content = UpdateUnavailableAlert::content(reason);
    QMessageBox box(QMessageBox::NoIcon, content.title, content.title);
    box.setInformativeText(content.message);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = box.addButton(tr("OK"), QMessageBox::AcceptRole);
    QPushButton* website = content.offersWebsite ? box.addButton(tr("Open Website"), QMessageBox::ActionRole) : nullptr;
    box.setDefaultButton(ok);
    box.exec();
    // The pointer is tested first: without the website button it is null, and a null clickedButton
    // would compare equal to it.
    if (website && box.clickedButton() == website)
        QDesktopServices::openUrl(QUrl(UpdateUnavailableAlert::websiteAddress()));
}

void UpdaterDialogs::showUpdateFound(const QString& version, std::function<void(KestrinUpdater::Choice)> reply)
{
    QMessageBox box(QMessageBox::Information, tr("Kestrin Update"), tr("Kestrin %1 is available.").arg(version));
    box.setInformativeText(tr("It downloads now and installs when Kestrin restarts."));
    QPushButton* install = box.addButton(tr("Install Update"), QMessageBox::AcceptRole);
    QPushButton* later = box.addButton(tr("Later"), QMessageBox::RejectRole);
    box.setDefaultButton(install);
    box.setEscapeButton(later);
    box.exec();
    // The reply runs once, on this call stack, after the box has closed; anything but the install
    // button means later.
    reply(box.clickedButton() == install ? KestrinUpdater::Choice::install : KestrinUpdater::Choice::later);
}

void UpdaterDialogs::showUpToDate()
{
    QMessageBox::information(nullptr, tr("Kestrin Update"), tr("You’re up to date."));
}

void UpdaterDialogs::showFailure(int code)
{
    // The code is only put into the text; it does not change which message appears.
    QMessageBox::warning(nullptr, tr("Kestrin Update"),
                         tr("The update check or download failed (error %1). Kestrin keeps working as before.")
                             .arg(code));
}

void UpdaterDialogs::showPermissionRequest(std::function<void(Permission)> reply)
{
    QMessageBox box(QMessageBox::Question, tr("Kestrin Update"), tr("Check for updates automatically?"));
    box.setInformativeText(tr("Kestrin can check about once a day. Updates never interrupt playback."));
    // The box is the parent and lives until the end of this function, so the tick can still be
    // read after exec returns.
    QCheckBox* downloads = new QCheckBox(tr("Automatically download and install updates"), &box);
    box.setCheckBox(downloads);
    QPushButton* yes = box.addButton(tr("Check Automatically"), QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(tr("Don’t Check"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    const bool on = box.clickedButton() == yes;
    // The download answer exists only when checks were accepted. Accepting with the box unticked
    // gives true and false; declining gives false and no value, even if the box was ticked.
    reply(Permission{on, on ? std::optional<bool>(downloads->isChecked()) : std::nullopt});
}
