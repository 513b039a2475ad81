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
    <message numerus="yes">
        <source>%Ln videos</source>
        <translation>
            <numerusform>%Ln видео</numerusform>
            <numerusform>%Ln видео</numerusform>
            <numerusform>%Ln видео</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln files</source>
        <translation>
            <numerusform>%Ln файл</numerusform>
            <numerusform>%Ln файла</numerusform>
            <numerusform>%Ln файлов</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln other files</source>
        <extracomment>Files of a torrent that are not videos</extracomment>
        <translation>
            <numerusform>%Ln другой файл</numerusform>
            <numerusform>%Ln других файла</numerusform>
            <numerusform>%Ln других файлов</numerusform>
        </translation>
    </message>
    <message>
        <source>This torrent has %1 and %2. Watched videos are marked.</source>
        <extracomment>File chooser header: the video count and the other file count, as written alone</extracomment>
        <translation>В этом торренте %1 и %2. Просмотренные видео отмечены.</translation>
    </message>
    <message>
        <source>%1 in %2. The folder you watched last is open; watched videos are marked.</source>
        <extracomment>File chooser header for a torrent with folders: the video count, and the folder count after &quot;in&quot;</extracomment>
        <translation>%1 в %2. Открыта папка, которую вы смотрели последней; просмотренные видео отмечены.</translation>
    </message>
    <message numerus="yes">
        <source>%Ln folders</source>
        <extracomment>The folder count after &quot;in&quot; in the file chooser header (&quot;3 videos in 2 folders&quot;)</extracomment>
        <translation>
            <numerusform>%Ln папке</numerusform>
            <numerusform>%Ln папках</numerusform>
            <numerusform>%Ln папках</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>No videos · %Ln files</source>
        <extracomment>Folder row without videos: file count</extracomment>
        <translation>
            <numerusform>Нет видео · %Ln файл</numerusform>
            <numerusform>Нет видео · %Ln файла</numerusform>
            <numerusform>Нет видео · %Ln файлов</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2 watched</source>
        <translation>Просмотрено %1 из %2</translation>
    </message>
    <message numerus="yes">
        <source>%Ln watched</source>
        <extracomment>Spoken after a folder&apos;s video count: how many of them were watched</extracomment>
        <translation>
            <numerusform>просмотрено: %Ln</numerusform>
            <numerusform>просмотрено: %Ln</numerusform>
            <numerusform>просмотрено: %Ln</numerusform>
        </translation>
    </message>
    <message>
        <source>folder, %1, %2, expanded</source>
        <extracomment>VoiceOver value of an open folder row: video count, watched count</extracomment>
        <translation>папка, %1, %2, развёрнута</translation>
    </message>
    <message>
        <source>folder, %1, %2, collapsed</source>
        <extracomment>VoiceOver value of a closed folder row: video count, watched count</extracomment>
        <translation>папка, %1, %2, свёрнута</translation>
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
<context>
    <name>OpeningModel</name>
    <message>
        <source>Fetching metadata…</source>
        <translation>Получение метаданных…</translation>
    </message>
    <message>
        <source>Connected peers: %1</source>
        <translation>Подключено пиров: %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Metadata unavailable</source>
        <translation>Метаданные недоступны</translation>
    </message>
    <message>
        <source>Peers didn’t send the torrent metadata within 60 seconds. Try again, or open the .torrent file instead of the magnet link.</source>
        <translation>Пиры не прислали метаданные торрента за 60 секунд. Попробуйте ещё раз или откройте файл .torrent вместо magnet-ссылки.</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>No video in this torrent</source>
        <translation>В этом торренте нет видео</translation>
    </message>
    <message numerus="yes">
        <source>“%1” contains %Ln files, but none of them is a supported video.</source>
        <translation>
            <numerusform>«%1» содержит %Ln файл, но поддерживаемого видео нет.</numerusform>
            <numerusform>«%1» содержит %Ln файла, но среди них нет поддерживаемого видео.</numerusform>
            <numerusform>«%1» содержит %Ln файлов, но среди них нет поддерживаемого видео.</numerusform>
        </translation>
    </message>
    <message>
        <source>Open Another…</source>
        <translation>Открыть другой…</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Воспроизвести</translation>
    </message>
    <message>
        <source>Choose a file to play</source>
        <translation>Выберите файл для воспроизведения</translation>
    </message>
    <message>
        <source>Playlist</source>
        <translation>Список файлов</translation>
    </message>
    <message>
        <source>Can’t open “%1”</source>
        <translation>Не удаётся открыть «%1»</translation>
    </message>
    <message>
        <source>Can’t open the magnet link</source>
        <translation>Не удаётся открыть magnet-ссылку</translation>
    </message>
    <message>
        <source>The file is damaged or larger than the 16 MB limit. Playback wasn’t started.</source>
        <translation>Файл повреждён или больше предела в 16 МБ. Воспроизведение не начато.</translation>
    </message>
    <message>
        <source>Kestrin couldn’t start this file. Playback wasn’t started.</source>
        <translation>Kestrin не смог запустить этот файл. Воспроизведение не начато.</translation>
    </message>
    <message>
        <source>The link isn’t a valid magnet link. Playback wasn’t started.</source>
        <translation>Ссылка не является корректной magnet-ссылкой. Воспроизведение не начато.</translation>
    </message>
    <message>
        <source>Couldn’t restore the saved playback position. Playback continues.</source>
        <translation>Не удалось восстановить сохранённую позицию. Воспроизведение продолжается.</translation>
    </message>
    <message>
        <source>Couldn’t save the playback position. Playback continues.</source>
        <translation>Не удалось сохранить позицию воспроизведения. Воспроизведение продолжается.</translation>
    </message>
    <message>
        <source>Search files</source>
        <translation>Поиск файлов</translation>
    </message>
    <message>
        <source>No files match</source>
        <translation>Нет совпадений для</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Размер</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Прогресс</translation>
    </message>
</context>
<context>
    <name>Opening::StartScreen</name>
    <message>
        <source>Open File…</source>
        <translation>Открыть файл…</translation>
    </message>
    <message>
        <source>Open Magnet Link…</source>
        <translation>Открыть magnet-ссылку…</translation>
    </message>
    <message>
        <source>Magnet Link…</source>
        <translation>Magnet-ссылка…</translation>
    </message>
    <message>
        <source>Drop a .torrent file here</source>
        <translation>Перетащите сюда файл .torrent</translation>
    </message>
    <message>
        <source>Playback starts before the download finishes</source>
        <translation>Воспроизведение начнётся до окончания загрузки</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>Открыть файл</translation>
    </message>
    <message>
        <source>Open Magnet Link</source>
        <translation>Открыть magnet-ссылку</translation>
    </message>
