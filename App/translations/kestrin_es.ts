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
        <source>%1 videos</source>
        <translation>Vídeos: %1</translation>
    </message>
    <message>
        <source>%1 files</source>
        <translation>Archivos: %1</translation>
    </message>
    <message>
        <source>%1 videos · %2 other files · %3</source>
        <extracomment>File chooser window subtitle: video count, other file count, total size</extracomment>
        <translation>Vídeos: %1 · otros archivos: %2 · %3</translation>
    </message>
    <message>
        <source>This torrent has %1 videos and %2 other files. Watched videos are marked.</source>
        <translation>Vídeos en este torrent: %1; otros archivos: %2. Los vídeos vistos están marcados.</translation>
    </message>
    <message>
        <source>%1 videos in %2 folders. The folder you watched last is open; watched videos are marked.</source>
        <extracomment>File chooser header for a torrent with folders: video count, folder count</extracomment>
        <translation>Vídeos: %1; carpetas: %2. La carpeta que viste por última vez está abierta; los vídeos vistos están marcados.</translation>
    </message>
    <message>
        <source>No videos · %1 files</source>
        <extracomment>Folder row without videos: file count</extracomment>
        <translation>Sin vídeos · archivos: %1</translation>
    </message>
    <message>
        <source>%1 of %2 watched</source>
        <translation>%1 de %2 vistos</translation>
    </message>
    <message>
        <source>folder, %1 videos, %2 watched, expanded</source>
        <extracomment>VoiceOver value of an open folder row: video count, watched count</extracomment>
        <translation>carpeta, vídeos: %1, vistos: %2, expandida</translation>
    </message>
    <message>
        <source>folder, %1 videos, %2 watched, collapsed</source>
        <extracomment>VoiceOver value of a closed folder row: video count, watched count</extracomment>
        <translation>carpeta, vídeos: %1, vistos: %2, contraída</translation>
    </message>
</context>
<context>
    <name>LGPLBox</name>
    <message>
        <source>Your rights under the LGPL</source>
        <translation>Sus derechos según la LGPL</translation>
    </message>
    <message>
        <source>Get Source Code…</source>
        <translation>Obtener el código fuente…</translation>
    </message>
    <message>
        <source>Replacement Instructions</source>
        <translation>Instrucciones de sustitución</translation>
    </message>
    <message>
        <source>%1 · SHA-256 %2</source>
        <translation>%1 · SHA-256 %2</translation>
    </message>
    <message>
        <source>**Your rights under the LGPL.** Kestrin loads %1 dynamically from your system. You may modify it and replace it with your own build. The replacement instructions below tell how to get the exact source of the installed version, rebuild it and make Kestrin load your build.</source>
        <translation>**Sus derechos según la LGPL.** Kestrin carga %1 dinámicamente desde su sistema. Puede modificarla y sustituirla por su propia compilación. Las instrucciones de sustitución de abajo explican cómo obtener el código fuente exacto de la versión instalada, recompilarla y hacer que Kestrin cargue su compilación.</translation>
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
    <name>LicenseAgreementDocument</name>
    <message>
        <source>Version %1 · Effective %2</source>
        <translation>Versión %1 · Vigente desde el %2</translation>
    </message>
    <message>
        <source>The License Agreement Could Not Be Saved</source>
        <translation>No se pudo guardar el acuerdo de licencia</translation>
    </message>
    <message>
        <source>“%1” could not be written. Any file already there was left unchanged.</source>
        <translation>No se pudo escribir «%1». Cualquier archivo que ya estuviera allí no se ha modificado.</translation>
    </message>
    <message>
        <source>Kestrin License Agreement</source>
        <translation>Acuerdo de licencia de Kestrin</translation>
    </message>
