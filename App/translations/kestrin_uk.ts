<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="uk" sourcelanguage="en">
<context>
    <name>BuildInfo</name>
    <message>
        <source>Version %1 (%2)</source>
        <translation>Версія %1 (%2)</translation>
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
        <translation>Цьому файлу одночасно потрібно більше даних, ніж дозволяє обмеження %1. Збільште розмір кешу в налаштуваннях і відкрийте файл знову.</translation>
    </message>
    <message>
        <source>This file needs more data at once than the %1 limit allows, and no larger cache size is available.</source>
        <translation>Цьому файлу одночасно потрібно більше даних, ніж дозволяє обмеження %1, а більшого розміру кешу немає.</translation>
    </message>
</context>
<context>
    <name>FileTreeText</name>
    <message>
        <source>%1 videos</source>
        <translation>Відео: %1</translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation>Файлів: %1</translation>
    </message>
    <message>
        <source>%1 videos · %2 other files · %3</source>
        <extracomment>File chooser window subtitle: video count, other file count, total size</extracomment>
        <translation>Відео: %1 · інших файлів: %2 · %3</translation>
    </message>
    <message>
        <source>This torrent has %1 videos and %2 other files. Watched videos are marked.</source>
        <translation>У цьому торенті відео: %1, інших файлів: %2. Переглянуті відео позначено.</translation>
    </message>
    <message>
        <source>%1 videos in %2 folders. The folder you watched last is open; watched videos are marked.</source>
        <extracomment>File chooser header for a torrent with folders: video count, folder count</extracomment>
        <translation>Відео: %1, тек: %2. Відкрито теку, яку ви дивилися останньою; переглянуті відео позначено.</translation>
    </message>
    <message>
        <source>No videos · %1 files</source>
        <extracomment>Folder row without videos: file count</extracomment>
        <translation>Немає відео · файлів: %1</translation>
    </message>
    <message>
        <source>%1 of %2 watched</source>
        <translation>Переглянуто %1 з %2</translation>
    </message>
    <message>
        <source>folder, %1 videos, %2 watched, expanded</source>
        <extracomment>VoiceOver value of an open folder row: video count, watched count</extracomment>
        <translation>тека, відео: %1, переглянуто: %2, розгорнута</translation>
    </message>
    <message>
        <source>folder, %1 videos, %2 watched, collapsed</source>
        <extracomment>VoiceOver value of a closed folder row: video count, watched count</extracomment>
        <translation>тека, відео: %1, переглянуто: %2, згорнута</translation>
    </message>
</context>
<context>
    <name>LGPLBox</name>
    <message>
        <source>Your rights under the LGPL</source>
        <translation>Ваші права за LGPL</translation>
    </message>
    <message>
        <source>Get Source Code…</source>
        <translation>Отримати вихідний код…</translation>
    </message>
    <message>
        <source>Replacement Instructions</source>
        <translation>Інструкції із заміни</translation>
    </message>
    <message>
        <source>%1 · SHA-256 %2</source>
        <translation>%1 · SHA-256 %2</translation>
    </message>
    <message>
        <source>**Your rights under the LGPL.** Kestrin loads %1 dynamically from your system. You may modify it and replace it with your own build. The replacement instructions below tell how to get the exact source of the installed version, rebuild it and make Kestrin load your build.</source>
        <translation>**Ваші права за LGPL.** Kestrin динамічно завантажує %1 з вашої системи. Ви можете змінити цю бібліотеку й замінити її власною збіркою. Інструкції із заміни нижче пояснюють, як отримати точний вихідний код встановленої версії, перезібрати її та змусити Kestrin завантажувати вашу збірку.</translation>
    </message>
</context>
<context>
    <name>LanguageSettings</name>
    <message>
        <source>System Language (%1)</source>
        <extracomment>Language picker entry that follows the system; the argument is the language&apos;s own name</extracomment>
        <translation>Мова системи (%1)</translation>
    </message>
