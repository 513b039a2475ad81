<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>BuildInfo</name>
    <message>
        <source>Version %1 (%2)</source>
        <translation>Версия %1 (%2)</translation>
    </message>
</context>
<context>
    <name>CacheBudget</name>
    <message>
        <source>512 MB</source>
        <translation>512 МБ</translation>
    </message>
    <message>
        <source>1 GB</source>
        <translation>1 ГБ</translation>
    </message>
    <message>
        <source>2 GB</source>
        <translation>2 ГБ</translation>
    </message>
</context>
<context>
    <name>CacheLimitNotice</name>
    <message>
        <source>This file needs more data at once than the %1 limit allows. Increase the cache size in Settings and open the file again.</source>
        <translation>Этому файлу одновременно нужно больше данных, чем позволяет ограничение %1. Увеличьте размер кэша в настройках и откройте файл снова.</translation>
    </message>
    <message>
        <source>This file needs more data at once than the %1 limit allows, and no larger cache size is available.</source>
        <translation>Этому файлу одновременно нужно больше данных, чем позволяет ограничение %1, а большего размера кэша нет.</translation>
    </message>
</context>
<context>
    <name>FileTreeText</name>
    <message>
        <source>%1 videos</source>
        <translation>Видео: %1</translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation>Файлов: %1</translation>
    </message>
    <message>
        <source>%1 videos · %2 other files · %3</source>
        <extracomment>File chooser window subtitle: video count, other file count, total size</extracomment>
        <translation>Видео: %1 · других файлов: %2 · %3</translation>
    </message>
    <message>
        <source>This torrent has %1 videos and %2 other files. Watched videos are marked.</source>
        <translation>В этом торренте видео: %1, других файлов: %2. Просмотренные видео отмечены.</translation>
    </message>
    <message>
        <source>%1 videos in %2 folders. The folder you watched last is open; watched videos are marked.</source>
        <extracomment>File chooser header for a torrent with folders: video count, folder count</extracomment>
        <translation>Видео: %1, папок: %2. Открыта папка, которую вы смотрели последней; просмотренные видео отмечены.</translation>
    </message>
    <message>
        <source>No videos · %1 files</source>
        <extracomment>Folder row without videos: file count</extracomment>
        <translation>Нет видео · файлов: %1</translation>
    </message>
    <message>
        <source>%1 of %2 watched</source>
        <translation>Просмотрено %1 из %2</translation>
    </message>
    <message>
        <source>folder, %1 videos, %2 watched, expanded</source>
        <extracomment>VoiceOver value of an open folder row: video count, watched count</extracomment>
        <translation>папка, видео: %1, просмотрено: %2, развёрнута</translation>
    </message>
    <message>
        <source>folder, %1 videos, %2 watched, collapsed</source>
        <extracomment>VoiceOver value of a closed folder row: video count, watched count</extracomment>
        <translation>папка, видео: %1, просмотрено: %2, свёрнута</translation>
    </message>
</context>
<context>
    <name>LGPLBox</name>
    <message>
        <source>Your rights under the LGPL</source>
        <translation>Ваши права по LGPL</translation>
    </message>
    <message>
        <source>Get Source Code…</source>
        <translation>Получить исходный код…</translation>
    </message>
    <message>
        <source>Replacement Instructions</source>
        <translation>Инструкции по замене</translation>
    </message>
    <message>
        <source>%1 · SHA-256 %2</source>
        <translation>%1 · SHA-256 %2</translation>
    </message>
    <message>
        <source>**Your rights under the LGPL.** Kestrin loads %1 dynamically from your system. You may modify it and replace it with your own build. The replacement instructions below tell how to get the exact source of the installed version, rebuild it and make Kestrin load your build.</source>
        <translation>**Ваши права по LGPL.** Kestrin загружает %1 из вашей системы динамически. Вы можете изменить эту библиотеку и заменить её собственной сборкой. Инструкции по замене ниже объясняют, как получить точный исходный код установленной версии, пересобрать её и заставить Kestrin загружать вашу сборку.</translation>
    </message>
