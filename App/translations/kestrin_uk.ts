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
    <message numerus="yes">
        <source>%Ln videos</source>
        <translation>
            <numerusform>%Ln відео</numerusform>
            <numerusform>%Ln відео</numerusform>
            <numerusform>%Ln відео</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln files</source>
        <translation>
            <numerusform>%Ln файл</numerusform>
            <numerusform>%Ln файли</numerusform>
            <numerusform>%Ln файлів</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln other files</source>
        <extracomment>Files of a torrent that are not videos</extracomment>
        <translation>
            <numerusform>%Ln інший файл</numerusform>
            <numerusform>%Ln інші файли</numerusform>
            <numerusform>%Ln інших файлів</numerusform>
        </translation>
    </message>
    <message>
        <source>This torrent has %1 and %2. Watched videos are marked.</source>
        <extracomment>File chooser header: the video count and the other file count, as written alone</extracomment>
        <translation>У цьому торенті %1 і %2. Переглянуті відео позначено.</translation>
    </message>
    <message>
        <source>%1 in %2. The folder you watched last is open; watched videos are marked.</source>
        <extracomment>File chooser header for a torrent with folders: the video count, and the folder count after &quot;in&quot;</extracomment>
        <translation>%1 у %2. Відкрито теку, яку ви дивилися останньою; переглянуті відео позначено.</translation>
    </message>
    <message numerus="yes">
        <source>%Ln folders</source>
        <extracomment>The folder count after &quot;in&quot; in the file chooser header (&quot;3 videos in 2 folders&quot;)</extracomment>
        <translation>
            <numerusform>%Ln теці</numerusform>
            <numerusform>%Ln теках</numerusform>
            <numerusform>%Ln теках</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>No videos · %Ln files</source>
        <extracomment>Folder row without videos: file count</extracomment>
        <translation>
            <numerusform>Немає відео · %Ln файл</numerusform>
            <numerusform>Немає відео · %Ln файли</numerusform>
            <numerusform>Немає відео · %Ln файлів</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2 watched</source>
        <translation>Переглянуто %1 з %2</translation>
    </message>
    <message numerus="yes">
        <source>%Ln watched</source>
        <extracomment>Spoken after a folder&apos;s video count: how many of them were watched</extracomment>
        <translation>
            <numerusform>переглянуто: %Ln</numerusform>
            <numerusform>переглянуто: %Ln</numerusform>
            <numerusform>переглянуто: %Ln</numerusform>
        </translation>
    </message>
    <message>
        <source>folder, %1, %2, expanded</source>
        <extracomment>VoiceOver value of an open folder row: video count, watched count</extracomment>
        <translation>тека, %1, %2, розгорнута</translation>
    </message>
    <message>
        <source>folder, %1, %2, collapsed</source>
        <extracomment>VoiceOver value of a closed folder row: video count, watched count</extracomment>
        <translation>тека, %1, %2, згорнута</translation>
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
    <message numerus="yes">
        <source>“%1” contains %Ln files, but none of them is a supported video.</source>
        <translation>
            <numerusform>«%1» містить %Ln файл, але підтримуваного відео немає.</numerusform>
            <numerusform>«%1» містить %Ln файли, але серед них немає підтримуваного відео.</numerusform>
            <numerusform>«%1» містить %Ln файлів, але серед них немає підтримуваного відео.</numerusform>
        </translation>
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
    <message>
        <source>Search files</source>
        <translation>Пошук файлів</translation>
    </message>
    <message>
        <source>No files match</source>
        <translation>Немає збігів для</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Назва</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Розмір</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Прогрес</translation>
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
    <message>
        <source>Automatic update checks are off.</source>
        <translation>Автоматичну перевірку оновлень вимкнено.</translation>
    </message>
</context>
<context>
    <name>BufferingCard</name>
    <message>
        <source>Startup buffer</source>
        <translation>Початковий буфер</translation>
    </message>
    <message>
        <source>Buffering…</source>
        <translation>Буферизація…</translation>
    </message>
    <message>
        <source>Downloading needed pieces</source>
        <translation>Завантаження потрібних частин</translation>
    </message>
    <message>
        <source>Filling the start buffer · %1</source>
        <comment>Startup card caption without a container index; the argument is a percentage, e.g. 45%</comment>
        <translation>Заповнення початкового буфера · %1</translation>
    </message>
    <message>
        <source>Buffered %1 of %2</source>
        <translation>Буферизовано %1 з %2</translation>
    </message>