</context>
<context>
    <name>LicenseAgreementDocument</name>
    <message>
        <source>Version %1 · Effective %2</source>
        <translation>Версія %1 · Чинна з %2</translation>
    </message>
    <message>
        <source>The License Agreement Could Not Be Saved</source>
        <translation>Не вдалося зберегти ліцензійну угоду</translation>
    </message>
    <message>
        <source>“%1” could not be written. Any file already there was left unchanged.</source>
        <translation>Не вдалося записати «%1». Файл, який там уже був, не змінено.</translation>
    </message>
    <message>
        <source>Kestrin License Agreement</source>
        <translation>Ліцензійна угода Kestrin</translation>
    </message>
</context>
<context>
    <name>LicenseAgreementView</name>
    <message>
        <source>Kestrin License Agreement</source>
        <translation>Ліцензійна угода Kestrin</translation>
    </message>
    <message>
        <source>The License Agreement Has Changed</source>
        <translation>Ліцензійна угода змінилася</translation>
    </message>
    <message>
        <source>Review the updated terms. To keep using Kestrin, click Agree.</source>
        <translation>Ознайомтеся з оновленими умовами. Щоб і далі користуватися Kestrin, натисніть «Прийняти».</translation>
    </message>
    <message>
        <source>Please read the license agreement. To use Kestrin, click Agree.</source>
        <translation>Прочитайте ліцензійну угоду. Щоб користуватися Kestrin, натисніть «Прийняти».</translation>
    </message>
    <message>
        <source>You accepted version %1 on %2</source>
        <translation>Ви прийняли версію %1 %2</translation>
    </message>
    <message>
        <source>What changed:</source>
        <translation>Що змінилося:</translation>
    </message>
    <message>
        <source>The license agreement is missing from this build.</source>
        <translation>У цій збірці немає ліцензійної угоди.</translation>
    </message>
    <message>
        <source>License agreement text</source>
        <translation>Текст ліцензійної угоди</translation>
    </message>
    <message>
        <source>Print…</source>
        <translation>Надрукувати…</translation>
    </message>
    <message>
        <source>Save…</source>
        <translation>Зберегти…</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Вийти</translation>
    </message>
    <message>
        <source>Agree</source>
        <translation>Прийняти</translation>
    </message>
</context>
<context>
    <name>LicenseCatalog</name>
    <message>
        <source>Proprietary</source>
        <translation>Пропрієтарна</translation>
    </message>
    <message>
        <source>Kestrin</source>
        <translation>Kestrin</translation>
    </message>
    <message>
        <source>Media engine (LGPL)</source>
        <translation>Медіарушій (LGPL)</translation>
    </message>
    <message>
        <source>Inside libVLC</source>
        <translation>Усередині libVLC</translation>
    </message>
    <message>
        <source>Torrent and networking</source>
        <translation>Торенти й мережа</translation>
    </message>
    <message>
        <source>Interface and support libraries</source>
        <translation>Інтерфейс і допоміжні бібліотеки</translation>
    </message>
    <message>
        <source>Software updates</source>
        <translation>Оновлення програми</translation>
    </message>
</context>
<context>
    <name>LicenseDetail</name>
    <message>
        <source>Version %1</source>
        <translation>Версія %1</translation>
    </message>
    <message>
        <source>License: %1</source>
        <translation>Ліцензія: %1</translation>
    </message>
    <message>
        <source>Accepted on %1</source>
        <translation>Прийнято %1</translation>
    </message>
    <message>
        <source>You accepted these terms when you first opened Kestrin. They apply to Kestrin itself; the components below keep their own licenses.</source>
        <translation>Ви прийняли ці умови під час першого запуску Kestrin. Вони стосуються самого Kestrin; компоненти нижче мають власні ліцензії.</translation>
    </message>
    <message>
        <source>License</source>
        <translation>Ліцензія</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Скопіювати</translation>
    </message>
    <message>
        <source>License text</source>
        <translation>Текст ліцензії</translation>
    </message>
    <message>
        <source>The license text is missing from this build.</source>
        <translation>У цій збірці немає тексту ліцензії.</translation>
    </message>
