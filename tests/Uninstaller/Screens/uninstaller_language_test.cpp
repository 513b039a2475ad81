// The uninstaller in Kestrin's language: the shipped translations cover
// every text of the uninstaller's sources (as lupdate finds them now); the
// language is read from Kestrin's stored choice, without following a link;
// the window and its screens show the translation, and the quit-failed text
// names Quit as Kestrin's own menu shows it in that language. Screenshots of
// the review and quit-failed screens in ru, es and uk, light and dark.

#include "Uninstaller/Screens.h"
#include "Uninstaller/UninstallerApp.h"
#include "Uninstaller/support/ui_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;
using Phase = UninstallerModel::Phase;

namespace {

const QString kSource = QString::fromLocal8Bit(qgetenv("KESTRIN_SOURCE_DIR"));

using Key = std::pair<QString, QString>; // context, source
struct Translation {
    QString text;
    bool finished = false;
};

// The messages of a .ts file.
QMap<Key, Translation> readTs(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QMap<Key, Translation> messages;
    QString context, source;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            const bool finished = !xml.attributes().hasAttribute(QLatin1String("type"));
            // Plural forms, when there are any, run together: only whole texts are compared.
            messages.insert({context, source},
                            Translation{xml.readElementText(QXmlStreamReader::IncludeChildElements), finished});
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return messages;
}

QString shippedTs(const QString& code)
{
    return kSource + QStringLiteral("/Uninstaller/translations/uninstall-kestrin_") + code + QStringLiteral(".ts");
}

QString placeholders(const QString& text)
{
    QStringList found;
    for (const QRegularExpressionMatch& match : QRegularExpression(QStringLiteral("%\\d")).globalMatch(text))
        found.append(match.captured());
    found.sort();
    return found.join(QLatin1Char(' '));
}

// Removes every translator installed so far.
void removeTranslations()
{
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

const char* const kLanguages[] = {"ru", "es", "uk"};

struct LanguageTest : ::testing::Test, UninstallerFixture {
    std::unique_ptr<UninstallerApp> app;

    void SetUp() override { uiApplication(); }
    void TearDown() override
    {
        app.reset();
        pumpUi();
        removeTranslations();
    }

    fs::path preferencesFile() const { return home.config() / bundleIdentifier.toStdString() / "preferences.json"; }
    // Kestrin's preferences with its language choice, as Settings stores it.
    void storeLanguage(const QString& code, const fs::path& file) const
    {
        fs::create_directories(file.parent_path());
        QJsonObject object;
        object.insert(QStringLiteral("AppleLanguages"), QJsonArray{code});
        object.insert(QStringLiteral("appLanguage"), code);
        writeText(file, QJsonDocument(object).toJson().toStdString());
    }
};

TEST_F(LanguageTest, ShippedTranslationsCoverEveryText)
{
    QTemporaryDir folder;
    const QString extracted = folder.filePath(QStringLiteral("extracted.ts"));
    QProcess lupdate;
    lupdate.start(QStringLiteral(KESTRIN_LUPDATE), {kSource + QStringLiteral("/Uninstaller"), QStringLiteral("-locations"),
                                                    QStringLiteral("none"), QStringLiteral("-ts"), extracted});
    ASSERT_TRUE(lupdate.waitForFinished(120'000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    const QMap<Key, Translation> texts = readTs(extracted);
    ASSERT_GT(texts.size(), 40);

    for (const char* code : kLanguages) {
        const QMap<Key, Translation> shipped = readTs(shippedTs(QString::fromLatin1(code)));
        for (auto text = texts.begin(); text != texts.end(); ++text) {
            const auto [context, source] = text.key();
            const std::string where = std::string(code) + " " + context.toStdString() + ": " + source.toStdString();
            ASSERT_TRUE(shipped.contains(text.key())) << "missing, " << where;
            const Translation& translation = shipped.value(text.key());
            EXPECT_TRUE(translation.finished && !translation.text.isEmpty()) << "unfinished, " << where;
            EXPECT_EQ(placeholders(translation.text), placeholders(source)) << where;
        }
        for (auto message = shipped.begin(); message != shipped.end(); ++message)
            EXPECT_TRUE(texts.contains(message.key()))
                << code << " keeps a text no source has: " << message.key().second.toStdString();
    }
    // English is the key itself: no text of its own.
    const QMap<Key, Translation> english = readTs(shippedTs(QStringLiteral("en")));
    EXPECT_EQ(english.keys(), texts.keys());
}

TEST_F(LanguageTest, FollowsKestrinsStoredLanguage)
{
    storeLanguage(QStringLiteral("uk"), preferencesFile());
    EXPECT_EQ(UninstallerApp::installTranslations(home.context()), "uk");
    removeTranslations();

    // A link at the preferences file is not followed: the system's language
    // (English in this test's environment) is used.
    fs::remove(preferencesFile());
    const fs::path elsewhere = home.root() / "elsewhere.json";
    storeLanguage(QStringLiteral("ru"), elsewhere);
    fs::create_symlink(elsewhere, preferencesFile());
    EXPECT_EQ(UninstallerApp::installTranslations(home.context()), "en");
    removeTranslations();

    // Nothing stored: the system's language.
    fs::remove(preferencesFile());
    EXPECT_EQ(UninstallerApp::installTranslations(home.context()), "en");
    EXPECT_EQ(QCoreApplication::translate("Uninstaller", "Uninstall Kestrin"), "Uninstall Kestrin");
}

TEST_F(LanguageTest, ScreensShowTheLanguage)
{
    addEverything();
    processes->running = true;
    processes->quitAfterRequests = -1; // Kestrin never quits: the quit-failed screen
    for (const char* code : kLanguages) {
        const QString language = QString::fromLatin1(code);
        const QMap<Key, Translation> own = readTs(shippedTs(language));
        const QMap<Key, Translation> kestrin =
            readTs(kSource + QStringLiteral("/App/translations/kestrin_") + language + QStringLiteral(".ts"));
        const auto ownText = [&own](const char* source) {
            return own.value({QStringLiteral("Uninstaller"), QString::fromUtf8(source)}).text;
        };
        // Quit as Kestrin's menu bar shows it: the application menu, then its item.
        const QString menu = kestrin.value({QStringLiteral("AppMenus"), QStringLiteral("Kestrin")}).text;
        const QString item = kestrin.value({QStringLiteral("AppMenus"), QStringLiteral("Quit Kestrin")}).text;
        ASSERT_FALSE(menu.isEmpty() || item.isEmpty()) << code;

        storeLanguage(language, preferencesFile());
        ASSERT_EQ(UninstallerApp::installTranslations(home.context()), language);
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            setAppearance(appearance);
            app = std::make_unique<UninstallerApp>(home.context(), services());
            app->guard().setTerminate([] {});
            app->window().show();
            pumpUi();
            EXPECT_EQ(app->window().windowTitle(), ownText("Uninstall Kestrin")) << code;
            ASSERT_EQ(app->window().screen()->objectName(), "review");
            EXPECT_EQ(app->window().screen()->findChild<QLabel*>("headerTitle")->text(),
                      ownText("Uninstall Kestrin?"))
                << code;
            QStringList rows;
            for (auto* row : app->window().screen()->findChildren<QLabel*>("rowTitle"))
                rows << row->text();
            EXPECT_TRUE(rows.contains(own.value({QStringLiteral("ItemCategory"), QStringLiteral("Settings")}).text))
                << code << ": " << rows.join(QStringLiteral(", ")).toStdString();
            screenshot(&app->window(), QStringLiteral("uninstaller-%1-review-%2").arg(language, appearanceName(appearance)));

            app->model().startUninstall();
            ASSERT_TRUE(pumpUntilUi([&] { return app->model().phase() == Phase::quitFailed; })) << code;
            pumpUi();
            const QString detail = app->window().screen()->findChild<QLabel*>("headerDetail")->text();
            EXPECT_EQ(detail, ownText("Nothing was deleted. Finish or stop playback, close any Kestrin dialog, then "
                                      "try again. If Kestrin still doesn’t quit, choose Kestrin › Quit Kestrin "
                                      "yourself."));
            EXPECT_TRUE(detail.contains(menu + QStringLiteral(" › ") + item))
                << code << ": " << detail.toStdString() << " names no " << (menu + " › " + item).toStdString();
            screenshot(&app->window(),
                       QStringLiteral("uninstaller-%1-quit-failed-%2").arg(language, appearanceName(appearance)));
            app.reset();
            pumpUi();
        }
        removeTranslations();
    }
}

} // namespace