</context>
<context>
    <name>CacheLimitOverlay</name>
    <message>
        <source>Cache limit too small</source>
        <translation>Замалий розмір кешу</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Зупинити</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>Відкрити налаштування</translation>
    </message>
</context>
<context>
    <name>CleaningCard</name>
    <message>
        <source>Cleaning up</source>
        <translation>Очищення</translation>
    </message>
    <message>
        <source>Cleaning Up…</source>
        <translation>Очищення…</translation>
    </message>
    <message>
        <source>Quit Now</source>
        <translation>Завершити зараз</translation>
    </message>
    <message>
        <source>Saving position…</source>
        <translation>Збереження позиції…</translation>
    </message>
    <message>
        <source>Removing cached data · %1</source>
        <translation>Видалення даних із кешу · %1</translation>
    </message>
    <message>
        <source>Removing cached data…</source>
        <translation>Видалення даних із кешу…</translation>
    </message>
    <message>
        <source>Stopping transfers…</source>
        <translation>Зупинення передавання…</translation>
    </message>
    <message>
        <source>This is taking longer than usual. Anything left is removed the next time Kestrin opens.</source>
        <translation>Це триває довше, ніж зазвичай. Усе, що залишиться, буде видалено під час наступного запуску Kestrin.</translation>
    </message>
    <message>
        <source>This is taking longer than usual. The update installs only after Kestrin finishes closing safely.</source>
        <translation>Це триває довше, ніж зазвичай. Оновлення буде встановлено лише після того, як Kestrin безпечно завершить роботу.</translation>
    </message>
</context>
<context>
    <name>CleaningPanelController</name>
    <message>
        <source>Cleaning Up…</source>
        <translation>Очищення…</translation>
    </message>
</context>
<context>
    <name>DownloadMapBar</name>
    <message>
        <source>Downloaded pieces of the file</source>
        <translation>Завантажені частини файлу</translation>
    </message>
    <message>
        <source>%1 of the file in the cache</source>
        <comment>VoiceOver value of the download map</comment>
        <translation>%1 файлу в кеші</translation>
    </message>
</context>
<context>
    <name>FileHistoryStatus</name>
    <message>
        <source>Played · stopped at %1</source>
        <comment>File status: played, position where it stopped</comment>
        <translation>Відтворювалося · зупинено на %1</translation>
    </message>
    <message>
        <source>Played</source>
        <comment>File status</comment>
        <translation>Відтворювалося</translation>
    </message>
    <message>
        <source>Watched</source>
        <comment>File status</comment>
        <translation>Переглянуто</translation>
    </message>
    <message>
        <source>Not a video</source>
        <comment>File status</comment>
        <translation>Не відео</translation>
    </message>
    <message>
        <source>Not watched</source>
        <comment>File status, spoken</comment>
        <translation>Не переглянуто</translation>
    </message>
    <message>
        <source>Played, stopped at %1</source>
        <comment>File status, spoken: spoken position where it stopped</comment>
        <translation>Відтворювалося, зупинено на %1</translation>
    </message>
    <message>
        <source>Not a video, cannot be played</source>
        <comment>File status, spoken</comment>
        <translation>Не відео, відтворити неможливо</translation>
    </message>
    <message>
        <source>Not watched yet</source>
        <comment>File status hint</comment>
        <translation>Ще не переглянуто</translation>
    </message>
    <message>
        <source>Resumes at %1 · Start Over is available in the player</source>
        <comment>File status hint: resume position</comment>
        <translation>Продовжиться з %1 · Почати спочатку можна в програвачі</translation>
    </message>
    <message>
        <source>Played — starts from the beginning</source>
        <comment>File status hint</comment>
        <translation>Відтворювалося — почнеться з початку</translation>
    </message>
    <message>
        <source>Watched — starts from the beginning</source>
        <comment>File status hint</comment>
        <translation>Переглянуто — почнеться з початку</translation>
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
            <numerusform>%1 байти</numerusform>
            <numerusform>%1 байтів</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HUDTooltip</name>
    <message>
        <source>Shortcut: %1</source>
        <extracomment>Screen reader hint; the argument is a keyboard shortcut such as Ctrl+F</extracomment>
        <translation>Сполучення клавіш: %1</translation>
    </message>
