// The start-up choice of the interface language, in child processes with
// their own environment and preferences.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "Core/Platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

TEST(LanguageStartup, ChoiceTable)
{
    struct Case {
        const char* name;
        const char* language; // LANGUAGE of the child
        // Empty optional: no preferences are written at all. An empty list is a separate row,
        // because there the key is stored.
        std::optional<QStringList> appleLanguages;
        QStringList expected; // code, videos(3), displayVersion
    };
    // LANGUAGE is a colon-separated list in order of preference. In "de:ru_RU:uk" German isn't
    // shipped, so Russian is taken before Ukrainian. A stored list comes first, but falls back to
    // the system when it is empty or names nothing shipped.
    const Case cases[] = {
        {"system Ukrainian", "uk", std::nullopt, {"uk", "3 відео", "Версія 2.1.0 (57)"}},
        {"first shipped system language", "de:ru_RU:uk", std::nullopt, {"ru", "3 видео", "Версия 2.1.0 (57)"}},
        {"stored list wins over the system", "uk", QStringList{"ru"}, {"ru", "3 видео", "Версия 2.1.0 (57)"}},
        {"stored region form", "uk", QStringList{"es-ES"}, {"es", "3 vídeos", "Versión 2.1.0 (57)"}},
        {"stored language not shipped", "uk", QStringList{"de"}, {"uk", "3 відео", "Версія 2.1.0 (57)"}},
        {"empty stored list", "uk", QStringList{}, {"uk", "3 відео", "Версія 2.1.0 (57)"}},
        {"nothing shipped in the system", "de:fr", std::nullopt, {"en", "3 videos", "Version 2.1.0 (57)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString preferences = folder.filePath(QStringLiteral("preferences.json"));
        // The inner scope ends the life of this object before the child opens the same file.
        if (c.appleLanguages) {
            UserDefaults defaults(preferences);
            ASSERT_TRUE(defaults.set(QStringLiteral("AppleLanguages"), *c.appleLanguages));
        }
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANGUAGE"), QString::fromUtf8(c.language));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        // LC_ALL and LC_MESSAGES rank above LANG, so values from the machine running the test are
        // taken out.
        environment.remove(QStringLiteral("LC_ALL"));
        environment.remove(QStringLiteral("LC_MESSAGES"));
        probe.setProcessEnvironment(environment);
        // The preferences path is the probe's one argument; without it the probe exits with 2.
        probe.start(QStringLiteral(LANGUAGE_PROBE), {preferences});
        ASSERT_TRUE(probe.waitForFinished(30000));
        const QString errors = QString::fromUtf8(probe.readAllStandardError());
        ASSERT_EQ(probe.exitCode(), 0) << errors.toStdString();
        // The log line names its category and goes to standard error.
        EXPECT_TRUE(errors.contains(QStringLiteral("com.tarrow.Kestrin.session warning: started in ") + c.expected.value(0)))
                << errors.toStdString();
        // The probe ends its output with a line break, which would add an empty fourth entry;
        // skipping empty parts leaves the code, the text and the version.
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(lines, c.expected);
    }
}

} // namespace
