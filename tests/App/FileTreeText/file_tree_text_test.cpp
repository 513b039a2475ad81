// Texts of file trees: which key each count selects, the numbers put in, and
// that translations are looked up by the English text in "FileTreeText".
#include "App/FileTreeText.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <array>
#include <functional>
#include <memory>

namespace {

// Builds a folder node by hand, so the texts can be checked without building a tree. The four
// counts share one type, so swapped arguments still compile: the order is files, videos, watched,
// played, and folder(7, 5, 2, 2) means 7 files, 5 of them videos.
FileTreeNode folder(std::int64_t files, std::int64_t videos, std::int64_t watched, std::int64_t played) {
    FileTreeNode node;
    node.id = FileTreeID::folder("F");
    node.name = "F";
    node.fileCount = files;
    node.videoCount = videos;
    node.watchedCount = watched;
    node.playedCount = played;
    return node;
}

TEST(FileTreeText, FolderRowTexts) {
    struct Case {
        const char* what;
        FileTreeNode node;
        const char* progress;
        const char* playlist;
        const char* spokenCollapsed;
    };
    // The played count picks the wording. The first two rows differ just there: with 1 played the
    // row reads "0 of 3 watched" although nothing was completed, with 0 played it reads "3
    // videos". A folder without videos shows its file count in the progress text, while the
    // playlist text stays at "0 videos".
    const Case cases[] = {
        {"3 videos, 1 interrupted", folder(3, 3, 0, 1), "0 of 3 watched", "0 of 3 watched",
         "folder, 3 videos, 0 watched, collapsed"},
        {"3 videos, none played", folder(3, 3, 0, 0), "3 videos", "3 videos", "folder, 3 videos, 0 watched, collapsed"},
        {"no video, 4 files", folder(4, 0, 0, 0), "No videos · 4 files", "0 videos",
         "folder, 0 videos, 0 watched, collapsed"},
        {"5 videos, 2 completed", folder(7, 5, 2, 2), "2 of 5 watched", "2 of 5 watched",
         "folder, 5 videos, 2 watched, collapsed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTreeText::folderProgressText(c.node), QString::fromUtf8(c.progress)) << c.what;
        EXPECT_EQ(FileTreeText::playlistCountText(c.node), QString::fromUtf8(c.playlist)) << c.what;
        EXPECT_EQ(FileTreeText::spokenFolderValue(c.node, false), QString::fromUtf8(c.spokenCollapsed)) << c.what;
    }
    // Same counts as the last row, but expanded, which changes the final word alone. The file
    // count of 1 is below the video count on purpose of the check: the spoken text takes nothing
    // from it.
    EXPECT_EQ(FileTreeText::spokenFolderValue(folder(1, 5, 2, 2), true),
              QStringLiteral("folder, 5 videos, 2 watched, expanded"));
}

TEST(FileTreeText, CountsSubtitleAndSummary) {
    EXPECT_EQ(FileTreeText::videos(1), QStringLiteral("1 videos"));  // no plural forms without a translation
    EXPECT_EQ(FileTreeText::files(-2), QStringLiteral("0 files"));  // never a negative count
    // Sizes use decimal units: 1500000 / 1000000 gives 1.5 MB, where binary units would give about
    // 1.4.
    EXPECT_EQ(FileTreeText::subtitle(2, 3, 1500000), QString::fromUtf8("2 videos · 3 other files · 1.5 MB"));

    // Turns paths into entries. The first field is the size of the result before the push, so
    // paths are numbered 0, 1, 2 in list order; the remaining fields are the same for each file.
    auto entries = [](std::vector<const char*> paths) {
        std::vector<TorrentEntry> result;
        for (const char* path : paths) {
            result.push_back(TorrentEntry::fromFile(
                TorrentFile{static_cast<std::int64_t>(result.size()), QString::fromUtf8(path), 1, 0, false}));
        }
        return result;
    };
    // Every file sits directly in S, so the summary counts videos and other files (2 and 1)
    // instead of folders.
    const FileTree flat(entries({"S/a.mkv", "S/b.mkv", "S/c.txt"}), {});
    EXPECT_EQ(FileTreeText::summary(flat),
              QStringLiteral("This torrent has 2 videos and 1 other files. Watched videos are marked."));
    // Folders, but every video at the top level: no video folder.
    const FileTree topVideos(entries({"T/a.mkv", "T/x/n.txt", "T/y/m.txt"}), {});
    EXPECT_EQ(FileTreeText::summary(topVideos),
              QStringLiteral("This torrent has 1 videos and 2 other files. Watched videos are marked."));
    // Videos lie in S1 and S2, which makes 2 folders. T itself holds just n.txt and is not
    // counted, and this wording leaves out the other files.
    const FileTree folders(entries({"T/S1/a.mkv", "T/S2/b.mkv", "T/S2/c.mkv", "T/n.txt"}), {});
    EXPECT_EQ(FileTreeText::summary(folders),
              QStringLiteral("3 videos in 2 folders. The folder you watched last is open; watched videos are marked."));
    // Dropping n.txt changes neither the videos nor the folders that hold them, so the sentence
    // stays the same.
    EXPECT_EQ(FileTreeText::summary(folders.videosOnly()),
              QStringLiteral("3 videos in 2 folders. The folder you watched last is open; watched videos are marked."));
    // Here the filter does show: c.txt is gone, so the other files fall from 1 to 0, and the
    // wording without folders is kept.
    EXPECT_EQ(FileTreeText::summary(flat.videosOnly()),
              QStringLiteral("This torrent has 2 videos and 0 other files. Watched videos are marked."));
}

// A translator that answers only in the "FileTreeText" context, for known keys.
class FakeTranslator : public QTranslator {
public:
    // A null string tells Qt that this translator has no answer, and Qt then falls back to the
    // source text. The count argument is ignored, so one form serves all numbers; Qt replaces %Ln
    // in the returned text afterwards.
    QString translate(const char* context, const char* source, const char*, int) const override {
        // A lookup under another context gets no answer, so the Russian expectations below fail if
        // the context name ever changes.
        if (QByteArray(context) != "FileTreeText") return {};
        const QByteArray key(source);
        if (key == "%1 of %2 watched") return QString::fromUtf8("просмотрено %1 из %2");
        if (key == "%Ln videos") return QString::fromUtf8("видео: %Ln");
        return {};
    }
    // QTranslator reports itself empty while no file is loaded, and installTranslator returns
    // false for an empty translator. Without this override the ASSERT_TRUE on installing would
    // fail.
    bool isEmpty() const override { return false; }
};

TEST(FileTreeText, UsesInstalledTranslations) {
    // QCoreApplication keeps a reference to argc, so the variable is declared first and outlives
    // the application object. The application has to exist before a translator can be installed.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    FakeTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // One video is played, so the key "%1 of %2 watched" is chosen; 1 goes into %1 and 3 into %2.
    EXPECT_EQ(FileTreeText::playlistCountText(folder(3, 3, 1, 1)), QString::fromUtf8("просмотрено 1 из 3"));
    // Nothing is played, so the key is "%Ln videos" and Qt puts the 3 in place of %Ln.
    EXPECT_EQ(FileTreeText::folderProgressText(folder(3, 3, 0, 0)), QString::fromUtf8("видео: 3"));
    EXPECT_EQ(FileTreeText::files(4), QStringLiteral("4 files"));  // untranslated key shows as written
    QCoreApplication::removeTranslator(&translator);
    // With the translator removed the English source text is back, so the text is looked up on
    // each call and not kept from an earlier one.
    EXPECT_EQ(FileTreeText::videos(3), QStringLiteral("3 videos"));
}

// The shipped translations give each count its language's plural form: the
// texts of the chooser for 0, 1, 2, 5 and 21 (no "1 folders", no "1 files").
TEST(FileTreeText, CountsReadRightInEveryShippedLanguage) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    using Forms = std::array<const char*, 5>;  // for the counts below
    // The counts cover the plural classes of the four languages. Russian and Ukrainian use one
    // form for 1 and 21, another for 2 and a third for 0 and 5 ("21 файл", "2 файла", "5 файлов"),
    // while English and Spanish treat 21 as plural.
    constexpr std::array<std::int64_t, 5> counts{0, 1, 2, 5, 21};
    // Zero videos leads folderProgressText to its "No videos" wording, where the file count is the
    // number that needs a plural form.
    const auto noVideo = [](std::int64_t files) { return FileTreeText::folderProgressText(folder(files, 0, 0, 0)); };
    // Looks the sentence up directly under the "OpeningModel" context. The source string is the
    // lookup key, curly quotes included, so it must match the key in the translations exactly;
    // otherwise the lookup misses and the English source comes back. Qt fills %Ln from the count,
    // then arg() puts the name into %1.
    const auto noVideoScreen = [](std::int64_t files) {
        return QCoreApplication::translate("OpeningModel",
                                           "“%1” contains %Ln files, but none of them is a supported video.", nullptr,
                                           static_cast<int>(files))
            .arg(QStringLiteral("T"));
    };
    struct Text {
        const char* what;
        std::function<QString(std::int64_t)> make;
    };
    // The position in this table is also the index into Language::forms. Adding or moving a text
    // means doing the same in each language and, for a new one, raising the array size of 6.
    const Text texts[] = {
        {"videos", FileTreeText::videos},         {"files", FileTreeText::files},
        {"other files", FileTreeText::otherFiles}, {"folders", FileTreeText::folders},
        {"folder row", noVideo},                  {"no-video screen", noVideoScreen},
    };
    // The code names both the locale and the translation file, so "ru" selects the Russian locale
    // and kestrin_ru.qm.
    struct Language {
        const char* code;
        std::array<Forms, 6> forms;  // in the order of `texts`
    };
    // Some forms look odd alone because they are pieces of sentences: the Russian and Ukrainian
    // folder phrases are in the case needed after "in". The no-video sentence changes its ending
    // as well as its noun, so Russian 21 takes the same ending as 1.
    const Language languages[] = {
        {"en",
         {{{"0 videos", "1 video", "2 videos", "5 videos", "21 videos"},
           {"0 files", "1 file", "2 files", "5 files", "21 files"},
           {"0 other files", "1 other file", "2 other files", "5 other files", "21 other files"},
           {"0 folders", "1 folder", "2 folders", "5 folders", "21 folders"},
           {"No videos · 0 files", "No videos · 1 file", "No videos · 2 files", "No videos · 5 files",
            "No videos · 21 files"},
           {"“T” contains 0 files, but none of them is a supported video.",
            "“T” contains 1 file, but it is not a supported video.",
            "“T” contains 2 files, but none of them is a supported video.",
            "“T” contains 5 files, but none of them is a supported video.",
            "“T” contains 21 files, but none of them is a supported video."}}}},
        {"ru",
         {{{"0 видео", "1 видео", "2 видео", "5 видео", "21 видео"},
           {"0 файлов", "1 файл", "2 файла", "5 файлов", "21 файл"},
           {"0 других файлов", "1 другой файл", "2 других файла", "5 других файлов", "21 другой файл"},
           {"0 папках", "1 папке", "2 папках", "5 папках", "21 папке"},
           {"Нет видео · 0 файлов", "Нет видео · 1 файл", "Нет видео · 2 файла", "Нет видео · 5 файлов",
            "Нет видео · 21 файл"},
           {"«T» содержит 0 файлов, но среди них нет поддерживаемого видео.",
            "«T» содержит 1 файл, но поддерживаемого видео нет.",
            "«T» содержит 2 файла, но среди них нет поддерживаемого видео.",
            "«T» содержит 5 файлов, но среди них нет поддерживаемого видео.",
            "«T» содержит 21 файл, но поддерживаемого видео нет."}}}},
        {"uk",
         {{{"0 відео", "1 відео", "2 відео", "5 відео", "21 відео"},
           {"0 файлів", "1 файл", "2 файли", "5 файлів", "21 файл"},
           {"0 інших файлів", "1 інший файл", "2 інші файли", "5 інших файлів", "21 інший файл"},
           {"0 теках", "1 теці", "2 теках", "5 теках", "21 теці"},
           {"Немає відео · 0 файлів", "Немає відео · 1 файл", "Немає відео · 2 файли", "Немає відео · 5 файлів",
            "Немає відео · 21 файл"},
           {"«T» містить 0 файлів, але серед них немає підтримуваного відео.",
            "«T» містить 1 файл, але підтримуваного відео немає.",
            "«T» містить 2 файли, але серед них немає підтримуваного відео.",
            "«T» містить 5 файлів, але серед них немає підтримуваного відео.",
            "«T» містить 21 файл, але підтримуваного відео немає."}}}},
        {"es",
         {{{"0 vídeos", "1 vídeo", "2 vídeos", "5 vídeos", "21 vídeos"},
           {"0 archivos", "1 archivo", "2 archivos", "5 archivos", "21 archivos"},
           {"0 otros archivos", "1 otro archivo", "2 otros archivos", "5 otros archivos", "21 otros archivos"},
           {"0 carpetas", "1 carpeta", "2 carpetas", "5 carpetas", "21 carpetas"},
           {"Sin vídeos · 0 archivos", "Sin vídeos · 1 archivo", "Sin vídeos · 2 archivos", "Sin vídeos · 5 archivos",
            "Sin vídeos · 21 archivos"},
           {"«T» contiene 0 archivos, pero ninguno es un vídeo compatible.",
            "«T» contiene 1 archivo, pero no es un vídeo compatible.",
            "«T» contiene 2 archivos, pero ninguno es un vídeo compatible.",
            "«T» contiene 5 archivos, pero ninguno es un vídeo compatible.",
            "«T» contiene 21 archivos, pero ninguno es un vídeo compatible."}}}},
    };
    for (const Language& language : languages) {
        const QString code = QString::fromLatin1(language.code);
        // Qt formats the number for %Ln with the default locale, so the locale is switched
        // together with the translation.
        QLocale::setDefault(QLocale(code));
        auto translator = std::make_unique<QTranslator>();
        // The file comes from the resources built into the test program. A failed load ends the
        // test here, since the comparisons below would otherwise run against untranslated texts.
        ASSERT_TRUE(translator->load(QStringLiteral(":/i18n/kestrin_") + code + QStringLiteral(".qm"))) << language.code;
        QCoreApplication::installTranslator(translator.get());
        for (std::size_t text = 0; text < std::size(texts); ++text) {
            for (std::size_t i = 0; i < counts.size(); ++i) {
                // Example: for "ru", text 1 (files) and i 4 (count 21), the call files(21) is
                // compared with forms[1][4], "21 файл". The message names the language, text and
                // count of a mismatch.
                EXPECT_EQ(texts[text].make(counts[i]), QString::fromUtf8(language.forms[text][i]))
                    << language.code << ", " << texts[text].what << ", " << counts[i];
            }
        }
        // Taken out while it still exists, so the next language does not find this one as a
        // fallback.
        QCoreApplication::removeTranslator(translator.get());
    }
    // The last round leaves Spanish as the default locale. It is set to C before the English
    // sentences below and for later tests in the same process.
    QLocale::setDefault(QLocale::c());

    // Whole sentences take the counts as phrases.
    auto translator = std::make_unique<QTranslator>();
    // The plural form comes from the loaded translation, not from the locale: even with the C
    // locale, English now gives "1 folder".
    ASSERT_TRUE(translator->load(QStringLiteral(":/i18n/kestrin_en.qm")));
    QCoreApplication::installTranslator(translator.get());
    std::vector<TorrentEntry> entries;
    // Three videos share S1 and n.txt lies beside it, so the summary needs a plural and a singular
    // in one sentence.
    for (const char* path : {"T/S1/a.mkv", "T/S1/b.mkv", "T/S1/c.mkv", "T/n.txt"}) {
        entries.push_back(TorrentEntry::fromFile(
            TorrentFile{static_cast<std::int64_t>(entries.size()), QString::fromUtf8(path), 1, 0, false}));
    }
    const FileTree oneFolder(entries, {});
    EXPECT_EQ(FileTreeText::summary(oneFolder),
              QStringLiteral("3 videos in 1 folder. The folder you watched last is open; watched videos are marked."));
    // Each count picks its own form. Without a translation, the earlier test shows the keys as
    // written, such as "1 videos".
    EXPECT_EQ(FileTreeText::subtitle(1, 1, 1500000), QString::fromUtf8("1 video · 1 other file · 1.5 MB"));
    EXPECT_EQ(FileTreeText::spokenFolderValue(folder(1, 1, 1, 1), true),
              QStringLiteral("folder, 1 video, 1 watched, expanded"));
    QCoreApplication::removeTranslator(translator.get());
}

}  // namespace
