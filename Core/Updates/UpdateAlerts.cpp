/*
 * Supplies the wording of the update alerts as plain values and turns a pressed button back into a
 * decision. Each content function maps a version, problem or reason to a Content without opening a
 * window. The button of the problem alert flows back through choice, which reads it against the
 * Content that was shown. No state is kept between calls.
 */
#include "Core/Updates/UpdateAlerts.h"

#include <QCoreApplication>

namespace {

// Stands in for QObject::tr in these free functions; the texts share one context name, which
// translation files have to match.
QString tr(const char* text)
{
    return QCoreApplication::translate("UpdateAlerts", text);
}

} // namespace

UpdateInstallAlert::Content UpdateInstallAlert::content(const QString& version)
{
    // The version is filled in after the lookup, so a translation has to keep the %1 placeholder.
    return Content{
        tr("Stop playback and install the update?"),
        tr("Kestrin quits to install Kestrin %1 and opens again. Your position is saved and playback resumes where "
           "you left off.")
            .arg(version),
        tr("Stop and Install"),
        tr("Later"),
    };
}

UpdateInstallProblemAlert::Content UpdateInstallProblemAlert::content(UpdateInstallProblem problem)
{
    switch (problem) {
    case UpdateInstallProblem::installNotSafe:
        return Content{tr("Update Not Installed"),
                       tr("Kestrin couldn’t finish closing safely, so it didn’t install the update. Kestrin is still "
                          "open. Try again, or keep using Kestrin."),
                       tr("Try Again"), tr("Not Now")};
    case UpdateInstallProblem::quitNotSafe:
        break;
    }
    return Content{tr("Kestrin Didn’t Quit"),
                   tr("Kestrin couldn’t finish closing safely, and an update is waiting to install, so it stayed "
                      "open. Quit again to retry."),
                   tr("OK"), std::nullopt};
}

UpdateInstallProblemChoice UpdateInstallProblemAlert::choice(bool firstButton, const Content& content)
{
    // With two buttons, as for installNotSafe, the first gives tryAgain; quitNotSafe has no second
    // title, so its lone OK gives notNow.
    return firstButton && content.secondaryTitle ? UpdateInstallProblemChoice::tryAgain
                                                 : UpdateInstallProblemChoice::notNow;
}

QString UpdateUnavailableAlert::websiteAddress()
{
    // No public site is known for this product yet; the alert then offers
    // only "OK".
    return {};
}

UpdateUnavailableAlert::Content UpdateUnavailableAlert::content(const UpdateUnavailable& reason)
{
    switch (reason.kind()) {
    case UpdateUnavailable::Kind::offInThisBuild:
    case UpdateUnavailable::Kind::notAllowedInThisBuild:
        return Content{tr("Updates Are Off in This Build"), tr("This build of Kestrin doesn’t check for updates."),
                       false};
    case UpdateUnavailable::Kind::notProvisioned:
    case UpdateUnavailable::Kind::invalid:
        break;
    }
    // The website offer follows websiteAddress(), so an empty address turns it off.
    return Content{tr("Can’t Check for Updates"),
                   tr("This copy of Kestrin isn’t set up to check for updates. Download the latest version from the "
                      "Kestrin website."),
                   !websiteAddress().isEmpty()};
}
