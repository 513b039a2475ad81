// language_probe <preferences file>
// Starts like the application does (translations before any window) and
// prints the chosen code, then a file-tree text and the version format;
// logs one line of the session category to standard error.

#include "App/FileTreeText.h"
#include "Core/Platform/BuildInfo.h"
#include "Core/Platform/LanguageSettings.h"
#include "Core/Platform/Logging.h"
#include "Core/Platform/UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    Logging::install();
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    UserDefaults defaults(QString::fromLocal8Bit(argv[1]));
    const QString code = installTranslations(defaults);
    const QString version = BuildInfo::make(QStringLiteral("2.1.0"), QStringLiteral("57"), std::nullopt)->displayVersion();
    qCWarning(lcSession).noquote() << "started in" << code;
    std::printf("%s\n%s\n%s\n", qPrintable(code), qPrintable(FileTreeText::videos(3)), qPrintable(version));
    return 0;
}