</context>
<context>
    <name>LicenseAgreementView</name>
    <message>
        <source>Kestrin License Agreement</source>
        <translation>Acuerdo de licencia de Kestrin</translation>
    </message>
    <message>
        <source>The License Agreement Has Changed</source>
        <translation>El acuerdo de licencia ha cambiado</translation>
    </message>
    <message>
        <source>Review the updated terms. To keep using Kestrin, click Agree.</source>
        <translation>Revise los términos actualizados. Para seguir usando Kestrin, haga clic en Aceptar.</translation>
    </message>
    <message>
        <source>Please read the license agreement. To use Kestrin, click Agree.</source>
        <translation>Lea el acuerdo de licencia. Para usar Kestrin, haga clic en Aceptar.</translation>
    </message>
    <message>
        <source>You accepted version %1 on %2</source>
        <translation>Aceptó la versión %1 el %2</translation>
    </message>
    <message>
        <source>What changed:</source>
        <translation>Qué ha cambiado:</translation>
    </message>
    <message>
        <source>The license agreement is missing from this build.</source>
        <translation>Falta el acuerdo de licencia en esta compilación.</translation>
    </message>
    <message>
        <source>License agreement text</source>
        <translation>Texto del acuerdo de licencia</translation>
    </message>
    <message>
        <source>Print…</source>
        <translation>Imprimir…</translation>
    </message>
    <message>
        <source>Save…</source>
        <translation>Guardar…</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>Agree</source>
        <translation>Aceptar</translation>
    </message>
</context>
<context>
    <name>LicenseCatalog</name>
    <message>
        <source>Proprietary</source>
        <translation>Privativa</translation>
    </message>
    <message>
        <source>Kestrin</source>
        <translation>Kestrin</translation>
    </message>
    <message>
        <source>Media engine (LGPL)</source>
        <translation>Motor multimedia (LGPL)</translation>
    </message>
    <message>
        <source>Inside libVLC</source>
        <translation>Dentro de libVLC</translation>
    </message>
    <message>
        <source>Torrent and networking</source>
        <translation>Torrent y red</translation>
    </message>
    <message>
        <source>Interface and support libraries</source>
        <translation>Interfaz y bibliotecas de apoyo</translation>
    </message>
    <message>
        <source>Software updates</source>
        <translation>Actualizaciones de software</translation>
    </message>
</context>
<context>
    <name>LicenseDetail</name>
    <message>
        <source>Version %1</source>
        <translation>Versión %1</translation>
    </message>
    <message>
        <source>License: %1</source>
        <translation>Licencia: %1</translation>
    </message>
    <message>
        <source>Accepted on %1</source>
        <translation>Aceptado el %1</translation>
    </message>
    <message>
        <source>You accepted these terms when you first opened Kestrin. They apply to Kestrin itself; the components below keep their own licenses.</source>
        <translation>Aceptó estos términos la primera vez que abrió Kestrin. Se aplican a Kestrin; los componentes de abajo conservan sus propias licencias.</translation>
    </message>
    <message>
        <source>License</source>
        <translation>Licencia</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>License text</source>
        <translation>Texto de la licencia</translation>
    </message>
    <message>
        <source>The license text is missing from this build.</source>
        <translation>Falta el texto de la licencia en esta compilación.</translation>
    </message>
</context>
<context>
    <name>LicensesSidebar</name>
    <message>
        <source>Search</source>
        <translation>Buscar</translation>
    </message>
    <message>
        <source>Components</source>
        <translation>Componentes</translation>
    </message>
    <message>
        <source>Show License Files in File Manager</source>
        <translation>Abrir la carpeta de licencias</translation>
    </message>
    <message>
        <source>Bundled in Kestrin › share › kestrin › Licenses for this build.</source>
        <translation>Incluidos en Kestrin › share › kestrin › Licenses para esta compilación.</translation>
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
        <translation>Licencias</translation>
    </message>
    <message>
        <source>License information is missing from this build.</source>
        <translation>Falta la información de licencias en esta compilación.</translation>
    </message>
    <message>
        <source>No Component Selected</source>
        <translation>Ningún componente seleccionado</translation>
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
        <translation>%1 can.</translation>
    </message>
    <message>
        <source>Forced</source>
        <extracomment>Subtitle track flag</extracomment>
        <translation>Forzados</translation>
    </message>
    <message>
        <source>Mono</source>
        <extracomment>Audio channel layout</extracomment>
        <translation>Mono</translation>
    </message>
    <message>
        <source>SDH</source>
        <extracomment>Subtitle track flag: subtitles for the deaf and hard of hearing</extracomment>
        <translation>SDH</translation>
    </message>
    <message>
        <source>Track %1</source>
        <extracomment>Track without language metadata</extracomment>
        <translation>Pista %1</translation>
    </message>
