#pragma once

// The texts of the update alerts, usable without a window (the dialogs
// that show them live with the application's windows).

#include "Core/Updates/UpdateConfiguration.h"

#include <QString>

#include <optional>

enum class InstallDuringSessionChoice { later, stopAndInstall };
enum class UpdateInstallProblem { installNotSafe, quitNotSafe };
enum class UpdateInstallProblemChoice { tryAgain, notNow };

namespace UpdateInstallAlert {

struct Content {
    QString title;
    QString message;
    QString stopTitle;
    QString laterTitle;
    friend bool operator==(const Content&, const Content&) = default;
};

Content content(const QString& version);

} // namespace UpdateInstallAlert

namespace UpdateInstallProblemAlert {

struct Content {
    QString title;
    QString message;
    QString primaryTitle;
    std::optional<QString> secondaryTitle;
    friend bool operator==(const Content&, const Content&) = default;
};

Content content(UpdateInstallProblem problem);

// tryAgain only for the first of two buttons.
UpdateInstallProblemChoice choice(bool firstButton, const Content& content);

} // namespace UpdateInstallProblemAlert

namespace UpdateUnavailableAlert {

struct Content {
    QString title;
    QString message;
    bool offersWebsite = false;
    friend bool operator==(const Content&, const Content&) = default;
};

// The product's website; empty while none is known.
QString websiteAddress();

Content content(const UpdateUnavailable& reason);

} // namespace UpdateUnavailableAlert