</context>
<context>
    <name>LicensesSidebar</name>
    <message>
        <source>Search</source>
        <translation>Пошук</translation>
    </message>
    <message>
        <source>Components</source>
        <translation>Компоненти</translation>
    </message>
    <message>
        <source>Show License Files in File Manager</source>
        <translation>Відкрити теку з файлами ліцензій</translation>
    </message>
    <message>
        <source>Bundled in Kestrin › share › kestrin › Licenses for this build.</source>
        <translation>Входять до цієї збірки: Kestrin › share › kestrin › Licenses.</translation>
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
        <translation>Ліцензії</translation>
    </message>
    <message>
        <source>License information is missing from this build.</source>
        <translation>У цій збірці немає відомостей про ліцензії.</translation>
    </message>
    <message>
        <source>No Component Selected</source>
        <translation>Компонент не вибрано</translation>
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
        <translation>Примусові</translation>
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
        <translation>Доріжка %1</translation>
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
        <translation>Вебсторінка (HTML)</translation>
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
        <translation>Компактний</translation>
    </message>
    <message>
        <source>Large</source>
        <extracomment>Subtitle size</extracomment>
        <translation>Великий</translation>
    </message>
    <message>
        <source>Normal</source>
        <extracomment>Subtitle size</extracomment>
        <translation>Звичайний</translation>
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
        <translation>Без обмежень</translation>
    </message>
</context>
<context>
    <name>OpeningModel</name>
    <message>
        <source>Fetching metadata…</source>
        <translation>Отримання метаданих…</translation>
    </message>
    <message>
        <source>Connected peers: %1</source>
        <translation>Під’єднано пірів: %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Metadata unavailable</source>
        <translation>Метадані недоступні</translation>
    </message>
    <message>
        <source>Peers didn’t send the torrent metadata within 60 seconds. Try again, or open the .torrent file instead of the magnet link.</source>
        <translation>Піри не надіслали метадані торента за 60 секунд. Спробуйте ще раз або відкрийте файл .torrent замість magnet-посилання.</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторити</translation>
    </message>
    <message>
        <source>No video in this torrent</source>
        <translation>У цьому торенті немає відео</translation>
    </message>
    <message>
        <source>“%1” contains %2 files, but none of them is a supported video.</source>
        <translation>«%1» містить файлів: %2, але серед них немає підтримуваного відео.</translation>
    </message>
    <message>
        <source>Open Another…</source>
        <translation>Відкрити інший…</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Відтворити</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Пошук</translation>
    </message>
    <message>
        <source>Choose a file to play</source>
        <translation>Виберіть файл для відтворення</translation>
    </message>
    <message>
        <source>Playlist</source>
        <translation>Список файлів</translation>
    </message>
    <message>
        <source>Can’t open “%1”</source>
        <translation>Не вдається відкрити «%1»</translation>
    </message>
    <message>
        <source>Can’t open the magnet link</source>
        <translation>Не вдається відкрити magnet-посилання</translation>
    </message>
    <message>
        <source>The file is damaged or larger than the 16 MB limit. Playback wasn’t started.</source>
        <translation>Файл пошкоджений або більший за ліміт 16 МБ. Відтворення не розпочато.</translation>
    </message>
    <message>
        <source>Kestrin couldn’t start this file. Playback wasn’t started.</source>
        <translation>Kestrin не зміг запустити цей файл. Відтворення не розпочато.</translation>
    </message>
    <message>
        <source>The link isn’t a valid magnet link. Playback wasn’t started.</source>
        <translation>Посилання не є коректним magnet-посиланням. Відтворення не розпочато.</translation>
    </message>
    <message>
        <source>Couldn’t restore the saved playback position. Playback continues.</source>
        <translation>Не вдалося відновити збережену позицію. Відтворення триває.</translation>
    </message>
    <message>
        <source>Couldn’t save the playback position. Playback continues.</source>
        <translation>Не вдалося зберегти позицію відтворення. Відтворення триває.</translation>
    </message>
