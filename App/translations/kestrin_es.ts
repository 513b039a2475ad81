<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name>BuildInfo</name>
    <message>
        <source>Version %1 (%2)</source>
        <translation>Versión %1 (%2)</translation>
    </message>
</context>
<context>
    <name>CacheBudget</name>
    <message>
        <source>512 MB</source>
        <translation>512 MB</translation>
    </message>
    <message>
        <source>1 GB</source>
        <translation>1 GB</translation>
    </message>
    <message>
        <source>2 GB</source>
        <translation>2 GB</translation>
    </message>
</context>
<context>
    <name>CacheLimitNotice</name>
    <message>
        <source>This file needs more data at once than the %1 limit allows. Increase the cache size in Settings and open the file again.</source>
        <translation>Este archivo necesita a la vez más datos de los que permite el límite de %1. Aumente el tamaño de la caché en Ajustes y vuelva a abrir el archivo.</translation>
    </message>
    <message>
        <source>This file needs more data at once than the %1 limit allows, and no larger cache size is available.</source>
        <translation>Este archivo necesita a la vez más datos de los que permite el límite de %1, y no hay un tamaño de caché mayor.</translation>
    </message>
</context>
<context>
    <name>FileTreeText</name>
    <message>
        <source>%lld videos</source>
        <translation>Vídeos: %lld</translation>
    </message>
    <message>
        <source>%lld files</source>
        <translation>Archivos: %lld</translation>
    </message>
    <message>
        <source>%lld videos · %lld other files · %@</source>
        <extracomment>File chooser window subtitle: video count, other file count, total size</extracomment>
        <translation>Vídeos: %lld · otros archivos: %lld · %@</translation>
    </message>
    <message>
        <source>This torrent has %lld videos and %lld other files. Watched videos are marked.</source>
        <translation>Vídeos en este torrent: %lld; otros archivos: %lld. Los vídeos vistos están marcados.</translation>
    </message>
    <message>
        <source>%lld videos in %lld folders. The folder you watched last is open; watched videos are marked.</source>
        <extracomment>File chooser header for a torrent with folders: video count, folder count</extracomment>
        <translation>Vídeos: %lld; carpetas: %lld. La carpeta que viste por última vez está abierta; los vídeos vistos están marcados.</translation>
    </message>
    <message>
        <source>No videos · %lld files</source>
        <extracomment>Folder row without videos: file count</extracomment>
        <translation>Sin vídeos · archivos: %lld</translation>
    </message>
    <message>
        <source>%lld of %lld watched</source>
        <translation>%lld de %lld vistos</translation>
    </message>
    <message>
        <source>folder, %lld videos, %lld watched, expanded</source>
        <extracomment>VoiceOver value of an open folder row: video count, watched count</extracomment>
        <translation>carpeta, vídeos: %lld, vistos: %lld, expandida</translation>
    </message>
    <message>
        <source>folder, %lld videos, %lld watched, collapsed</source>
        <extracomment>VoiceOver value of a closed folder row: video count, watched count</extracomment>
        <translation>carpeta, vídeos: %lld, vistos: %lld, contraída</translation>
    </message>
</context>
<context>
    <name>LanguageSettings</name>
    <message>
        <source>System Language (%1)</source>
        <extracomment>Language picker entry that follows the system; the argument is the language&apos;s own name</extracomment>
        <translation>Idioma del sistema (%1)</translation>
    </message>
</context>
<context>
    <name>UploadRateLimit</name>
    <message>
        <source>256 KB/s</source>
        <translation>256 KB/s</translation>
    </message>
    <message>
        <source>512 KB/s</source>
        <translation>512 KB/s</translation>
    </message>
    <message>
        <source>1 MB/s</source>
        <translation>1 MB/s</translation>
    </message>
    <message>
        <source>2 MB/s</source>
        <translation>2 MB/s</translation>
    </message>
    <message>
        <source>5 MB/s</source>
        <translation>5 MB/s</translation>
    </message>
    <message>
        <source>10 MB/s</source>
        <translation>10 MB/s</translation>
    </message>
    <message>
        <source>Unlimited</source>
        <extracomment>Upload speed limit choice without a cap</extracomment>
        <translation>Sin límite</translation>
    </message>
</context>
</TS>