</context>
<context>
    <name>Opening::RecentRow</name>
    <message>
        <source>Show all files in this torrent</source>
        <translation>Показать все файлы этого торрента</translation>
    </message>
    <message>
        <source>Remove from Recently Played</source>
        <translation>Удалить из недавних</translation>
    </message>
    <message>
        <source>Remove %1 from Recently Played</source>
        <translation>Удалить %1 из недавних</translation>
    </message>
    <message>
        <source>Show all files in %1</source>
        <translation>Показать все файлы в «%1»</translation>
    </message>
    <message>
        <source>· %1</source>
        <translation>· %1</translation>
    </message>
</context>
<context>
    <name>Opening::RecentlyPlayedSection</name>
    <message>
        <source>Recently Played</source>
        <translation>Недавние</translation>
    </message>
    <message>
        <source>Recently Played Settings…</source>
        <translation>Настройки недавних…</translation>
    </message>
    <message>
        <source>Show All Files</source>
        <translation>Показать все файлы</translation>
    </message>
    <message>
        <source>Remove from Recent</source>
        <translation>Удалить из недавних</translation>
    </message>
    <message>
        <source>Start from Beginning</source>
        <translation>Начать сначала</translation>
    </message>
</context>
<context>
    <name>OpeningRootView</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
</context>
<context>
    <name>MagnetSheet</name>
    <message>
        <source>Open Magnet Link</source>
        <translation>Открыть magnet-ссылку</translation>
    </message>
    <message>
        <source>Paste a link that starts with “magnet:”.</source>
        <translation>Вставьте ссылку, начинающуюся с «magnet:».</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>Ссылка</translation>
    </message>
    <message>
        <source>Paste from Clipboard</source>
        <translation>Вставить из буфера обмена</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
</context>
<context>
    <name>UploadDisclosureSheet</name>
    <message>
        <source>Kestrin shares data while you watch</source>
        <translation>Kestrin раздаёт данные, пока вы смотрите</translation>
    </message>
    <message>
        <source>Playback starts before the download finishes</source>
        <translation>Воспроизведение начнётся до окончания загрузки</translation>
    </message>
    <message>
        <source>While a session is active, pieces of the video that have already downloaded may be uploaded to other peers in the torrent.</source>
        <translation>Пока сеанс активен, уже загруженные части видео могут отдаваться другим участникам торрента.</translation>
    </message>
    <message>
        <source>Stopping, closing the window or reaching the end of the movie ends all downloading and uploading and deletes temporary files.</source>
        <translation>Остановка, закрытие окна или конец фильма прекращают загрузку и раздачу и удаляют временные файлы.</translation>
    </message>
    <message>
        <source>Got It</source>
        <translation>Понятно</translation>
    </message>
</context>
<context>
    <name>RecentRowContent</name>
    <message>
        <source>Today</source>
        <comment>Recent row date</comment>
        <translation>Сегодня</translation>
    </message>
    <message>
        <source>today</source>
        <comment>Recent row date, spoken</comment>
        <translation>сегодня</translation>
    </message>
    <message>
        <source>Yesterday</source>
        <comment>Recent row date</comment>
        <translation>Вчера</translation>
    </message>
    <message>
        <source>yesterday</source>
        <comment>Recent row date, spoken</comment>
        <translation>вчера</translation>
    </message>
    <message>
        <source>Torrent file not found — choose it again to reopen</source>
        <comment>Recent row state</comment>
        <translation>Файл торрента не найден — выберите его снова, чтобы открыть</translation>
    </message>
    <message>
        <source>%1, torrent file not found, choose it again to reopen, %2</source>
        <comment>VoiceOver: file name, date</comment>
        <translation>%1, файл торрента не найден, выберите его снова, чтобы открыть, %2</translation>
    </message>
    <message>
        <source>Watched</source>
        <comment>Recent row state</comment>
        <translation>Просмотрено</translation>
    </message>
    <message>
        <source>%1, watched, %2</source>
        <comment>VoiceOver: file name, date</comment>
        <translation>%1, просмотрено, %2</translation>
    </message>
    <message>
        <source>Stopped at %1 of %2</source>
        <comment>Recent row state: position, duration</comment>
        <translation>Остановлено на %1 из %2</translation>
    </message>
    <message>
        <source>%1, stopped at %2 of %3, %4</source>
        <comment>VoiceOver: file name, spoken position, spoken duration, date</comment>
        <translation>%1, остановлено на %2 из %3, %4</translation>
    </message>
    <message>
        <source>Stopped at %1</source>
        <comment>Recent row state: position</comment>
        <translation>Остановлено на %1</translation>
    </message>
    <message>
        <source>%1, stopped at %2, %3</source>
        <comment>VoiceOver: file name, spoken position, date</comment>
        <translation>%1, остановлено на %2, %3</translation>
    </message>
    <message>
        <source>Played</source>
        <comment>Recent row state</comment>
        <translation>Воспроизводилось</translation>
    </message>
    <message>
        <source>%1, played, %2</source>
        <comment>VoiceOver: file name, date</comment>
        <translation>%1, воспроизводилось, %2</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <comment>Recent row second line: torrent name · state</comment>
        <translation>%1 · %2</translation>
    </message>
</context>
<context>
    <name>AboutView</name>
    <message>
        <source>About Kestrin</source>
        <translation>О программе Kestrin</translation>
    </message>
    <message>
        <source>Local signing test build. Not signed for release.</source>
        <translation>Тестовая сборка с локальной подписью. Не подписана для выпуска.</translation>
    </message>
    <message>
        <source>Plays torrent video while it downloads.</source>
        <translation>Воспроизводит видео из торрента, пока оно загружается.</translation>
    </message>
    <message>
        <source>Built with libVLC and libtorrent.</source>
        <translation>Создано на основе libVLC и libtorrent.</translation>
    </message>
    <message>
        <source>License Agreement</source>
        <translation>Лицензионное соглашение</translation>
    </message>
    <message>
        <source>Third-Party Licenses</source>
        <translation>Лицензии сторонних компонентов</translation>
    </message>