</context>
<context>
    <name>Opening::StartScreen</name>
    <message>
        <source>Open File…</source>
        <translation>Відкрити файл…</translation>
    </message>
    <message>
        <source>Open Magnet Link…</source>
        <translation>Відкрити magnet-посилання…</translation>
    </message>
    <message>
        <source>Magnet Link…</source>
        <translation>Magnet-посилання…</translation>
    </message>
    <message>
        <source>Drop a .torrent file here</source>
        <translation>Перетягніть сюди файл .torrent</translation>
    </message>
    <message>
        <source>Playback starts before the download finishes</source>
        <translation>Відтворення почнеться до завершення завантаження</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>Відкрити файл</translation>
    </message>
    <message>
        <source>Open Magnet Link</source>
        <translation>Відкрити magnet-посилання</translation>
    </message>
</context>
<context>
    <name>Opening::RecentRow</name>
    <message>
        <source>Show all files in this torrent</source>
        <translation>Показати всі файли цього торента</translation>
    </message>
    <message>
        <source>Remove from Recently Played</source>
        <translation>Вилучити з нещодавніх</translation>
    </message>
    <message>
        <source>Remove %1 from Recently Played</source>
        <translation>Вилучити %1 з нещодавніх</translation>
    </message>
    <message>
        <source>Show all files in %1</source>
        <translation>Показати всі файли в «%1»</translation>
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
        <translation>Нещодавні</translation>
    </message>
    <message>
        <source>Recently Played Settings…</source>
        <translation>Налаштування нещодавніх…</translation>
    </message>
    <message>
        <source>Show All Files</source>
        <translation>Показати всі файли</translation>
    </message>
    <message>
        <source>Remove from Recent</source>
        <translation>Вилучити з нещодавніх</translation>
    </message>
    <message>
        <source>Start from Beginning</source>
        <translation>Почати спочатку</translation>
    </message>
</context>
<context>
    <name>OpeningRootView</name>
    <message>
        <source>Settings</source>
        <translation>Налаштування</translation>
    </message>
</context>
<context>
    <name>MagnetSheet</name>
    <message>
        <source>Open Magnet Link</source>
        <translation>Відкрити magnet-посилання</translation>
    </message>
    <message>
        <source>Paste a link that starts with “magnet:”.</source>
        <translation>Вставте посилання, що починається з «magnet:».</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>Посилання</translation>
    </message>
    <message>
        <source>Paste from Clipboard</source>
        <translation>Вставити з буфера обміну</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Відкрити</translation>
    </message>
</context>
<context>
    <name>UploadDisclosureSheet</name>
    <message>
        <source>Kestrin shares data while you watch</source>
        <translation>Kestrin роздає дані, поки ви дивитеся</translation>
    </message>
    <message>
        <source>Playback starts before the download finishes</source>
        <translation>Відтворення почнеться до завершення завантаження</translation>
    </message>
    <message>
        <source>While a session is active, pieces of the video that have already downloaded may be uploaded to other peers in the torrent.</source>
        <translation>Поки сеанс активний, уже завантажені частини відео можуть віддаватися іншим учасникам торента.</translation>
    </message>
    <message>
        <source>Stopping, closing the window or reaching the end of the movie ends all downloading and uploading and deletes temporary files.</source>
        <translation>Зупинка, закриття вікна або кінець фільму припиняють завантаження й роздачу та видаляють тимчасові файли.</translation>
    </message>
    <message>
        <source>Got It</source>
        <translation>Зрозуміло</translation>
    </message>