</context>
<context>
    <name>PlayerHUD</name>
    <message>
        <source>Playback controls</source>
        <translation>Керування відтворенням</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Гучність</translation>
    </message>
    <message>
        <source>Back 10 seconds</source>
        <translation>Назад на 10 секунд</translation>
    </message>
    <message>
        <source>Forward 10 seconds</source>
        <translation>Уперед на 10 секунд</translation>
    </message>
    <message>
        <source>Audio &amp; Subtitles</source>
        <translation>Аудіо та субтитри</translation>
    </message>
    <message>
        <source>Session info</source>
        <translation>Відомості про сеанс</translation>
    </message>
    <message>
        <source>Playlist</source>
        <translation>Список відтворення</translation>
    </message>
    <message>
        <source>Stop and end session</source>
        <translation>Зупинити й завершити сеанс</translation>
    </message>
    <message>
        <source>Exit Full Screen</source>
        <translation>Вийти з повноекранного режиму</translation>
    </message>
    <message>
        <source>Enter Full Screen</source>
        <translation>Перейти в повноекранний режим</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Пауза</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Відтворити</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>Увімкнути звук</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>Вимкнути звук</translation>
    </message>
</context>
<context>
    <name>PlayerOverlay</name>
    <message>
        <source>Download stalled</source>
        <translation>Завантаження зупинилося</translation>
    </message>
    <message>
        <source>Downloading has made no progress, and automatic retries didn’t restart it. Try again, or stop playback.</source>
        <translation>Завантаження не просувається, і автоматичні повторні спроби не відновили його. Спробуйте ще раз або зупиніть відтворення.</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Зупинити</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторити</translation>
    </message>
    <message>
        <source>Cache limit too small</source>
        <translation>Замалий розмір кешу</translation>
    </message>
    <message>
        <source>Unsupported format</source>
        <translation>Непідтримуваний формат</translation>
    </message>
    <message>
        <source>Playback stopped</source>
        <translation>Відтворення зупинено</translation>
    </message>
    <message>
        <source>Disk full</source>
        <translation>Диск заповнено</translation>
    </message>
    <message>
        <source>Cache error</source>
        <translation>Помилка кешу</translation>
    </message>
    <message>
        <source>Video engine unavailable</source>
        <translation>Відеорушій недоступний</translation>
    </message>
    <message>
        <source>The built-in media engine can’t decode this file. Kestrin doesn’t transcode video.</source>
        <translation>Вбудований медіарушій не може декодувати цей файл. Kestrin не перекодовує відео.</translation>
    </message>
    <message>
        <source>This AVI file’s index is missing or damaged, so Kestrin can’t stream it. Kestrin doesn’t repair files.</source>
        <translation>Індекс цього файлу AVI відсутній або пошкоджений, тому Kestrin не може відтворювати його потоково. Kestrin не відновлює файли.</translation>
    </message>
    <message>
        <source>Kestrin couldn’t read the data this video needs. Open the file again to retry.</source>
        <translation>Kestrin не вдалося прочитати дані, потрібні для цього відео. Відкрийте файл знову, щоб повторити спробу.</translation>
    </message>
    <message>
        <source>The disk has no free space left for the temporary cache. Free up space, then open the file again.</source>
        <translation>На диску не залишилося місця для тимчасового кешу. Звільніть місце й відкрийте файл знову.</translation>
    </message>
    <message>
        <source>Kestrin couldn’t write to its temporary cache. Check the disk, then open the file again.</source>
        <translation>Kestrin не вдалося записати дані до тимчасового кешу. Перевірте диск і відкрийте файл знову.</translation>
    </message>
    <message>
        <source>Kestrin’s video engine isn’t compatible with this version of Linux. Update or reinstall Kestrin.</source>
        <translation>Відеорушій Kestrin несумісний із цією версією Linux. Оновіть або перевстановіть Kestrin.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрити</translation>
    </message>
    <message>
        <source>Choose Another File</source>
        <translation>Вибрати інший файл</translation>
    </message>
