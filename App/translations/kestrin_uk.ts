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
        <source>%lld videos</source>
        <translation>Відео: %lld</translation>
    </message>
    <message>
        <source>%lld files</source>
        <translation>Файлів: %lld</translation>
    </message>
    <message>
        <source>%lld videos · %lld other files · %@</source>
        <extracomment>File chooser window subtitle: video count, other file count, total size</extracomment>
        <translation>Відео: %lld · інших файлів: %lld · %@</translation>
    </message>
    <message>
        <source>This torrent has %lld videos and %lld other files. Watched videos are marked.</source>
        <translation>У цьому торенті відео: %lld, інших файлів: %lld. Переглянуті відео позначено.</translation>
    </message>
    <message>
        <source>%lld videos in %lld folders. The folder you watched last is open; watched videos are marked.</source>
        <extracomment>File chooser header for a torrent with folders: video count, folder count</extracomment>
        <translation>Відео: %lld, тек: %lld. Відкрито теку, яку ви дивилися останньою; переглянуті відео позначено.</translation>
    </message>
    <message>
        <source>No videos · %lld files</source>
        <extracomment>Folder row without videos: file count</extracomment>
        <translation>Немає відео · файлів: %lld</translation>
    </message>
    <message>
        <source>%lld of %lld watched</source>
        <translation>Переглянуто %lld з %lld</translation>
    </message>
    <message>
        <source>folder, %lld videos, %lld watched, expanded</source>
        <extracomment>VoiceOver value of an open folder row: video count, watched count</extracomment>
        <translation>тека, відео: %lld, переглянуто: %lld, розгорнута</translation>
    </message>
    <message>
        <source>folder, %lld videos, %lld watched, collapsed</source>
        <extracomment>VoiceOver value of a closed folder row: video count, watched count</extracomment>
        <translation>тека, відео: %lld, переглянуто: %lld, згорнута</translation>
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
</TS>