</context>
<context>
    <name>AppDelegate</name>
    <message>
        <source>Licenses</source>
        <translation>Лицензии</translation>
    </message>
</context>
<context>
    <name>AppMenus</name>
    <message>
        <source>About Kestrin</source>
        <translation>О программе Kestrin</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Настройки…</translation>
    </message>
    <message>
        <source>Uninstall Kestrin…</source>
        <translation>Удалить Kestrin…</translation>
    </message>
    <message>
        <source>Quit Kestrin</source>
        <translation>Завершить Kestrin</translation>
    </message>
    <message>
        <source>Open File…</source>
        <translation>Открыть файл…</translation>
    </message>
    <message>
        <source>Open Magnet Link…</source>
        <translation>Открыть magnet-ссылку…</translation>
    </message>
    <message>
        <source>Kestrin License Agreement</source>
        <translation>Лицензионное соглашение Kestrin</translation>
    </message>
    <message>
        <source>Third-Party Licenses</source>
        <translation>Лицензии сторонних компонентов</translation>
    </message>
    <message>
        <source>Kestrin</source>
        <translation>Kestrin</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Файл</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
</context>
<context>
    <name>AppearancePreference</name>
    <message>
        <source>Light</source>
        <translation>Светлое</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Тёмное</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Авто</translation>
    </message>
</context>
<context>
    <name>Info</name>
    <message>
        <source>Copyright © 2026 Tarrow. All rights reserved.</source>
        <translation>© Tarrow, 2026. Все права защищены.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Kestrin</source>
        <translation>Kestrin</translation>
    </message>
</context>
<context>
    <name>PlaybackHistorySection</name>
    <message>
        <source>Clear History…</source>
        <translation>Очистить историю…</translation>
    </message>
    <message>
        <source>Watched markers and saved positions</source>
        <translation>Отметки о просмотре и сохранённые позиции</translation>
    </message>
    <message>
        <source>Clear List…</source>
        <translation>Очистить список…</translation>
    </message>
    <message>
        <source>Recently Played</source>
        <translation>Недавние</translation>
    </message>
    <message>
        <source>Couldn’t update the history file. Try again.</source>
        <translation>Не удалось обновить файл истории. Попробуйте ещё раз.</translation>
    </message>
    <message numerus="yes">
        <source>Stored only on this computer · %Ln files</source>
        <translation>
            <numerusform>Хранится только на этом компьютере · %Ln файл</numerusform>
            <numerusform>Хранится только на этом компьютере · %Ln файла</numerusform>
            <numerusform>Хранится только на этом компьютере · %Ln файлов</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Shown on the start window · %Ln files</source>
        <translation>
            <numerusform>Показано в начальном окне · %Ln файл</numerusform>
            <numerusform>Показано в начальном окне · %Ln файла</numerusform>
            <numerusform>Показано в начальном окне · %Ln файлов</numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Clear playback history?</source>
        <translation>Очистить историю воспроизведения?</translation>
    </message>
    <message>
        <source>Watched markers and saved positions for every file will be removed from this computer. Playback and other files aren’t affected.</source>
        <translation>Отметки о просмотре и сохранённые позиции всех файлов будут удалены с этого компьютера. Воспроизведение и другие файлы это не затронет.</translation>
    </message>
    <message>
        <source>Clear History</source>
        <translation>Очистить историю</translation>
    </message>
    <message>
        <source>Clear Recently Played?</source>
        <translation>Очистить список недавних?</translation>
    </message>
    <message>
        <source>The list on the start window will be emptied and the stored torrent copies removed. Watched markers and saved positions are kept.</source>
        <translation>Список в начальном окне будет очищен, а сохранённые копии торрентов удалены. Отметки о просмотре и сохранённые позиции останутся.</translation>
    </message>
    <message>
        <source>Clear List</source>
        <translation>Очистить список</translation>
    </message>