</context>
<context>
    <name>PlayerScreen</name>
    <message>
        <source>Video</source>
        <translation>Відео</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Назва</translation>
    </message>
    <message>
        <source>Buffering</source>
        <translation>Буферизація</translation>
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
        <translation>Позиція</translation>
    </message>
</context>
<context>
    <name>PlayerToast</name>
    <message>
        <source>You’re offline — playing from cache. Downloading resumes automatically.</source>
        <translation>Немає підключення до мережі — відтворення з кешу. Завантаження відновиться автоматично.</translation>
    </message>
    <message>
        <source>Resumed at %1</source>
        <translation>Продовжено з %1</translation>
    </message>
    <message>
        <source>Start Over</source>
        <translation>Почати спочатку</translation>
    </message>
</context>
<context>
    <name>PlaylistPanel</name>
    <message>
        <source>Playlist</source>
        <translation>Список відтворення</translation>
    </message>
</context>
<context>
    <name>PlaylistRow</name>
    <message>
        <source>Now playing</source>
        <translation>Зараз відтворюється</translation>
    </message>
    <message>
        <source>Now playing · %1 of %2</source>
        <translation>Зараз відтворюється · %1 з %2</translation>
    </message>
    <message>
        <source>%1 · Played</source>
        <translation>%1 · Відтворювалося</translation>
    </message>
    <message>
        <source>%1 · Stopped at %2</source>
        <translation>%1 · Зупинено на %2</translation>
    </message>
    <message>
        <source>%1 · Watched</source>
        <translation>%1 · Переглянуто</translation>
    </message>
    <message>
        <source>Now playing, %1 of %2</source>
        <translation>Зараз відтворюється, %1 з %2</translation>
    </message>
    <message>
        <source>%1, played</source>
        <translation>%1, відтворювалося</translation>
    </message>
    <message>
        <source>%1, stopped at %2</source>
        <translation>%1, зупинено на %2</translation>
    </message>
    <message>
        <source>%1, starting</source>
        <translation>%1, запускається</translation>
    </message>
    <message>
        <source>%1, watched</source>
        <translation>%1, переглянуто</translation>
    </message>
    <message>
        <source>%1, not watched</source>
        <translation>%1, не переглянуто</translation>
    </message>
    <message numerus="yes">
        <source>%1 · %Ln videos</source>
        <extracomment>Playlist header: torrent name and its number of videos</extracomment>
        <translation>
            <numerusform>%1 · %Ln відео</numerusform>
            <numerusform>%1 · %Ln відео</numerusform>
            <numerusform>%1 · %Ln відео</numerusform>
        </translation>
    </message>
    <message>
        <source>Choosing another file saves your position and ends the current session.</source>
        <translation>Під час вибору іншого файлу позиція зберігається, а поточний сеанс завершується.</translation>
    </message>
    <message numerus="yes">
        <source>%Ln other files aren’t videos and are hidden.</source>
        <translation>
            <numerusform>Ще %Ln файл — не відео, його приховано.</numerusform>
            <numerusform>Ще %Ln файли — не відео, їх приховано.</numerusform>
            <numerusform>Ще %Ln файлів — не відео, їх приховано.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SessionInfoPopover</name>
    <message>
        <source>Session info</source>
        <translation>Відомості про сеанс</translation>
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
        <translation>Очікування сеансу…</translation>
    </message>
    <message>
        <source>Disk cache</source>
        <translation>Кеш на диску</translation>
    </message>
    <message>
        <source>Temporary data is deleted when the session stops.</source>
        <translation>Тимчасові дані видаляються, коли сеанс завершується.</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Завантаження</translation>
    </message>
    <message>
        <source>Upload</source>
        <translation>Віддача</translation>
    </message>
    <message>
        <source>Peers</source>
        <translation>Піри</translation>
    </message>
    <message>
        <source>Downloaded ahead</source>
        <translation>Завантажено наперед</translation>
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
            <numerusform>%n пір</numerusform>
            <numerusform>%n піри</numerusform>
            <numerusform>%n пірів</numerusform>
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
        <translation>%1 з %2</translation>
    </message>
    <message>
        <source>Download %1, upload %2, %3, cache %4</source>
        <comment>VoiceOver value of the status chip</comment>
        <translation>Завантаження %1, віддача %2, %3, кеш %4</translation>
    </message>
    <message>
        <source>Buffering</source>
        <translation>Буферизація</translation>
    </message>
    <message>
        <source>Download %1</source>
        <translation>Завантаження %1</translation>
    </message>
    <message>
        <source>Upload %1</source>
        <translation>Віддача %1</translation>
    </message>
    <message numerus="yes">
        <source>CPU load, %n percent</source>
        <comment>VoiceOver text of the CPU item</comment>
        <translation>
            <numerusform>Навантаження процесора, %n відсоток</numerusform>
            <numerusform>Навантаження процесора, %n відсотки</numerusform>
            <numerusform>Навантаження процесора, %n відсотків</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>StatusChip</name>
    <message>
        <source>Session status</source>
        <translation>Стан сеансу</translation>
    </message>
    <message>
        <source>Buffering</source>
        <translation>Буферизація</translation>
    </message>
    <message>
        <source>CPU load: %1 of one processor core</source>
        <translation>Навантаження процесора: %1 одного ядра</translation>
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
        <translation>Примусові</translation>
    </message>
    <message>
        <source>SDH</source>
        <comment>Subtitle track flag: subtitles for the deaf and hard of hearing</comment>
        <translation>Для людей з вадами слуху</translation>
    </message>