</context>
<context>
    <name>SaveFormatAccessory</name>
    <message>
        <source>Format:</source>
        <translation>Formato:</translation>
    </message>
    <message>
        <source>Web Page (HTML)</source>
        <translation>Página web (HTML)</translation>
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
        <translation>Compacto</translation>
    </message>
    <message>
        <source>Large</source>
        <extracomment>Subtitle size</extracomment>
        <translation>Grande</translation>
    </message>
    <message>
        <source>Normal</source>
        <extracomment>Subtitle size</extracomment>
        <translation>Normal</translation>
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
<context>
    <name>OpeningModel</name>
    <message>
        <source>Fetching metadata…</source>
        <translation>Obteniendo metadatos…</translation>
    </message>
    <message>
        <source>Connected peers: %1</source>
        <translation>Pares conectados: %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Metadata unavailable</source>
        <translation>Metadatos no disponibles</translation>
    </message>
    <message>
        <source>Peers didn’t send the torrent metadata within 60 seconds. Try again, or open the .torrent file instead of the magnet link.</source>
        <translation>Los pares no enviaron los metadatos del torrent en 60 segundos. Inténtalo de nuevo o abre el archivo .torrent en lugar del enlace magnet.</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Reintentar</translation>
    </message>
    <message>
        <source>No video in this torrent</source>
        <translation>No hay vídeo en este torrent</translation>
    </message>
    <message>
        <source>“%1” contains %2 files, but none of them is a supported video.</source>
        <translation>«%1» contiene %2 archivos, pero ninguno es un vídeo compatible.</translation>
    </message>
    <message>
        <source>Open Another…</source>
        <translation>Abrir otro…</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Reproducir</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Buscar</translation>
    </message>
    <message>
        <source>Choose a file to play</source>
        <translation>Elige un archivo para reproducir</translation>
    </message>
    <message>
        <source>Playlist</source>
        <translation>Lista de archivos</translation>
    </message>
    <message>
        <source>Can’t open “%1”</source>
        <translation>No se puede abrir «%1»</translation>
    </message>
    <message>
        <source>Can’t open the magnet link</source>
        <translation>No se puede abrir el enlace magnet</translation>
    </message>
    <message>
        <source>The file is damaged or larger than the 16 MB limit. Playback wasn’t started.</source>
        <translation>El archivo está dañado o supera el límite de 16 MB. No se inició la reproducción.</translation>
    </message>
    <message>
        <source>Kestrin couldn’t start this file. Playback wasn’t started.</source>
        <translation>Kestrin no pudo iniciar este archivo. No se inició la reproducción.</translation>
    </message>
    <message>
        <source>The link isn’t a valid magnet link. Playback wasn’t started.</source>
        <translation>El enlace no es un enlace magnet válido. No se inició la reproducción.</translation>
    </message>
    <message>
        <source>Couldn’t restore the saved playback position. Playback continues.</source>
        <translation>No se pudo restaurar la posición guardada. La reproducción continúa.</translation>
    </message>
    <message>
        <source>Couldn’t save the playback position. Playback continues.</source>
        <translation>No se pudo guardar la posición de reproducción. La reproducción continúa.</translation>
    </message>