</context>
<context>
    <name>SettingsModel</name>
    <message>
        <source>Kestrin will use %1 after it relaunches. Playback stops and resumes at the same position.</source>
        <translation>После перезапуска Kestrin будет использовать язык: %1. Воспроизведение остановится и продолжится с того же места.</translation>
    </message>
    <message>
        <source>Kestrin will use %1 after it relaunches.</source>
        <translation>После перезапуска Kestrin будет использовать язык: %1.</translation>
    </message>
    <message>
        <source>The new size applies to the next session. Current playback keeps its %1 limit.</source>
        <translation>Новый размер начнёт действовать со следующего сеанса. Текущее воспроизведение сохраняет ограничение %1.</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Основные</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Обновления</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Оформление</translation>
    </message>
    <message>
        <source>Auto follows the Light or Dark setting in your desktop&apos;s settings. The video player always uses dark controls.</source>
        <translation>«Авто» следует выбору светлого или тёмного оформления в настройках рабочего стола. Видеоплеер всегда использует тёмные элементы управления.</translation>
    </message>
    <message>
        <source>Player</source>
        <translation>Плеер</translation>
    </message>
    <message>
        <source>Buffering and the download map in the player controls are always shown. Session info keeps the full statistics.</source>
        <translation>Буферизация и карта загрузки на панели плеера показываются всегда. Полная статистика — в сведениях о сеансе.</translation>
    </message>
    <message>
        <source>Sharing</source>
        <translation>Раздача</translation>
    </message>
    <message>
        <source>Default 1 MB/s. Changes apply immediately to the current session. Uploading always stops when playback ends or the window closes. With pausing on, data already queued and protocol messages may still be sent while paused; downloading continues.</source>
        <translation>По умолчанию 1 МБ/с. Изменения сразу применяются к текущему сеансу. Отдача всегда прекращается, когда воспроизведение заканчивается или окно закрывается. Если пауза включена, уже поставленные в очередь данные и служебные сообщения протокола могут отправляться и во время паузы; загрузка продолжается.</translation>
    </message>
    <message>
        <source>Cache</source>
        <translation>Кэш</translation>
    </message>
    <message>
        <source>Movies are never saved in full: only a sliding window of downloaded pieces is kept on disk. It’s deleted when you stop, close the window or the movie ends.</source>
        <translation>Фильмы никогда не сохраняются целиком: на диске хранится лишь скользящее окно загруженных частей. Оно удаляется, когда вы останавливаете воспроизведение, закрываете окно или фильм заканчивается.</translation>
    </message>
    <message>
        <source>Playback History</source>
        <translation>История воспроизведения</translation>
    </message>
    <message>
        <source>Clear List empties Recently Played but keeps watched markers and resume positions. Clear History removes both. Neither interrupts current playback or touches other files.</source>
        <translation>«Очистить список» очищает «Недавние», но сохраняет отметки о просмотре и позиции для продолжения. «Очистить историю» удаляет и то и другое. Ни одно из действий не прерывает текущее воспроизведение и не затрагивает другие файлы.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>Relaunch Now</source>
        <translation>Перезапустить</translation>
    </message>
    <message>
        <source>Window appearance</source>
        <translation>Оформление окон</translation>
    </message>
    <message>
        <source>Show transfer statistics</source>
        <translation>Показывать статистику передачи</translation>
    </message>
    <message>
        <source>Download and upload speed, peers and cache use in the player title bar</source>
        <translation>Скорость загрузки и отдачи, пиры и заполнение кэша в заголовке плеера</translation>
    </message>
    <message>
        <source>Show CPU load</source>
        <translation>Показывать загрузку ЦП</translation>
    </message>
    <message>
        <source>Subtitle size</source>
        <translation>Размер субтитров</translation>
    </message>
    <message>
        <source>Large is easier to read from a distance or with low vision</source>
        <translation>Крупный легче читать издалека или при слабом зрении</translation>
    </message>
    <message>
        <source>Upload speed limit</source>
        <translation>Ограничение скорости отдачи</translation>
    </message>
    <message>
        <source>How fast other peers can download pieces from you during playback</source>
        <translation>С какой скоростью другие пиры могут загружать у вас части во время воспроизведения</translation>
    </message>
    <message>
        <source>Pause uploads while playback is paused</source>
        <translation>Приостанавливать отдачу, когда воспроизведение на паузе</translation>
    </message>
    <message>
        <source>Sharing pauses with the movie and resumes when playback does</source>
        <translation>Раздача приостанавливается вместе с фильмом и возобновляется вместе с воспроизведением</translation>
    </message>
    <message>
        <source>Temporary cache size</source>
        <translation>Размер временного кэша</translation>
    </message>
    <message>
        <source>Applies after Kestrin relaunches</source>
        <translation>Применится после перезапуска Kestrin</translation>
    </message>
    <message>
        <source>System Language follows Linux</source>
        <translation>Системный язык соответствует настройкам Linux</translation>
    </message>
    <message>
        <source>Kestrin’s CPU use in the player title bar; 100% is one processor core. Useful for testing.</source>
        <translation>Загрузка ЦП процессом Kestrin в заголовке плеера; 100% — одно ядро процессора. Полезно для тестирования.</translation>
    </message>
    <message>
        <source>Turn on transfer statistics to show CPU load.</source>
        <translation>Включите статистику передачи, чтобы видеть загрузку ЦП.</translation>
    </message>
</context>
<context>
    <name>UpdateController</name>
    <message>
        <source>Update Available…</source>
        <translation>Доступно обновление…</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Проверить обновления…</translation>
    </message>
    <message>
        <source>Automatic update checks are off.</source>
        <translation>Автоматическая проверка обновлений выключена.</translation>
    </message>
</context>
<context>
    <name>BufferingCard</name>
    <message>
        <source>Startup buffer</source>
        <translation>Начальный буфер</translation>
    </message>
    <message>
        <source>Buffering…</source>
        <translation>Буферизация…</translation>
    </message>
    <message>
        <source>Downloading needed pieces</source>
        <translation>Загрузка нужных частей</translation>
    </message>
    <message>
        <source>Filling the start buffer · %1</source>
        <comment>Startup card caption without a container index; the argument is a percentage, e.g. 45%</comment>
        <translation>Заполнение начального буфера · %1</translation>
    </message>
    <message>
        <source>Buffered %1 of %2</source>
        <translation>Буферизовано %1 из %2</translation>
    </message>
</context>
<context>
    <name>CacheLimitOverlay</name>
    <message>
        <source>Cache limit too small</source>
        <translation>Слишком маленький размер кэша</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Остановить</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>Открыть настройки</translation>
    </message>
</context>
<context>
    <name>CleaningCard</name>
    <message>
        <source>Cleaning up</source>
        <translation>Очистка</translation>
    </message>
    <message>
        <source>Cleaning Up…</source>
        <translation>Очистка…</translation>
    </message>
    <message>
        <source>Quit Now</source>
        <translation>Завершить сейчас</translation>
    </message>
    <message>
        <source>Saving position…</source>
        <translation>Сохранение позиции…</translation>
    </message>
    <message>
        <source>Removing cached data · %1</source>
        <translation>Удаление данных из кэша · %1</translation>
    </message>
    <message>
        <source>Removing cached data…</source>
        <translation>Удаление данных из кэша…</translation>
    </message>
    <message>
        <source>Stopping transfers…</source>
        <translation>Остановка передачи…</translation>
    </message>
    <message>
        <source>This is taking longer than usual. Anything left is removed the next time Kestrin opens.</source>
        <translation>Это занимает больше времени, чем обычно. Всё, что останется, будет удалено при следующем запуске Kestrin.</translation>
    </message>
    <message>
        <source>This is taking longer than usual. The update installs only after Kestrin finishes closing safely.</source>
        <translation>Это занимает больше времени, чем обычно. Обновление будет установлено только после того, как Kestrin безопасно завершит работу.</translation>
    </message>
</context>
<context>
    <name>CleaningPanelController</name>
    <message>
        <source>Cleaning Up…</source>
        <translation>Очистка…</translation>
    </message>
</context>
<context>
    <name>DownloadMapBar</name>
    <message>
        <source>Downloaded pieces of the file</source>
        <translation>Загруженные части файла</translation>
    </message>
    <message>
        <source>%1 of the file in the cache</source>
        <comment>VoiceOver value of the download map</comment>
        <translation>%1 файла в кэше</translation>
    </message>