</context>
<context>
    <name>SubtitleGroupText</name>
    <message numerus="yes">
        <source>%1, %n files, expanded</source>
        <comment>VoiceOver label of an open subtitle section: title, file count</comment>
        <translation>
            <numerusform>%1, %n файл, розгорнуто</numerusform>
            <numerusform>%1, %n файли, розгорнуто</numerusform>
            <numerusform>%1, %n файлів, розгорнуто</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1, %n files, collapsed</source>
        <comment>VoiceOver label of a closed subtitle section: title, file count</comment>
        <translation>
            <numerusform>%1, %n файл, згорнуто</numerusform>
            <numerusform>%1, %n файли, згорнуто</numerusform>
            <numerusform>%1, %n файлів, згорнуто</numerusform>
        </translation>
    </message>
    <message>
        <source>loaded</source>
        <comment>VoiceOver: the subtitle file is already loaded</comment>
        <translation>завантажено</translation>
    </message>
    <message>
        <source>in %1</source>
        <comment>VoiceOver: the folder of a subtitle file</comment>
        <translation>у теці %1</translation>
    </message>
</context>
<context>
    <name>SubtitleGroups</name>
    <message>
        <source>Torrent</source>
        <comment>Subtitle picker section for files at the top level of the torrent</comment>
        <translation>Торент</translation>
    </message>
    <message>
        <source>For This Video</source>
        <comment>Subtitle picker section for the files of the playing video</comment>
        <translation>Для цього відео</translation>
    </message>
</context>
<context>
    <name>SubtitlePickerSheet</name>
    <message>
        <source>Choose Subtitle from Torrent</source>
        <translation>Вибір субтитрів із торента</translation>
    </message>
    <message>
        <source>Only the file you choose is downloaded. Subtitle files share an 8 MB limit.</source>
        <translation>Завантажується лише вибраний файл. Спільне обмеження для файлів субтитрів — 8 МБ.</translation>
    </message>
    <message>
        <source>Search files</source>
        <translation>Пошук файлів</translation>
    </message>
    <message>
        <source>Subtitle files</source>
        <translation>Файли субтитрів</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Load Subtitle</source>
        <translation>Завантажити субтитри</translation>
    </message>
    <message>
        <source>No Subtitle Files</source>
        <translation>Немає файлів субтитрів</translation>
    </message>
    <message>
        <source>This torrent has no SRT, ASS, SSA or VTT files.</source>
        <translation>У цьому торенті немає файлів SRT, ASS, SSA чи VTT.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрити</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторити</translation>
    </message>
    <message>
        <source>Loaded</source>
        <translation>Завантажено</translation>
    </message>
    <message>
        <source>No files match</source>
        <translation>Немає відповідних файлів</translation>
    </message>
    <message>
        <source>Loading “%1”…</source>
        <translation>Завантаження «%1»…</translation>
    </message>
</context>
<context>
    <name>SubtitleSizePicker</name>
    <message>
        <source>Subtitle size</source>
        <translation>Розмір субтитрів</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Розмір</translation>
    </message>