</context>
<context>
    <name>Opening::StartScreen</name>
    <message>
        <source>Open File…</source>
        <translation>Abrir archivo…</translation>
    </message>
    <message>
        <source>Open Magnet Link…</source>
        <translation>Abrir enlace magnet…</translation>
    </message>
    <message>
        <source>Magnet Link…</source>
        <translation>Enlace magnet…</translation>
    </message>
    <message>
        <source>Drop a .torrent file here</source>
        <translation>Suelta aquí un archivo .torrent</translation>
    </message>
    <message>
        <source>Playback starts before the download finishes</source>
        <translation>La reproducción empieza antes de que termine la descarga</translation>
    </message>
    <message>
        <source>Open File</source>
        <translation>Abrir archivo</translation>
    </message>
    <message>
        <source>Open Magnet Link</source>
        <translation>Abrir enlace magnet</translation>
    </message>
</context>
<context>
    <name>Opening::RecentRow</name>
    <message>
        <source>Show all files in this torrent</source>
        <translation>Mostrar todos los archivos de este torrent</translation>
    </message>
    <message>
        <source>Remove from Recently Played</source>
        <translation>Quitar de Reproducidos recientemente</translation>
    </message>
    <message>
        <source>Remove %1 from Recently Played</source>
        <translation>Quitar %1 de Reproducidos recientemente</translation>
    </message>
    <message>
        <source>Show all files in %1</source>
        <translation>Mostrar todos los archivos de «%1»</translation>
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
        <translation>Reproducidos recientemente</translation>
    </message>
    <message>
        <source>Recently Played Settings…</source>
        <translation>Ajustes de Reproducidos recientemente…</translation>
    </message>
    <message>
        <source>Show All Files</source>
        <translation>Mostrar todos los archivos</translation>
    </message>
    <message>
        <source>Remove from Recent</source>
        <translation>Quitar de recientes</translation>
    </message>
    <message>
        <source>Start from Beginning</source>
        <translation>Empezar desde el principio</translation>
    </message>
</context>
<context>
    <name>OpeningRootView</name>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
</context>
<context>
    <name>MagnetSheet</name>
    <message>
        <source>Open Magnet Link</source>
        <translation>Abrir enlace magnet</translation>
    </message>
    <message>
        <source>Paste a link that starts with “magnet:”.</source>
        <translation>Pega un enlace que empiece por «magnet:».</translation>
    </message>
    <message>
        <source>Link</source>
        <translation>Enlace</translation>
    </message>
    <message>
        <source>Paste from Clipboard</source>
        <translation>Pegar desde el portapapeles</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Abrir</translation>
    </message>
</context>
<context>
    <name>UploadDisclosureSheet</name>
    <message>
        <source>Kestrin shares data while you watch</source>
        <translation>Kestrin comparte datos mientras ves</translation>
    </message>
    <message>
        <source>Playback starts before the download finishes</source>
        <translation>La reproducción empieza antes de que termine la descarga</translation>
    </message>
    <message>
        <source>While a session is active, pieces of the video that have already downloaded may be uploaded to other peers in the torrent.</source>
        <translation>Mientras una sesión está activa, las partes del vídeo ya descargadas pueden subirse a otros pares del torrent.</translation>
    </message>
    <message>
        <source>Stopping, closing the window or reaching the end of the movie ends all downloading and uploading and deletes temporary files.</source>
        <translation>Detener, cerrar la ventana o llegar al final de la película termina toda descarga y subida y borra los archivos temporales.</translation>
    </message>
    <message>
        <source>Got It</source>
        <translation>Entendido</translation>
    </message>
