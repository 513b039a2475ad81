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
    <message>
        <source>“%1” contains %2 files, but none of them is a supported video.</source>
        <translation>«%1» содержит файлов: %2, но среди них нет поддерживаемого видео.</translation>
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
        <source>Search</source>
        <translation>Поиск</translation>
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
</context>
</TS>