</context>
<context>
    <name>TracksPopover</name>
    <message>
        <source>Audio &amp; Subtitles</source>
        <translation>Аудіо та субтитри</translation>
    </message>
    <message>
        <source>Off</source>
        <comment>Subtitles off</comment>
        <translation>Вимк.</translation>
    </message>
    <message>
        <source>Unavailable</source>
        <comment>Subtitle file that could not be loaded</comment>
        <translation>Недоступно</translation>
    </message>
    <message>
        <source>Loading…</source>
        <comment>Subtitle file still downloading</comment>
        <translation>Завантаження…</translation>
    </message>
    <message>
        <source>Choose Subtitle from Torrent…</source>
        <translation>Вибрати субтитри з торента…</translation>
    </message>
    <message>
        <source>Heading</source>
        <translation>Заголовок</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Аудіо</translation>
    </message>
    <message>
        <source>No audio tracks</source>
        <translation>Немає звукових доріжок</translation>
    </message>
    <message>
        <source>Subtitles</source>
        <translation>Субтитри</translation>
    </message>
    <message>
        <source>No subtitle files match this video’s name.</source>
        <translation>Немає файлів субтитрів з назвою цього відео.</translation>
    </message>
</context>
<context>
    <name>UninstallerLauncher</name>
    <message>
        <source>Uninstaller Not Found</source>
        <translation>Програму видалення не знайдено</translation>
    </message>
    <message>
        <source>This copy of Kestrin doesn’t include the uninstaller. Open the Kestrin archive and run Uninstall Kestrin.</source>
        <translation>Ця копія Kestrin не містить програми видалення. Відкрийте архів Kestrin і запустіть Uninstall Kestrin.</translation>
    </message>
    <message>
        <source>Couldn’t Open the Uninstaller</source>
        <translation>Не вдалося відкрити програму видалення</translation>
    </message>
    <message>
        <source>Kestrin couldn’t start the uninstaller. Nothing was removed. Try again, or run Uninstall Kestrin from the Kestrin archive.</source>
        <translation>Kestrin не вдалося запустити програму видалення. Нічого не видалено. Спробуйте ще раз або запустіть Uninstall Kestrin з архіву Kestrin.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Гаразд</translation>
    </message>
</context>
<context>
    <name>UpdateDialogs</name>
    <message>
        <source>OK</source>
        <translation>Гаразд</translation>
    </message>
    <message>
        <source>Open Website</source>
        <translation>Відкрити сайт</translation>
    </message>
</context>
<context>
    <name>UpdateInstallAlert</name>
    <message>
        <source>Stop playback and install the update?</source>
        <translation>Зупинити відтворення й установити оновлення?</translation>
    </message>
    <message>
        <source>Kestrin quits to install Kestrin %1 and opens again. Your position is saved and playback resumes where you left off.</source>
        <translation>Kestrin завершить роботу, щоб установити Kestrin %1, і відкриється знову. Позицію буде збережено, і відтворення продовжиться з того самого місця.</translation>
    </message>
    <message>
        <source>Stop and Install</source>
        <translation>Зупинити й установити</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Пізніше</translation>
    </message>
</context>
<context>
    <name>UpdateInstallProblemAlert</name>
    <message>
        <source>Update Not Installed</source>
        <translation>Оновлення не встановлено</translation>
    </message>
    <message>
        <source>Kestrin couldn’t finish closing safely, so it didn’t install the update. Kestrin is still open. Try again, or keep using Kestrin.</source>
        <translation>Kestrin не вдалося безпечно завершити роботу, тому оновлення не встановлено. Kestrin досі відкритий. Спробуйте ще раз або продовжуйте користуватися Kestrin.</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторити</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>Не зараз</translation>
    </message>
    <message>
        <source>Kestrin Didn’t Quit</source>
        <translation>Kestrin не завершив роботу</translation>
    </message>
    <message>
        <source>Kestrin couldn’t finish closing safely, and an update is waiting to install, so it stayed open. Quit again to retry.</source>
        <translation>Kestrin не вдалося безпечно завершити роботу, а оновлення очікує встановлення, тому Kestrin залишився відкритим. Завершіть роботу знову, щоб повторити спробу.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Гаразд</translation>
    </message>