</context>
<context>
    <name>FileHistoryStatus</name>
    <message>
        <source>Played · stopped at %1</source>
        <comment>File status: played, position where it stopped</comment>
        <translation>Воспроизводилось · остановлено на %1</translation>
    </message>
    <message>
        <source>Played</source>
        <comment>File status</comment>
        <translation>Воспроизводилось</translation>
    </message>
    <message>
        <source>Watched</source>
        <comment>File status</comment>
        <translation>Просмотрено</translation>
    </message>
    <message>
        <source>Not a video</source>
        <comment>File status</comment>
        <translation>Не видео</translation>
    </message>
    <message>
        <source>Not watched</source>
        <comment>File status, spoken</comment>
        <translation>Не просмотрено</translation>
    </message>
    <message>
        <source>Played, stopped at %1</source>
        <comment>File status, spoken: spoken position where it stopped</comment>
        <translation>Воспроизводилось, остановлено на %1</translation>
    </message>
    <message>
        <source>Not a video, cannot be played</source>
        <comment>File status, spoken</comment>
        <translation>Не видео, воспроизвести нельзя</translation>
    </message>
    <message>
        <source>Not watched yet</source>
        <comment>File status hint</comment>
        <translation>Ещё не просмотрено</translation>
    </message>
    <message>
        <source>Resumes at %1 · Start Over is available in the player</source>
        <comment>File status hint: resume position</comment>
        <translation>Продолжится с %1 · Начать сначала можно в плеере</translation>
    </message>
    <message>
        <source>Played — starts from the beginning</source>
        <comment>File status hint</comment>
        <translation>Воспроизводилось — начнётся с начала</translation>
    </message>
    <message>
        <source>Watched — starts from the beginning</source>
        <comment>File status hint</comment>
        <translation>Просмотрено — начнётся с начала</translation>
    </message>
</context>
<context>
    <name>Format</name>
    <message>
        <source>%1 KB/s</source>
        <comment>Transfer speed in kilobytes per second</comment>
        <translation>%1 КБ/с</translation>
    </message>
    <message>
        <source>%1 MB/s</source>
        <comment>Transfer speed in megabytes per second</comment>
        <translation>%1 МБ/с</translation>
    </message>
    <message>
        <source>%1 GB/s</source>
        <comment>Transfer speed in gigabytes per second</comment>
        <translation>%1 ГБ/с</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <comment>Byte count in kilobytes</comment>
        <translation>%1 КБ</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <comment>Byte count in megabytes</comment>
        <translation>%1 МБ</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <comment>Byte count in gigabytes</comment>
        <translation>%1 ГБ</translation>
    </message>
    <message>
        <source>%1 TB</source>
        <comment>Byte count in terabytes</comment>
        <translation>%1 ТБ</translation>
    </message>
    <message>
        <source>%1 PB</source>
        <comment>Byte count in petabytes</comment>
        <translation>%1 ПБ</translation>
    </message>
    <message>
        <source>Zero KB</source>
        <comment>Byte count of zero</comment>
        <translation>0 КБ</translation>
    </message>
    <message>
        <source>%1 byte</source>
        <comment>Byte count of one byte</comment>
        <translation>%1 байт</translation>
    </message>
    <message numerus="yes">
        <source>%1 bytes</source>
        <comment>Byte count in bytes</comment>
        <translation>
            <numerusform>%1 байт</numerusform>
            <numerusform>%1 байта</numerusform>
            <numerusform>%1 байт</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HUDTooltip</name>
    <message>
        <source>Shortcut: %1</source>
        <extracomment>Screen reader hint; the argument is a keyboard shortcut such as Ctrl+F</extracomment>
        <translation>Сочетание клавиш: %1</translation>
    </message>
</context>
<context>
    <name>PlayerHUD</name>
    <message>
        <source>Playback controls</source>
        <translation>Управление воспроизведением</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Громкость</translation>
    </message>
    <message>
        <source>Back 10 seconds</source>
        <translation>Назад на 10 секунд</translation>
    </message>
    <message>
        <source>Forward 10 seconds</source>
        <translation>Вперёд на 10 секунд</translation>
    </message>
    <message>
        <source>Audio &amp; Subtitles</source>
        <translation>Аудио и субтитры</translation>
    </message>
    <message>
        <source>Session info</source>
        <translation>Сведения о сеансе</translation>
    </message>
    <message>
        <source>Playlist</source>
        <translation>Список воспроизведения</translation>
    </message>
    <message>
        <source>Stop and end session</source>
        <translation>Остановить и завершить сеанс</translation>
    </message>
    <message>
        <source>Exit Full Screen</source>
        <translation>Выйти из полноэкранного режима</translation>
    </message>
    <message>
        <source>Enter Full Screen</source>
        <translation>Перейти в полноэкранный режим</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Пауза</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Воспроизвести</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>Включить звук</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>Выключить звук</translation>
    </message>
</context>
<context>
    <name>PlayerOverlay</name>
    <message>
        <source>Download stalled</source>
        <translation>Загрузка остановилась</translation>
    </message>
    <message>
        <source>Downloading has made no progress, and automatic retries didn’t restart it. Try again, or stop playback.</source>
        <translation>Загрузка не продвигается, и автоматические повторные попытки не возобновили её. Попробуйте ещё раз или остановите воспроизведение.</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Остановить</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Cache limit too small</source>
        <translation>Слишком маленький размер кэша</translation>
    </message>
    <message>
        <source>Unsupported format</source>
        <translation>Неподдерживаемый формат</translation>
    </message>
    <message>
        <source>Playback stopped</source>
        <translation>Воспроизведение остановлено</translation>
    </message>
    <message>
        <source>Disk full</source>
        <translation>Диск заполнен</translation>
    </message>
    <message>
        <source>Cache error</source>
        <translation>Ошибка кэша</translation>
    </message>
    <message>
        <source>Video engine unavailable</source>
        <translation>Видеодвижок недоступен</translation>
    </message>
    <message>
        <source>The built-in media engine can’t decode this file. Kestrin doesn’t transcode video.</source>
        <translation>Встроенный медиадвижок не может декодировать этот файл. Kestrin не перекодирует видео.</translation>
    </message>
    <message>
        <source>This AVI file’s index is missing or damaged, so Kestrin can’t stream it. Kestrin doesn’t repair files.</source>
        <translation>Индекс этого файла AVI отсутствует или повреждён, поэтому Kestrin не может воспроизводить его потоково. Kestrin не восстанавливает файлы.</translation>
    </message>
    <message>
        <source>Kestrin couldn’t read the data this video needs. Open the file again to retry.</source>
        <translation>Kestrin не удалось прочитать данные, нужные для этого видео. Откройте файл снова, чтобы повторить попытку.</translation>
    </message>
    <message>
        <source>The disk has no free space left for the temporary cache. Free up space, then open the file again.</source>
        <translation>На диске не осталось места для временного кэша. Освободите место и откройте файл снова.</translation>
    </message>
    <message>
        <source>Kestrin couldn’t write to its temporary cache. Check the disk, then open the file again.</source>
        <translation>Kestrin не удалось записать данные во временный кэш. Проверьте диск и откройте файл снова.</translation>
    </message>
    <message>
        <source>Kestrin’s video engine isn’t compatible with this version of Linux. Update or reinstall Kestrin.</source>
        <translation>Видеодвижок Kestrin несовместим с этой версией Linux. Обновите или переустановите Kestrin.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Choose Another File</source>
        <translation>Выбрать другой файл</translation>
    </message>