</context>
<context>
    <name>LanguageSettings</name>
    <message>
        <source>System Language (%1)</source>
        <extracomment>Language picker entry that follows the system; the argument is the language&apos;s own name</extracomment>
        <translation>Системный язык (%1)</translation>
    </message>
</context>
<context>
    <name>LicenseAgreementDocument</name>
    <message>
        <source>Version %1 · Effective %2</source>
        <translation>Версия %1 · Действует с %2</translation>
    </message>
    <message>
        <source>The License Agreement Could Not Be Saved</source>
        <translation>Не удалось сохранить лицензионное соглашение</translation>
    </message>
    <message>
        <source>“%1” could not be written. Any file already there was left unchanged.</source>
        <translation>Не удалось записать «%1». Файл, который там уже был, не изменён.</translation>
    </message>
    <message>
        <source>Kestrin License Agreement</source>
        <translation>Лицензионное соглашение Kestrin</translation>
    </message>
</context>
<context>
    <name>LicenseAgreementView</name>
    <message>
        <source>Kestrin License Agreement</source>
        <translation>Лицензионное соглашение Kestrin</translation>
    </message>
    <message>
        <source>The License Agreement Has Changed</source>
        <translation>Лицензионное соглашение изменилось</translation>
    </message>
    <message>
        <source>Review the updated terms. To keep using Kestrin, click Agree.</source>
        <translation>Ознакомьтесь с обновлёнными условиями. Чтобы продолжить пользоваться Kestrin, нажмите «Принять».</translation>
    </message>
    <message>
        <source>Please read the license agreement. To use Kestrin, click Agree.</source>
        <translation>Прочитайте лицензионное соглашение. Чтобы пользоваться Kestrin, нажмите «Принять».</translation>
    </message>
    <message>
        <source>You accepted version %1 on %2</source>
        <translation>Вы приняли версию %1 %2</translation>
    </message>
    <message>
        <source>What changed:</source>
        <translation>Что изменилось:</translation>
    </message>
    <message>
        <source>The license agreement is missing from this build.</source>
        <translation>В этой сборке нет лицензионного соглашения.</translation>
    </message>
    <message>
        <source>License agreement text</source>
        <translation>Текст лицензионного соглашения</translation>
    </message>
    <message>
        <source>Print…</source>
        <translation>Напечатать…</translation>
    </message>
    <message>
        <source>Save…</source>
        <translation>Сохранить…</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source>Agree</source>
        <translation>Принять</translation>
    </message>
</context>
<context>
    <name>LicenseCatalog</name>
    <message>
        <source>Proprietary</source>
        <translation>Проприетарная</translation>
    </message>
    <message>
        <source>Kestrin</source>
        <translation>Kestrin</translation>
    </message>
    <message>
        <source>Media engine (LGPL)</source>
        <translation>Медиадвижок (LGPL)</translation>
    </message>
    <message>
        <source>Inside libVLC</source>
        <translation>Внутри libVLC</translation>
    </message>
    <message>
        <source>Torrent and networking</source>
        <translation>Торренты и сеть</translation>
    </message>
    <message>
        <source>Interface and support libraries</source>
        <translation>Интерфейс и вспомогательные библиотеки</translation>
    </message>
    <message>
        <source>Software updates</source>
        <translation>Обновления программы</translation>
    </message>
</context>
<context>
    <name>LicenseDetail</name>
    <message>
        <source>Version %1</source>
        <translation>Версия %1</translation>
    </message>
    <message>
        <source>License: %1</source>
        <translation>Лицензия: %1</translation>
    </message>
    <message>
        <source>Accepted on %1</source>
        <translation>Принято %1</translation>
    </message>
    <message>
        <source>You accepted these terms when you first opened Kestrin. They apply to Kestrin itself; the components below keep their own licenses.</source>
        <translation>Вы приняли эти условия при первом запуске Kestrin. Они относятся к самому Kestrin; компоненты ниже распространяются по своим лицензиям.</translation>
    </message>
    <message>
        <source>License</source>
        <translation>Лицензия</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Скопировать</translation>
    </message>
    <message>
        <source>License text</source>
        <translation>Текст лицензии</translation>
    </message>
    <message>
        <source>The license text is missing from this build.</source>
        <translation>В этой сборке нет текста лицензии.</translation>
    </message>