</context>
<context>
    <name>UpdateSettingsText</name>
    <message>
        <source>Updates are signed by Tarrow and verified before they install. A check or a failed download never interrupts playback.</source>
        <translation>Оновлення підписано Tarrow, і їх перевіряють перед установленням. Перевірка чи невдале завантаження ніколи не переривають відтворення.</translation>
    </message>
    <message>
        <source>Installed when you quit Kestrin, never during playback</source>
        <translation>Установлюються під час завершення Kestrin, ніколи під час відтворення</translation>
    </message>
    <message>
        <source>About once a day · Not checked yet</source>
        <translation>Приблизно раз на день · Ще не перевірялося</translation>
    </message>
    <message>
        <source>About once a day · Last checked %1</source>
        <translation>Приблизно раз на день · Остання перевірка: %1</translation>
    </message>
    <message>
        <source>Kestrin %1 (%2)</source>
        <translation>Kestrin %1 (%2)</translation>
    </message>
    <message>
        <source>Updates are off in this build.</source>
        <translation>У цій збірці оновлення вимкнено.</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Перевірка…</translation>
    </message>
    <message>
        <source>Kestrin %1 is available</source>
        <translation>Доступний Kestrin %1</translation>
    </message>
    <message>
        <source>You’re up to date</source>
        <translation>У вас остання версія</translation>
    </message>
    <message>
        <source>Automatic checks are off. You can still check manually.</source>
        <translation>Автоматичну перевірку вимкнено. Перевірити оновлення можна вручну.</translation>
    </message>
</context>
<context>
    <name>UpdateUnavailableAlert</name>
    <message>
        <source>Updates Are Off in This Build</source>
        <translation>У цій збірці оновлення вимкнено</translation>
    </message>
    <message>
        <source>This build of Kestrin doesn’t check for updates.</source>
        <translation>Ця збірка Kestrin не перевіряє оновлення.</translation>
    </message>
    <message>
        <source>Can’t Check for Updates</source>
        <translation>Не вдається перевірити оновлення</translation>
    </message>
    <message>
        <source>This copy of Kestrin isn’t set up to check for updates. Download the latest version from the Kestrin website.</source>
        <translation>Ця копія Kestrin не налаштована на перевірку оновлень. Завантажте останню версію із сайту Kestrin.</translation>
    </message>
</context>
<context>
    <name>UpdaterDialogs</name>
    <message>
        <source>Kestrin Update</source>
        <translation>Оновлення Kestrin</translation>
    </message>
    <message>
        <source>Kestrin %1 is available.</source>
        <translation>Доступний Kestrin %1.</translation>
    </message>
    <message>
        <source>It downloads now and installs when Kestrin restarts.</source>
        <translation>Оновлення завантажиться зараз і встановиться під час перезапуску Kestrin.</translation>
    </message>
    <message>
        <source>Install Update</source>
        <translation>Установити оновлення</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Пізніше</translation>
    </message>
    <message>
        <source>You’re up to date.</source>
        <translation>У вас остання версія.</translation>
    </message>
    <message>
        <source>The update check or download failed (error %1). Kestrin keeps working as before.</source>
        <translation>Не вдалося перевірити або завантажити оновлення (помилка %1). Kestrin працює, як і раніше.</translation>
    </message>
    <message>
        <source>Check for updates automatically?</source>
        <translation>Перевіряти оновлення автоматично?</translation>
    </message>
    <message>
        <source>Kestrin can check about once a day. Updates never interrupt playback.</source>
        <translation>Kestrin може перевіряти приблизно раз на день. Оновлення ніколи не переривають відтворення.</translation>
    </message>
    <message>
        <source>Automatically download and install updates</source>
        <translation>Автоматично завантажувати й установлювати оновлення</translation>
    </message>
    <message>
        <source>Check Automatically</source>
        <translation>Перевіряти автоматично</translation>
    </message>
    <message>
        <source>Don’t Check</source>
        <translation>Не перевіряти</translation>
    </message>
</context>
<context>
    <name>UpdatesSection</name>
    <message>
        <source>Automatically check for updates</source>
        <translation>Автоматично перевіряти оновлення</translation>
    </message>
    <message>
        <source>Automatically download and install updates</source>
        <translation>Автоматично завантажувати й установлювати оновлення</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Перевірити оновлення…</translation>
    </message>
</context>
</TS>