</context>
<context>
    <name>PlayerScreen</name>
    <message>
        <source>Video</source>
        <translation>Видео</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Buffering</source>
        <translation>Буферизация</translation>
    </message>
</context>
<context>
    <name>PlayerTime</name>
    <message>
        <source>−%1</source>
        <extracomment>Remaining playback time with a leading minus sign</extracomment>
        <translation>−%1</translation>
    </message>
</context>
<context>
    <name>PlayerTimeline</name>
    <message>
        <source>Position</source>
        <translation>Позиция</translation>
    </message>
</context>
<context>
    <name>PlayerToast</name>
    <message>
        <source>You’re offline — playing from cache. Downloading resumes automatically.</source>
        <translation>Нет подключения к сети — воспроизведение из кэша. Загрузка возобновится автоматически.</translation>
    </message>
    <message>
        <source>Resumed at %1</source>
        <translation>Продолжено с %1</translation>
    </message>
    <message>
        <source>Start Over</source>
        <translation>Начать сначала</translation>
    </message>
</context>
<context>
    <name>PlaylistPanel</name>
    <message>
        <source>Playlist</source>
        <translation>Список воспроизведения</translation>
    </message>
</context>
<context>
    <name>PlaylistRow</name>
    <message>
        <source>Now playing</source>
        <translation>Сейчас воспроизводится</translation>
    </message>
    <message>
        <source>Now playing · %1 of %2</source>
        <translation>Сейчас воспроизводится · %1 из %2</translation>
    </message>
    <message>
        <source>%1 · Played</source>
        <translation>%1 · Воспроизводилось</translation>
    </message>
    <message>
        <source>%1 · Stopped at %2</source>
        <translation>%1 · Остановлено на %2</translation>
    </message>
    <message>
        <source>%1 · Watched</source>
        <translation>%1 · Просмотрено</translation>
    </message>
    <message>
        <source>Now playing, %1 of %2</source>
        <translation>Сейчас воспроизводится, %1 из %2</translation>
    </message>
    <message>
        <source>%1, played</source>
        <translation>%1, воспроизводилось</translation>
    </message>
    <message>
        <source>%1, stopped at %2</source>
        <translation>%1, остановлено на %2</translation>
    </message>
    <message>
        <source>%1, starting</source>
        <translation>%1, запускается</translation>
    </message>
    <message>
        <source>%1, watched</source>
        <translation>%1, просмотрено</translation>
    </message>
    <message>
        <source>%1, not watched</source>
        <translation>%1, не просмотрено</translation>
    </message>
    <message numerus="yes">
        <source>%1 · %Ln videos</source>
        <extracomment>Playlist header: torrent name and its number of videos</extracomment>
        <translation>
            <numerusform>%1 · %Ln видео</numerusform>
            <numerusform>%1 · %Ln видео</numerusform>
            <numerusform>%1 · %Ln видео</numerusform>
        </translation>
    </message>
    <message>
        <source>Choosing another file saves your position and ends the current session.</source>
        <translation>При выборе другого файла позиция сохраняется, а текущий сеанс завершается.</translation>
    </message>
    <message numerus="yes">
        <source>%Ln other files aren’t videos and are hidden.</source>
        <translation>
            <numerusform>Ещё %Ln файл — не видео и скрыт.</numerusform>
            <numerusform>Ещё %Ln файла — не видео и скрыты.</numerusform>
            <numerusform>Ещё %Ln файлов — не видео и скрыты.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SessionInfoPopover</name>
    <message>
        <source>Session info</source>
        <translation>Сведения о сеансе</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>Сеанс</translation>
    </message>
    <message>
        <source>Heading</source>
        <translation>Заголовок</translation>
    </message>
    <message>
        <source>Waiting for the session…</source>
        <translation>Ожидание сеанса…</translation>
    </message>
    <message>
        <source>Disk cache</source>
        <translation>Кэш на диске</translation>
    </message>
    <message>
        <source>Temporary data is deleted when the session stops.</source>
        <translation>Временные данные удаляются, когда сеанс завершается.</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Загрузка</translation>
    </message>
    <message>
        <source>Upload</source>
        <translation>Отдача</translation>
    </message>
    <message>
        <source>Peers</source>
        <translation>Пиры</translation>
    </message>
    <message>
        <source>Downloaded ahead</source>
        <translation>Загружено наперёд</translation>
    </message>