</context>
<context>
    <name>RecentRowContent</name>
    <message>
        <source>Today</source>
        <comment>Recent row date</comment>
        <translation>Сьогодні</translation>
    </message>
    <message>
        <source>today</source>
        <comment>Recent row date, spoken</comment>
        <translation>сьогодні</translation>
    </message>
    <message>
        <source>Yesterday</source>
        <comment>Recent row date</comment>
        <translation>Учора</translation>
    </message>
    <message>
        <source>yesterday</source>
        <comment>Recent row date, spoken</comment>
        <translation>учора</translation>
    </message>
    <message>
        <source>Torrent file not found — choose it again to reopen</source>
        <comment>Recent row state</comment>
        <translation>Файл торента не знайдено — виберіть його знову, щоб відкрити</translation>
    </message>
    <message>
        <source>%1, torrent file not found, choose it again to reopen, %2</source>
        <comment>VoiceOver: file name, date</comment>
        <translation>%1, файл торента не знайдено, виберіть його знову, щоб відкрити, %2</translation>
    </message>
    <message>
        <source>Watched</source>
        <comment>Recent row state</comment>
        <translation>Переглянуто</translation>
    </message>
    <message>
        <source>%1, watched, %2</source>
        <comment>VoiceOver: file name, date</comment>
        <translation>%1, переглянуто, %2</translation>
    </message>
    <message>
        <source>Stopped at %1 of %2</source>
        <comment>Recent row state: position, duration</comment>
        <translation>Зупинено на %1 з %2</translation>
    </message>
    <message>
        <source>%1, stopped at %2 of %3, %4</source>
        <comment>VoiceOver: file name, spoken position, spoken duration, date</comment>
        <translation>%1, зупинено на %2 з %3, %4</translation>
    </message>
    <message>
        <source>Stopped at %1</source>
        <comment>Recent row state: position</comment>
        <translation>Зупинено на %1</translation>
    </message>
    <message>
        <source>%1, stopped at %2, %3</source>
        <comment>VoiceOver: file name, spoken position, date</comment>
        <translation>%1, зупинено на %2, %3</translation>
    </message>
    <message>
        <source>Played</source>
        <comment>Recent row state</comment>
        <translation>Відтворювалося</translation>
    </message>
    <message>
        <source>%1, played, %2</source>
        <comment>VoiceOver: file name, date</comment>
        <translation>%1, відтворювалося, %2</translation>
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
        <translation>Про Kestrin</translation>
    </message>
    <message>
        <source>Local signing test build. Not signed for release.</source>
        <translation>Тестова збірка з локальним підписом. Не підписана для випуску.</translation>
    </message>
    <message>
        <source>Plays torrent video while it downloads.</source>
        <translation>Відтворює відео з торента, поки воно завантажується.</translation>
    </message>
    <message>
        <source>Built with libVLC and libtorrent.</source>
        <translation>Створено на основі libVLC і libtorrent.</translation>
    </message>
    <message>
        <source>License Agreement</source>
        <translation>Ліцензійна угода</translation>
    </message>
    <message>
        <source>Third-Party Licenses</source>
        <translation>Ліцензії сторонніх компонентів</translation>
    </message>
</context>
<context>
    <name>AppDelegate</name>
    <message>
        <source>Licenses</source>
        <translation>Ліцензії</translation>
    </message>
</context>
<context>
    <name>AppMenus</name>
    <message>
        <source>About Kestrin</source>
        <translation>Про Kestrin</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Налаштування…</translation>
    </message>
    <message>
        <source>Uninstall Kestrin…</source>
        <translation>Видалити Kestrin…</translation>
    </message>
    <message>
        <source>Quit Kestrin</source>
        <translation>Завершити Kestrin</translation>
    </message>
    <message>
        <source>Open File…</source>
        <translation>Відкрити файл…</translation>
    </message>
    <message>
        <source>Open Magnet Link…</source>
        <translation>Відкрити magnet-посилання…</translation>
    </message>
    <message>
        <source>Kestrin License Agreement</source>
        <translation>Ліцензійна угода Kestrin</translation>
    </message>
    <message>
        <source>Third-Party Licenses</source>
        <translation>Ліцензії сторонніх компонентів</translation>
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
        <translation>Довідка</translation>
    </message>