</context>
<context>
    <name>RecentRowContent</name>
    <message>
        <source>Today</source>
        <comment>Recent row date</comment>
        <translation>Hoy</translation>
    </message>
    <message>
        <source>today</source>
        <comment>Recent row date, spoken</comment>
        <translation>hoy</translation>
    </message>
    <message>
        <source>Yesterday</source>
        <comment>Recent row date</comment>
        <translation>Ayer</translation>
    </message>
    <message>
        <source>yesterday</source>
        <comment>Recent row date, spoken</comment>
        <translation>ayer</translation>
    </message>
    <message>
        <source>Torrent file not found — choose it again to reopen</source>
        <comment>Recent row state</comment>
        <translation>No se encuentra el archivo torrent: elígelo de nuevo para volver a abrirlo</translation>
    </message>
    <message>
        <source>%1, torrent file not found, choose it again to reopen, %2</source>
        <comment>VoiceOver: file name, date</comment>
        <translation>%1, no se encuentra el archivo torrent, elígelo de nuevo para volver a abrirlo, %2</translation>
    </message>
    <message>
        <source>Watched</source>
        <comment>Recent row state</comment>
        <translation>Visto</translation>
    </message>
    <message>
        <source>%1, watched, %2</source>
        <comment>VoiceOver: file name, date</comment>
        <translation>%1, visto, %2</translation>
    </message>
    <message>
        <source>Stopped at %1 of %2</source>
        <comment>Recent row state: position, duration</comment>
        <translation>Detenido en %1 de %2</translation>
    </message>
    <message>
        <source>%1, stopped at %2 of %3, %4</source>
        <comment>VoiceOver: file name, spoken position, spoken duration, date</comment>
        <translation>%1, detenido en %2 de %3, %4</translation>
    </message>
    <message>
        <source>Stopped at %1</source>
        <comment>Recent row state: position</comment>
        <translation>Detenido en %1</translation>
    </message>
    <message>
        <source>%1, stopped at %2, %3</source>
        <comment>VoiceOver: file name, spoken position, date</comment>
        <translation>%1, detenido en %2, %3</translation>
    </message>
    <message>
        <source>Played</source>
        <comment>Recent row state</comment>
        <translation>Reproducido</translation>
    </message>
    <message>
        <source>%1, played, %2</source>
        <comment>VoiceOver: file name, date</comment>
        <translation>%1, reproducido, %2</translation>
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
        <translation>Acerca de Kestrin</translation>
    </message>
    <message>
        <source>Local signing test build. Not signed for release.</source>
        <translation>Compilación de prueba con firma local. No firmada para su publicación.</translation>
    </message>
    <message>
        <source>Plays torrent video while it downloads.</source>
        <translation>Reproduce vídeo de torrents mientras se descarga.</translation>
    </message>
    <message>
        <source>Built with libVLC and libtorrent.</source>
        <translation>Creado con libVLC y libtorrent.</translation>
    </message>
    <message>
        <source>License Agreement</source>
        <translation>Acuerdo de licencia</translation>
    </message>
    <message>
        <source>Third-Party Licenses</source>
        <translation>Licencias de terceros</translation>
    </message>
</context>
<context>
    <name>AppDelegate</name>
    <message>
        <source>Licenses</source>
        <translation>Licencias</translation>
    </message>
</context>
<context>
    <name>AppMenus</name>
    <message>
        <source>About Kestrin</source>
        <translation>Acerca de Kestrin</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Ajustes…</translation>
    </message>
    <message>
        <source>Uninstall Kestrin…</source>
        <translation>Desinstalar Kestrin…</translation>
    </message>
    <message>
        <source>Quit Kestrin</source>
        <translation>Salir de Kestrin</translation>
    </message>
    <message>
        <source>Open File…</source>
        <translation>Abrir archivo…</translation>
    </message>
    <message>
        <source>Open Magnet Link…</source>
        <translation>Abrir enlace magnet…</translation>
    </message>
    <message>
        <source>Kestrin License Agreement</source>
        <translation>Acuerdo de licencia de Kestrin</translation>
    </message>
    <message>
        <source>Third-Party Licenses</source>
        <translation>Licencias de terceros</translation>
    </message>
    <message>
        <source>Kestrin</source>
        <translation>Kestrin</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Archivo</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ayuda</translation>
    </message>
</context>
<context>
    <name>AppearancePreference</name>
    <message>
        <source>Light</source>
        <translation>Claro</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Oscuro</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Automático</translation>
    </message>