</context>
<context>
    <name>LicensesSidebar</name>
    <message>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Components</source>
        <translation>Компоненты</translation>
    </message>
    <message>
        <source>Show License Files in File Manager</source>
        <translation>Открыть папку с файлами лицензий</translation>
    </message>
    <message>
        <source>Bundled in Kestrin › share › kestrin › Licenses for this build.</source>
        <translation>Входят в эту сборку: Kestrin › share › kestrin › Licenses.</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
</context>
<context>
    <name>LicensesView</name>
    <message>
        <source>Licenses</source>
        <translation>Лицензии</translation>
    </message>
    <message>
        <source>License information is missing from this build.</source>
        <translation>В этой сборке нет сведений о лицензиях.</translation>
    </message>
    <message>
        <source>No Component Selected</source>
        <translation>Компонент не выбран</translation>
    </message>
</context>
<context>
    <name>MediaTracks</name>
    <message>
        <source>%1 — %2</source>
        <extracomment>Track title: language, then the track name from the file</extracomment>
        <translation>%1 — %2</translation>
    </message>
    <message>
        <source>%1 ch</source>
        <extracomment>Audio channel count</extracomment>
        <translation>%1 кан.</translation>
    </message>
    <message>
        <source>Forced</source>
        <extracomment>Subtitle track flag</extracomment>
        <translation>Форсированные</translation>
    </message>
    <message>
        <source>Mono</source>
        <extracomment>Audio channel layout</extracomment>
        <translation>Моно</translation>
    </message>
    <message>
        <source>SDH</source>
        <extracomment>Subtitle track flag: subtitles for the deaf and hard of hearing</extracomment>
        <translation>SDH</translation>
    </message>
    <message>
        <source>Track %1</source>
        <extracomment>Track without language metadata</extracomment>
        <translation>Дорожка %1</translation>
    </message>
</context>
<context>
    <name>SaveFormatAccessory</name>
    <message>
        <source>Format:</source>
        <translation>Формат:</translation>
    </message>
    <message>
        <source>Web Page (HTML)</source>
        <translation>Веб-страница (HTML)</translation>
    </message>
    <message>
        <source>PDF</source>
        <translation>PDF</translation>
    </message>
</context>
<context>
    <name>SubtitleSize</name>
    <message>
        <source>Compact</source>
        <extracomment>Subtitle size</extracomment>
        <translation>Компактный</translation>
    </message>
    <message>
        <source>Large</source>
        <extracomment>Subtitle size</extracomment>
        <translation>Крупный</translation>
    </message>
    <message>
        <source>Normal</source>
        <extracomment>Subtitle size</extracomment>
        <translation>Обычный</translation>
    </message>
</context>
<context>
    <name>UploadRateLimit</name>
    <message>
        <source>256 KB/s</source>
        <translation>256 КБ/с</translation>
    </message>
    <message>
        <source>512 KB/s</source>
        <translation>512 КБ/с</translation>
    </message>
    <message>
        <source>1 MB/s</source>
        <translation>1 МБ/с</translation>
    </message>
    <message>
        <source>2 MB/s</source>
        <translation>2 МБ/с</translation>
    </message>
    <message>
        <source>5 MB/s</source>
        <translation>5 МБ/с</translation>
    </message>
    <message>
        <source>10 MB/s</source>
        <translation>10 МБ/с</translation>
    </message>
    <message>
        <source>Unlimited</source>
        <extracomment>Upload speed limit choice without a cap</extracomment>
        <translation>Без ограничений</translation>
    </message>
</context>
</TS>