</context>
<context>
    <name>AppearancePreference</name>
    <message>
        <source>Light</source>
        <translation>Світле</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Темне</translation>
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
        <translation>© Tarrow, 2026. Усі права захищено.</translation>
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
        <translation>Очистити історію…</translation>
    </message>
    <message>
        <source>Watched markers and saved positions</source>
        <translation>Позначки перегляду та збережені позиції</translation>
    </message>
    <message>
        <source>Clear List…</source>
        <translation>Очистити список…</translation>
    </message>
    <message>
        <source>Recently Played</source>
        <translation>Нещодавні</translation>
    </message>
    <message>
        <source>Couldn’t update the history file. Try again.</source>
        <translation>Не вдалося оновити файл історії. Спробуйте ще раз.</translation>
    </message>
    <message numerus="yes">
        <source>Stored only on this computer · %Ln files</source>
        <translation>
            <numerusform>Зберігається лише на цьому комп’ютері · %Ln файл</numerusform>
            <numerusform>Зберігається лише на цьому комп’ютері · %Ln файли</numerusform>
            <numerusform>Зберігається лише на цьому комп’ютері · %Ln файлів</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Shown on the start window · %Ln files</source>
        <translation>
            <numerusform>Показано в початковому вікні · %Ln файл</numerusform>
            <numerusform>Показано в початковому вікні · %Ln файли</numerusform>
            <numerusform>Показано в початковому вікні · %Ln файлів</numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Clear playback history?</source>
        <translation>Очистити історію відтворення?</translation>
    </message>
    <message>
        <source>Watched markers and saved positions for every file will be removed from this computer. Playback and other files aren’t affected.</source>
        <translation>Позначки перегляду та збережені позиції всіх файлів буде видалено з цього комп’ютера. Відтворення та інших файлів це не зачепить.</translation>
    </message>
    <message>
        <source>Clear History</source>
        <translation>Очистити історію</translation>
    </message>
    <message>
        <source>Clear Recently Played?</source>
        <translation>Очистити список нещодавніх?</translation>
    </message>
    <message>
        <source>The list on the start window will be emptied and the stored torrent copies removed. Watched markers and saved positions are kept.</source>
        <translation>Список у початковому вікні буде очищено, а збережені копії торентів видалено. Позначки перегляду та збережені позиції залишаться.</translation>
    </message>
    <message>
        <source>Clear List</source>
        <translation>Очистити список</translation>
    </message>
