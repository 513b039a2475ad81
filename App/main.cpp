// The Kestrin program. Until the application shell exists it starts the
// harness window: with "--harness-play"/"--harness-serve" options it runs the
// feasibility self-test; without, it is a plain local test player.

#include "App/AppDelegate.h"
#include "Bridge/KNBridgeSupport.h"
#include "Core/LaunchArguments.h"
#include "Core/Platform/LanguageSettings.h"
#include "Core/Platform/UserDefaults.h"
#include "Storage/open_file_limit.h"

#include <QApplication>

int main(int argc, char** argv)
{
    kestrin::raiseOpenFileLimit();  // chunk files, peers and the range server
    KNRegisterMainThread();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrin"));
    installTranslations(UserDefaults::standard());

    AppDelegate delegate(LaunchArguments::arguments());
    delegate.willFinishLaunching();
    delegate.showMainWindow();
    return QApplication::exec();
}