</context>
<context>
    <name>SessionStatusText</name>
    <message>
        <source>%1%</source>
        <comment>CPU load in the status chip, percent of one core</comment>
        <translation>%1%</translation>
    </message>
    <message numerus="yes">
        <source>%n peers</source>
        <comment>Connected peer count in the status chip</comment>
        <translation>
            <numerusform>%n пир</numerusform>
            <numerusform>%n пира</numerusform>
            <numerusform>%n пиров</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 KB</source>
        <comment>Cache used in the status chip, in kilobytes</comment>
        <translation>%1 КБ</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <comment>Cache used in the status chip, in megabytes</comment>
        <translation>%1 МБ</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <comment>Cache used in the status chip, in gigabytes</comment>
        <translation>%1 ГБ</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <comment>Cache used of the session budget</comment>
        <translation>%1 из %2</translation>
    </message>
    <message>
        <source>Download %1, upload %2, %3, cache %4</source>
        <comment>VoiceOver value of the status chip</comment>
        <translation>Загрузка %1, отдача %2, %3, кэш %4</translation>
    </message>
    <message>
        <source>Buffering</source>
        <translation>Буферизация</translation>
    </message>
    <message>
        <source>Download %1</source>
        <translation>Загрузка %1</translation>
    </message>
    <message>
        <source>Upload %1</source>
        <translation>Отдача %1</translation>
    </message>
    <message numerus="yes">
        <source>CPU load, %n percent</source>
        <comment>VoiceOver text of the CPU item</comment>
        <translation>
            <numerusform>Загрузка процессора, %n процент</numerusform>
            <numerusform>Загрузка процессора, %n процента</numerusform>
            <numerusform>Загрузка процессора, %n процентов</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>StatusChip</name>
    <message>
        <source>Session status</source>
        <translation>Состояние сеанса</translation>
    </message>
    <message>
        <source>Buffering</source>
        <translation>Буферизация</translation>
    </message>
    <message>
        <source>CPU load: %1 of one processor core</source>
        <translation>Загрузка процессора: %1 одного ядра</translation>
    </message>
</context>
<context>
    <name>SubtitleFile</name>
    <message>
        <source>File</source>
        <comment>Subtitle track detail: loaded from a subtitle file of the torrent</comment>
        <translation>Файл</translation>
    </message>
    <message>
        <source>Forced</source>
        <comment>Subtitle track flag</comment>
        <translation>Принудительные</translation>
    </message>
    <message>
        <source>SDH</source>
        <comment>Subtitle track flag: subtitles for the deaf and hard of hearing</comment>
        <translation>Для слабослышащих</translation>
    </message>
</context>
<context>
    <name>SubtitleGroupText</name>
    <message numerus="yes">
        <source>%1, %n files, expanded</source>
        <comment>VoiceOver label of an open subtitle section: title, file count</comment>
        <translation>
            <numerusform>%1, %n файл, развёрнуто</numerusform>
            <numerusform>%1, %n файла, развёрнуто</numerusform>
            <numerusform>%1, %n файлов, развёрнуто</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1, %n files, collapsed</source>
        <comment>VoiceOver label of a closed subtitle section: title, file count</comment>
        <translation>
            <numerusform>%1, %n файл, свёрнуто</numerusform>
            <numerusform>%1, %n файла, свёрнуто</numerusform>
            <numerusform>%1, %n файлов, свёрнуто</numerusform>
        </translation>
    </message>
    <message>
        <source>loaded</source>
        <comment>VoiceOver: the subtitle file is already loaded</comment>
        <translation>загружен</translation>
    </message>
    <message>
        <source>in %1</source>
        <comment>VoiceOver: the folder of a subtitle file</comment>
        <translation>в папке %1</translation>
    </message>
</context>
<context>
    <name>SubtitleGroups</name>
    <message>
        <source>Torrent</source>
        <comment>Subtitle picker section for files at the top level of the torrent</comment>
        <translation>Торрент</translation>
    </message>
    <message>
        <source>For This Video</source>
        <comment>Subtitle picker section for the files of the playing video</comment>
        <translation>Для этого видео</translation>
    </message>
</context>
<context>
    <name>SubtitlePickerSheet</name>
    <message>
        <source>Choose Subtitle from Torrent</source>
        <translation>Выбор субтитров из торрента</translation>
    </message>
    <message>
        <source>Only the file you choose is downloaded. Subtitle files share an 8 MB limit.</source>
        <translation>Загружается только выбранный файл. Общий лимит для файлов субтитров — 8 МБ.</translation>
    </message>
    <message>
        <source>Search files</source>
        <translation>Поиск файлов</translation>
    </message>
    <message>
        <source>Subtitle files</source>
        <translation>Файлы субтитров</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Load Subtitle</source>
        <translation>Загрузить субтитры</translation>
    </message>
    <message>
        <source>No Subtitle Files</source>
        <translation>Нет файлов субтитров</translation>
    </message>
    <message>
        <source>This torrent has no SRT, ASS, SSA or VTT files.</source>
        <translation>В этом торренте нет файлов SRT, ASS, SSA или VTT.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Loaded</source>
        <translation>Загружено</translation>
    </message>
    <message>
        <source>No files match</source>
        <translation>Нет подходящих файлов</translation>
    </message>
    <message>
        <source>Loading “%1”…</source>
        <translation>Загрузка «%1»…</translation>
    </message>
</context>
<context>
    <name>SubtitleSizePicker</name>
    <message>
        <source>Subtitle size</source>
        <translation>Размер субтитров</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Размер</translation>
    </message>
</context>
<context>
    <name>TracksPopover</name>
    <message>
        <source>Audio &amp; Subtitles</source>
        <translation>Аудио и субтитры</translation>
    </message>
    <message>
        <source>Off</source>
        <comment>Subtitles off</comment>
        <translation>Выкл.</translation>
    </message>
    <message>
        <source>Unavailable</source>
        <comment>Subtitle file that could not be loaded</comment>
        <translation>Недоступно</translation>
    </message>
    <message>
        <source>Loading…</source>
        <comment>Subtitle file still downloading</comment>
        <translation>Загрузка…</translation>
    </message>
    <message>
        <source>Choose Subtitle from Torrent…</source>
        <translation>Выбрать субтитры из торрента…</translation>
    </message>
    <message>
        <source>Heading</source>
        <translation>Заголовок</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Аудио</translation>
    </message>
    <message>
        <source>No audio tracks</source>
        <translation>Нет звуковых дорожек</translation>
    </message>
    <message>
        <source>Subtitles</source>
        <translation>Субтитры</translation>
    </message>
    <message>
        <source>No subtitle files match this video’s name.</source>
        <translation>Нет файлов субтитров с именем этого видео.</translation>
    </message>
</context>
<context>
    <name>UninstallerLauncher</name>
    <message>
        <source>Uninstaller Not Found</source>
        <translation>Программа удаления не найдена</translation>
    </message>
    <message>
        <source>This copy of Kestrin doesn’t include the uninstaller. Open the Kestrin archive and run Uninstall Kestrin.</source>
        <translation>Эта копия Kestrin не содержит программы удаления. Откройте архив Kestrin и запустите Uninstall Kestrin.</translation>
    </message>
    <message>
        <source>Couldn’t Open the Uninstaller</source>
        <translation>Не удалось открыть программу удаления</translation>
    </message>
    <message>
        <source>Kestrin couldn’t start the uninstaller. Nothing was removed. Try again, or run Uninstall Kestrin from the Kestrin archive.</source>
        <translation>Kestrin не удалось запустить программу удаления. Ничего не удалено. Попробуйте ещё раз или запустите Uninstall Kestrin из архива Kestrin.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>UpdateDialogs</name>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Open Website</source>
        <translation>Открыть сайт</translation>
    </message>