</context>
<context>
    <name>SettingsModel</name>
    <message>
        <source>Kestrin will use %1 after it relaunches. Playback stops and resumes at the same position.</source>
        <translation>Після перезапуску Kestrin використовуватиме мову: %1. Відтворення зупиниться й продовжиться з того самого місця.</translation>
    </message>
    <message>
        <source>Kestrin will use %1 after it relaunches.</source>
        <translation>Після перезапуску Kestrin використовуватиме мову: %1.</translation>
    </message>
    <message>
        <source>The new size applies to the next session. Current playback keeps its %1 limit.</source>
        <translation>Новий розмір діятиме з наступного сеансу. Поточне відтворення зберігає обмеження %1.</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Settings</source>
        <translation>Налаштування</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Загальні</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Оновлення</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Оформлення</translation>
    </message>
    <message>
        <source>Auto follows the Light or Dark setting in your desktop&apos;s settings. The video player always uses dark controls.</source>
        <translation>«Авто» відповідає вибору світлого чи темного оформлення в налаштуваннях робочого столу. Відеопрогравач завжди використовує темні елементи керування.</translation>
    </message>
    <message>
        <source>Player</source>
        <translation>Програвач</translation>
    </message>
    <message>
        <source>Buffering and the download map in the player controls are always shown. Session info keeps the full statistics.</source>
        <translation>Буферизація та карта завантаження на панелі програвача показуються завжди. Повна статистика — у відомостях про сеанс.</translation>
    </message>
    <message>
        <source>Sharing</source>
        <translation>Роздача</translation>
    </message>
    <message>
        <source>Default 1 MB/s. Changes apply immediately to the current session. Uploading always stops when playback ends or the window closes. With pausing on, data already queued and protocol messages may still be sent while paused; downloading continues.</source>
        <translation>Типово 1 МБ/с. Зміни одразу застосовуються до поточного сеансу. Віддача завжди припиняється, коли відтворення закінчується або вікно закривається. Якщо пауза ввімкнена, дані, що вже в черзі, і службові повідомлення протоколу можуть надсилатися й під час паузи; завантаження триває.</translation>
    </message>
    <message>
        <source>Cache</source>
        <translation>Кеш</translation>
    </message>
    <message>
        <source>Movies are never saved in full: only a sliding window of downloaded pieces is kept on disk. It’s deleted when you stop, close the window or the movie ends.</source>
        <translation>Фільми ніколи не зберігаються повністю: на диску лишається тільки ковзне вікно завантажених частин. Його буде видалено, коли ви зупините відтворення, закриєте вікно або фільм закінчиться.</translation>
    </message>
    <message>
        <source>Playback History</source>
        <translation>Історія відтворення</translation>
    </message>
    <message>
        <source>Clear List empties Recently Played but keeps watched markers and resume positions. Clear History removes both. Neither interrupts current playback or touches other files.</source>
        <translation>«Очистити список» очищує «Нещодавні», але зберігає позначки перегляду та позиції для продовження. «Очистити історію» видаляє і те, і те. Жодна з дій не перериває поточне відтворення й не зачіпає інших файлів.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Мова</translation>
    </message>
    <message>
        <source>Relaunch Now</source>
        <translation>Перезапустити</translation>
    </message>
    <message>
        <source>Window appearance</source>
        <translation>Оформлення вікон</translation>
    </message>
    <message>
        <source>Show transfer statistics</source>
        <translation>Показувати статистику передавання</translation>
    </message>
    <message>
        <source>Download and upload speed, peers and cache use in the player title bar</source>
        <translation>Швидкість завантаження й віддачі, піри та заповнення кешу в заголовку програвача</translation>
    </message>
    <message>
        <source>Show CPU load</source>
        <translation>Показувати навантаження ЦП</translation>
    </message>
    <message>
        <source>Subtitle size</source>
        <translation>Розмір субтитрів</translation>
    </message>
    <message>
        <source>Large is easier to read from a distance or with low vision</source>
        <translation>Великий легше читати здалеку або за слабкого зору</translation>
    </message>
    <message>
        <source>Upload speed limit</source>
        <translation>Обмеження швидкості віддачі</translation>
    </message>
    <message>
        <source>How fast other peers can download pieces from you during playback</source>
        <translation>З якою швидкістю інші піри можуть завантажувати у вас частини під час відтворення</translation>
    </message>
    <message>
        <source>Pause uploads while playback is paused</source>
        <translation>Призупиняти віддачу, коли відтворення на паузі</translation>
    </message>
    <message>
        <source>Sharing pauses with the movie and resumes when playback does</source>
        <translation>Роздача призупиняється разом із фільмом і відновлюється разом із відтворенням</translation>
    </message>
    <message>
        <source>Temporary cache size</source>
        <translation>Розмір тимчасового кешу</translation>
    </message>
    <message>
        <source>Applies after Kestrin relaunches</source>
        <translation>Застосується після перезапуску Kestrin</translation>
    </message>
    <message>
        <source>System Language follows Linux</source>
        <translation>Мова системи відповідає налаштуванням Linux</translation>
    </message>
    <message>
        <source>Kestrin’s CPU use in the player title bar; 100% is one processor core. Useful for testing.</source>
        <translation>Навантаження ЦП процесом Kestrin у заголовку програвача; 100% — одне ядро процесора. Корисно для тестування.</translation>
    </message>
    <message>
        <source>Turn on transfer statistics to show CPU load.</source>
        <translation>Увімкніть статистику передавання, щоб бачити навантаження ЦП.</translation>
    </message>
</context>
<context>
    <name>UpdateController</name>
    <message>
        <source>Update Available…</source>
        <translation>Доступне оновлення…</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Перевірити оновлення…</translation>
    </message>
</context>
</TS>
