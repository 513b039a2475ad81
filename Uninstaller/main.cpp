// uninstall-kestrin: reviews and removes Kestrin and its data for the
// current user. Reads no arguments and no settings of its own; its language
// follows Kestrin's.

#include "Uninstaller/Style.h"
#include "Uninstaller/TemporaryCopy.h"
#include "Uninstaller/UninstallerApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("uninstall-kestrin"));
    QApplication::setWindowIcon(Uninstaller::Style::applicationIcon());
    QApplication::setQuitOnLastWindowClosed(true);

    int status = 0;
    {
        const auto context = Uninstaller::UninstallContext::current();
        Uninstaller::UninstallerApp::installTranslations(context);
        Uninstaller::UninstallerApp uninstaller(context, Uninstaller::UninstallerApp::systemServices(context));
        uninstaller.guard().installSystemSources();
        uninstaller.window().show();
        status = app.exec();
    }
    // Only after the window and the model are gone: the copy holds this program.
    Uninstaller::TemporaryCopy::removeOwnCopy();
    return status;
}