</context>
<context>
    <name>UpdateInstallAlert</name>
    <message>
        <source>Stop playback and install the update?</source>
        <translation>Остановить воспроизведение и установить обновление?</translation>
    </message>
    <message>
        <source>Kestrin quits to install Kestrin %1 and opens again. Your position is saved and playback resumes where you left off.</source>
        <translation>Kestrin завершит работу, чтобы установить Kestrin %1, и откроется снова. Позиция сохранится, и воспроизведение продолжится с того же места.</translation>
    </message>
    <message>
        <source>Stop and Install</source>
        <translation>Остановить и установить</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Позже</translation>
    </message>
</context>
<context>
    <name>UpdateInstallProblemAlert</name>
    <message>
        <source>Update Not Installed</source>
        <translation>Обновление не установлено</translation>
    </message>
    <message>
        <source>Kestrin couldn’t finish closing safely, so it didn’t install the update. Kestrin is still open. Try again, or keep using Kestrin.</source>
        <translation>Kestrin не удалось безопасно завершить работу, поэтому обновление не установлено. Kestrin всё ещё открыт. Попробуйте ещё раз или продолжайте пользоваться Kestrin.</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>Не сейчас</translation>
    </message>
    <message>
        <source>Kestrin Didn’t Quit</source>
        <translation>Kestrin не завершил работу</translation>
    </message>
    <message>
        <source>Kestrin couldn’t finish closing safely, and an update is waiting to install, so it stayed open. Quit again to retry.</source>
        <translation>Kestrin не удалось безопасно завершить работу, а обновление ожидает установки, поэтому Kestrin остался открытым. Завершите работу снова, чтобы повторить попытку.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>UpdateSettingsText</name>
    <message>
        <source>Updates are signed by Tarrow and verified before they install. A check or a failed download never interrupts playback.</source>
        <translation>Обновления подписаны Tarrow и проверяются перед установкой. Проверка или неудачная загрузка никогда не прерывают воспроизведение.</translation>
    </message>
    <message>
        <source>Installed when you quit Kestrin, never during playback</source>
        <translation>Устанавливаются при завершении Kestrin, никогда во время воспроизведения</translation>
    </message>
    <message>
        <source>About once a day · Not checked yet</source>
        <translation>Примерно раз в день · Ещё не проверялось</translation>
    </message>
    <message>
        <source>About once a day · Last checked %1</source>
        <translation>Примерно раз в день · Последняя проверка: %1</translation>
    </message>
    <message>
        <source>Kestrin %1 (%2)</source>
        <translation>Kestrin %1 (%2)</translation>
    </message>
    <message>
        <source>Updates are off in this build.</source>
        <translation>В этой сборке обновления выключены.</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Проверка…</translation>
    </message>
    <message>
        <source>Kestrin %1 is available</source>
        <translation>Доступен Kestrin %1</translation>
    </message>
    <message>
        <source>You’re up to date</source>
        <translation>У вас последняя версия</translation>
    </message>
    <message>
        <source>Automatic checks are off. You can still check manually.</source>
        <translation>Автоматическая проверка выключена. Проверить обновления можно вручную.</translation>
    </message>
</context>
<context>
    <name>UpdateUnavailableAlert</name>
    <message>
        <source>Updates Are Off in This Build</source>
        <translation>В этой сборке обновления выключены</translation>
    </message>
    <message>
        <source>This build of Kestrin doesn’t check for updates.</source>
        <translation>Эта сборка Kestrin не проверяет обновления.</translation>
    </message>
    <message>
        <source>Can’t Check for Updates</source>
        <translation>Не удаётся проверить обновления</translation>
    </message>
    <message>
        <source>This copy of Kestrin isn’t set up to check for updates. Download the latest version from the Kestrin website.</source>
        <translation>Эта копия Kestrin не настроена на проверку обновлений. Загрузите последнюю версию с сайта Kestrin.</translation>
    </message>
</context>
<context>
    <name>UpdaterDialogs</name>
    <message>
        <source>Kestrin Update</source>
        <translation>Обновление Kestrin</translation>
    </message>
    <message>
        <source>Kestrin %1 is available.</source>
        <translation>Доступен Kestrin %1.</translation>
    </message>
    <message>
        <source>It downloads now and installs when Kestrin restarts.</source>
        <translation>Обновление загрузится сейчас и установится при перезапуске Kestrin.</translation>
    </message>
    <message>
        <source>Install Update</source>
        <translation>Установить обновление</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Позже</translation>
    </message>
    <message>
        <source>You’re up to date.</source>
        <translation>У вас последняя версия.</translation>
    </message>
    <message>
        <source>The update check or download failed (error %1). Kestrin keeps working as before.</source>
        <translation>Не удалось проверить или загрузить обновление (ошибка %1). Kestrin продолжает работать как прежде.</translation>
    </message>
    <message>
        <source>Check for updates automatically?</source>
        <translation>Проверять обновления автоматически?</translation>
    </message>
    <message>
        <source>Kestrin can check about once a day. Updates never interrupt playback.</source>
        <translation>Kestrin может проверять примерно раз в день. Обновления никогда не прерывают воспроизведение.</translation>
    </message>
    <message>
        <source>Automatically download and install updates</source>
        <translation>Автоматически загружать и устанавливать обновления</translation>
    </message>
    <message>
        <source>Check Automatically</source>
        <translation>Проверять автоматически</translation>
    </message>
    <message>
        <source>Don’t Check</source>
        <translation>Не проверять</translation>
    </message>
</context>
<context>
    <name>UpdatesSection</name>
    <message>
        <source>Automatically check for updates</source>
        <translation>Автоматически проверять обновления</translation>
    </message>
    <message>
        <source>Automatically download and install updates</source>
        <translation>Автоматически загружать и устанавливать обновления</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Проверить обновления…</translation>
    </message>
</context>
</TS>