</context>
<context>
    <name>Info</name>
    <message>
        <source>Copyright © 2026 Tarrow. All rights reserved.</source>
        <translation>Copyright © 2026 Tarrow. Todos los derechos reservados.</translation>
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
        <translation>Borrar historial…</translation>
    </message>
    <message>
        <source>Watched markers and saved positions</source>
        <translation>Marcas de visto y posiciones guardadas</translation>
    </message>
    <message>
        <source>Clear List…</source>
        <translation>Vaciar lista…</translation>
    </message>
    <message>
        <source>Recently Played</source>
        <translation>Reproducidos recientemente</translation>
    </message>
    <message>
        <source>Couldn’t update the history file. Try again.</source>
        <translation>No se pudo actualizar el archivo del historial. Inténtalo de nuevo.</translation>
    </message>
    <message numerus="yes">
        <source>Stored only on this computer · %Ln files</source>
        <translation>
            <numerusform>Guardado solo en este ordenador · %Ln archivo</numerusform>
            <numerusform>Guardado solo en este ordenador · %Ln archivos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Shown on the start window · %Ln files</source>
        <translation>
            <numerusform>Se muestra en la ventana de inicio · %Ln archivo</numerusform>
            <numerusform>Se muestran en la ventana de inicio · %Ln archivos</numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Clear playback history?</source>
        <translation>¿Borrar el historial de reproducción?</translation>
    </message>
    <message>
        <source>Watched markers and saved positions for every file will be removed from this computer. Playback and other files aren’t affected.</source>
        <translation>Las marcas de visto y las posiciones guardadas de todos los archivos se eliminarán de este ordenador. La reproducción y los demás archivos no se ven afectados.</translation>
    </message>
    <message>
        <source>Clear History</source>
        <translation>Borrar historial</translation>
    </message>
    <message>
        <source>Clear Recently Played?</source>
        <translation>¿Vaciar Reproducidos recientemente?</translation>
    </message>
    <message>
        <source>The list on the start window will be emptied and the stored torrent copies removed. Watched markers and saved positions are kept.</source>
        <translation>Se vaciará la lista de la ventana de inicio y se eliminarán las copias guardadas de los torrents. Las marcas de visto y las posiciones guardadas se conservan.</translation>
    </message>
    <message>
        <source>Clear List</source>
        <translation>Vaciar lista</translation>
    </message>
