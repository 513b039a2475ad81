// The shipped translations: every text of the shell's sources and of the
// player window, quit and update sources (as lupdate finds them now) is
// translated in Russian, Spanish and Ukrainian, with every plural form, and a
// context those sources own holds no text they no longer have; no shipped file
// carries an unfinished or vanished message in any context.

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QString kSource = QStringLiteral(KESTRIN_SOURCE_ROOT);

// The shell's sources: the delegate, the program entry, its windows and the
// settings model with its policies.
const QStringList kShellSources = {
    QStringLiteral("App/Shell"),        QStringLiteral("App/Settings"),
    QStringLiteral("Core/Settings"),    QStringLiteral("Program"),
};

// The player window with its subtitle picker, the quit and uninstall flows and
// software updates, with the shared formatting and file status texts they show.
const QStringList kPlayerAndUpdateSources = {
    QStringLiteral("App/Player"),       QStringLiteral("App/PlayerWindow"),
    QStringLiteral("App/Quit"),         QStringLiteral("App/Launcher"),
    QStringLiteral("App/Updates"),      QStringLiteral("Core/Updates"),
    QStringLiteral("Core/Format"),      QStringLiteral("Core/FileHistoryStatus.cpp"),
    QStringLiteral("Core/SubtitleCatalog.cpp"), QStringLiteral("Core/SubtitleGroups.cpp"),
};

// Contexts these sources share with other folders: their other texts are not
// theirs to judge.
const QSet<QString> kSharedContexts = {QStringLiteral("UpdateController"), QStringLiteral("BuildInfo")};

struct Message {
    QString context;
    QString source;
    bool numerus = false;
    std::optional<QString> type; // the translation's type attribute
    QStringList forms;           // the translation, or its plural forms
};

using Key = std::pair<QString, QString>;

QList<Message> readTs(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QList<Message> messages;
    QString context;
    Message current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == u"name") {
            context = xml.readElementText();
        } else if (name == u"message") {
            current = Message{context, {}, xml.attributes().value(QLatin1String("numerus")) == u"yes", std::nullopt, {}};
        } else if (name == u"source") {
            current.source = xml.readElementText();
        } else if (name == u"translation") {
            if (xml.attributes().hasAttribute(QLatin1String("type")))
                current.type = xml.attributes().value(QLatin1String("type")).toString();
            if (!current.numerus) {
                current.forms = {xml.readElementText()};
            } else {
                while (xml.readNextStartElement())
                    current.forms.append(xml.readElementText());
            }
            messages.append(current);
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return messages;
}

QString shippedTs(const QString& code)
{
    return kSource + QStringLiteral("/App/translations/kestrin_") + code + QStringLiteral(".ts");
}

// The texts of `sources` as lupdate finds them now.
QList<Message> extractTexts(const QStringList& sources)
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("extracted.ts"));
    QStringList arguments;
    for (const QString& path : sources)
        arguments.append(kSource + QLatin1Char('/') + path);
    arguments << QStringLiteral("-locations") << QStringLiteral("none") << QStringLiteral("-ts") << target;
    QProcess lupdate;
    lupdate.start(QStringLiteral(KESTRIN_LUPDATE), arguments);
    EXPECT_TRUE(lupdate.waitForFinished(120'000));
    EXPECT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    return readTs(target);
}

int pluralForms(const QString& code) { return code == QStringLiteral("es") ? 2 : 3; }

void expectTranslatedAndNothingVanished(const QString& code, const QList<Message>& extracted)
{
    QMap<Key, Message> shipped;
    for (const Message& message : readTs(shippedTs(code)))
        shipped.insert({message.context, message.source}, message);

    QSet<QString> owned;
    QSet<Key> current;
    for (const Message& text : extracted) {
        current.insert({text.context, text.source});
        if (!kSharedContexts.contains(text.context))
            owned.insert(text.context);
        const std::string where = (text.context + QStringLiteral(" / ") + text.source).toStdString();
        const auto found = shipped.constFind({text.context, text.source});
        if (found == shipped.cend()) {
            ADD_FAILURE() << code.toStdString() << ": not in the file: " << where;
            continue;
        }
        EXPECT_FALSE(found->type) << code.toStdString() << ": " << found->type->toStdString() << ": " << where;
        EXPECT_EQ(found->numerus, text.numerus) << code.toStdString() << ": " << where;
        EXPECT_EQ(found->forms.size(), text.numerus ? pluralForms(code) : 1) << code.toStdString() << ": " << where;
        for (const QString& form : found->forms)
            EXPECT_FALSE(form.trimmed().isEmpty()) << code.toStdString() << ": empty: " << where;
    }
    for (auto it = shipped.cbegin(); it != shipped.cend(); ++it) {
        if (owned.contains(it.key().first) && !current.contains(it.key()))
            ADD_FAILURE() << code.toStdString() << ": no longer in the sources: "
                          << (it.key().first + QStringLiteral(" / ") + it.key().second).toStdString();
    }
}

class ShellTranslations : public ::testing::TestWithParam<const char*> {};

TEST_P(ShellTranslations, EveryShellTextIsTranslatedAndNothingVanished)
{
    static const QList<Message> extracted = extractTexts(kShellSources);
    ASSERT_GT(extracted.size(), 50) << "lupdate found the shell's texts";
    expectTranslatedAndNothingVanished(QString::fromLatin1(GetParam()), extracted);
}

TEST_P(ShellTranslations, EveryPlayerQuitAndUpdateTextIsTranslatedAndNothingVanished)
{
    static const QList<Message> extracted = extractTexts(kPlayerAndUpdateSources);
    ASSERT_GT(extracted.size(), 150) << "lupdate found the player window's, quit's and updates' texts";
    expectTranslatedAndNothingVanished(QString::fromLatin1(GetParam()), extracted);
}

TEST_P(ShellTranslations, NoUnfinishedOrVanishedMessageInAnyContext)
{
    const QString code = QString::fromLatin1(GetParam());
    for (const Message& message : readTs(shippedTs(code))) {
        EXPECT_FALSE(message.type) << code.toStdString() << ": " << message.type.value_or(QString()).toStdString()
                                   << ": " << (message.context + QStringLiteral(" / ") + message.source).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ShellTranslations, ::testing::Values("ru", "es", "uk"));

} // namespace