</context>
<context>
    <name>SettingsModel</name>
    <message>
        <source>Kestrin will use %1 after it relaunches. Playback stops and resumes at the same position.</source>
        <translation>Kestrin usará %1 cuando se reinicie. La reproducción se detiene y se reanuda en la misma posición.</translation>
    </message>
    <message>
        <source>Kestrin will use %1 after it relaunches.</source>
        <translation>Kestrin usará %1 cuando se reinicie.</translation>
    </message>
    <message>
        <source>The new size applies to the next session. Current playback keeps its %1 limit.</source>
        <translation>El nuevo tamaño se aplica a la próxima sesión. La reproducción actual mantiene su límite de %1.</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Actualizaciones</translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation>Apariencia</translation>
    </message>
    <message>
        <source>Auto follows the Light or Dark setting in your desktop&apos;s settings. The video player always uses dark controls.</source>
        <translation>Automático sigue el ajuste Claro u Oscuro de la configuración de tu escritorio. El reproductor de vídeo siempre usa controles oscuros.</translation>
    </message>
    <message>
        <source>Player</source>
        <translation>Reproductor</translation>
    </message>
    <message>
        <source>Buffering and the download map in the player controls are always shown. Session info keeps the full statistics.</source>
        <translation>El almacenamiento en búfer y el mapa de descarga de los controles del reproductor se muestran siempre. La información de la sesión conserva las estadísticas completas.</translation>
    </message>
    <message>
        <source>Sharing</source>
        <translation>Compartir</translation>
    </message>
    <message>
        <source>Default 1 MB/s. Changes apply immediately to the current session. Uploading always stops when playback ends or the window closes. With pausing on, data already queued and protocol messages may still be sent while paused; downloading continues.</source>
        <translation>Predeterminado: 1 MB/s. Los cambios se aplican de inmediato a la sesión actual. La subida siempre se detiene cuando termina la reproducción o se cierra la ventana. Con la pausa activada, los datos ya en cola y los mensajes del protocolo pueden seguir enviándose durante la pausa; la descarga continúa.</translation>
    </message>
    <message>
        <source>Cache</source>
        <translation>Caché</translation>
    </message>
    <message>
        <source>Movies are never saved in full: only a sliding window of downloaded pieces is kept on disk. It’s deleted when you stop, close the window or the movie ends.</source>
        <translation>Las películas nunca se guardan completas: solo se conserva en el disco una ventana deslizante de las piezas descargadas. Se elimina al detener la reproducción, al cerrar la ventana o cuando termina la película.</translation>
    </message>
    <message>
        <source>Playback History</source>
        <translation>Historial de reproducción</translation>
    </message>
    <message>
        <source>Clear List empties Recently Played but keeps watched markers and resume positions. Clear History removes both. Neither interrupts current playback or touches other files.</source>
        <translation>Vaciar lista vacía Reproducidos recientemente, pero conserva las marcas de visto y las posiciones de reanudación. Borrar historial elimina ambas cosas. Ninguna de las dos interrumpe la reproducción actual ni afecta a otros archivos.</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>Relaunch Now</source>
        <translation>Reiniciar ahora</translation>
    </message>
    <message>
        <source>Window appearance</source>
        <translation>Apariencia de las ventanas</translation>
    </message>
    <message>
        <source>Show transfer statistics</source>
        <translation>Mostrar estadísticas de transferencia</translation>
    </message>
    <message>
        <source>Download and upload speed, peers and cache use in the player title bar</source>
        <translation>Velocidad de descarga y subida, pares y uso de la caché en la barra de título del reproductor</translation>
    </message>
    <message>
        <source>Show CPU load</source>
        <translation>Mostrar carga de CPU</translation>
    </message>
    <message>
        <source>Subtitle size</source>
        <translation>Tamaño de los subtítulos</translation>
    </message>
    <message>
        <source>Large is easier to read from a distance or with low vision</source>
        <translation>Grande se lee mejor a distancia o con baja visión</translation>
    </message>
    <message>
        <source>Upload speed limit</source>
        <translation>Límite de velocidad de subida</translation>
    </message>
    <message>
        <source>How fast other peers can download pieces from you during playback</source>
        <translation>Con qué rapidez pueden descargarte piezas otros pares durante la reproducción</translation>
    </message>
    <message>
        <source>Pause uploads while playback is paused</source>
        <translation>Pausar la subida mientras la reproducción está en pausa</translation>
    </message>
    <message>
        <source>Sharing pauses with the movie and resumes when playback does</source>
        <translation>El uso compartido se pausa con la película y se reanuda con la reproducción</translation>
    </message>
    <message>
        <source>Temporary cache size</source>
        <translation>Tamaño de la caché temporal</translation>
    </message>
    <message>
        <source>Applies after Kestrin relaunches</source>
        <translation>Se aplica cuando Kestrin se reinicie</translation>
    </message>
    <message>
        <source>System Language follows Linux</source>
        <translation>«Idioma del sistema» sigue el ajuste de Linux</translation>
    </message>
    <message>
        <source>Kestrin’s CPU use in the player title bar; 100% is one processor core. Useful for testing.</source>
        <translation>Uso de CPU de Kestrin en la barra de título del reproductor; 100 % es un núcleo del procesador. Útil para pruebas.</translation>
    </message>
    <message>
        <source>Turn on transfer statistics to show CPU load.</source>
        <translation>Activa las estadísticas de transferencia para mostrar la carga de CPU.</translation>
    </message>
</context>
<context>
    <name>UpdateController</name>
    <message>
        <source>Update Available…</source>
        <translation>Actualización disponible…</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Buscar actualizaciones…</translation>
    </message>
</context>
</TS>
