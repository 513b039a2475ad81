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
    <message numerus="yes">
        <source>%Ln videos</source>
        <translation>
            <numerusform>%Ln vídeo</numerusform>
            <numerusform>%Ln vídeos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln files</source>
        <translation>
            <numerusform>%Ln archivo</numerusform>
            <numerusform>%Ln archivos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln other files</source>
        <extracomment>Files of a torrent that are not videos</extracomment>
        <translation>
            <numerusform>%Ln otro archivo</numerusform>
            <numerusform>%Ln otros archivos</numerusform>
        </translation>
    </message>
    <message>
        <source>This torrent has %1 and %2. Watched videos are marked.</source>
        <extracomment>File chooser header: the video count and the other file count, as written alone</extracomment>
        <translation>Este torrent tiene %1 y %2. Los vídeos vistos están marcados.</translation>
    </message>
    <message>
        <source>%1 in %2. The folder you watched last is open; watched videos are marked.</source>
        <extracomment>File chooser header for a torrent with folders: the video count, and the folder count after &quot;in&quot;</extracomment>
        <translation>%1 en %2. La carpeta que viste por última vez está abierta; los vídeos vistos están marcados.</translation>
    </message>
    <message numerus="yes">
        <source>%Ln folders</source>
        <extracomment>The folder count after &quot;in&quot; in the file chooser header (&quot;3 videos in 2 folders&quot;)</extracomment>
        <translation>
            <numerusform>%Ln carpeta</numerusform>
            <numerusform>%Ln carpetas</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>No videos · %Ln files</source>
        <extracomment>Folder row without videos: file count</extracomment>
        <translation>
            <numerusform>Sin vídeos · %Ln archivo</numerusform>
            <numerusform>Sin vídeos · %Ln archivos</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2 watched</source>
        <translation>%1 de %2 vistos</translation>
    </message>
    <message numerus="yes">
        <source>%Ln watched</source>
        <extracomment>Spoken after a folder&apos;s video count: how many of them were watched</extracomment>
        <translation>
            <numerusform>%Ln visto</numerusform>
            <numerusform>%Ln vistos</numerusform>
        </translation>
    </message>
    <message>
        <source>folder, %1, %2, expanded</source>
        <extracomment>VoiceOver value of an open folder row: video count, watched count</extracomment>
        <translation>carpeta, %1, %2, expandida</translation>
    </message>
    <message>
        <source>folder, %1, %2, collapsed</source>
        <extracomment>VoiceOver value of a closed folder row: video count, watched count</extracomment>
        <translation>carpeta, %1, %2, contraída</translation>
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
    <message numerus="yes">
        <source>“%1” contains %Ln files, but none of them is a supported video.</source>
        <translation>
            <numerusform>«%1» contiene %Ln archivo, pero no es un vídeo compatible.</numerusform>
            <numerusform>«%1» contiene %Ln archivos, pero ninguno es un vídeo compatible.</numerusform>
        </translation>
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
    <message>
        <source>Search files</source>
        <translation>Buscar archivos</translation>
    </message>
    <message>
        <source>No files match</source>
        <translation>Ningún archivo coincide con</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Reanudar</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Tamaño</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Progreso</translation>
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
    <message>
        <source>Automatic update checks are off.</source>
        <translation>La búsqueda automática de actualizaciones está desactivada.</translation>
    </message>
</context>
<context>
    <name>BufferingCard</name>
    <message>
        <source>Startup buffer</source>
        <translation>Búfer inicial</translation>
    </message>
    <message>
        <source>Buffering…</source>
        <translation>Almacenando en búfer…</translation>
    </message>
    <message>
        <source>Downloading needed pieces</source>
        <translation>Descargando las partes necesarias</translation>
    </message>
    <message>
        <source>Filling the start buffer · %1</source>
        <comment>Startup card caption without a container index; the argument is a percentage, e.g. 45%</comment>
        <translation>Llenando el búfer inicial · %1</translation>
    </message>
    <message>
        <source>Buffered %1 of %2</source>
        <translation>En búfer: %1 de %2</translation>
    </message>
</context>
<context>
    <name>CacheLimitOverlay</name>
    <message>
        <source>Cache limit too small</source>
        <translation>Límite de caché demasiado pequeño</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>Open Settings</source>
        <translation>Abrir Ajustes</translation>
    </message>
</context>
<context>
    <name>CleaningCard</name>
    <message>
        <source>Cleaning up</source>
        <translation>Limpiando</translation>
    </message>
    <message>
        <source>Cleaning Up…</source>
        <translation>Limpiando…</translation>
    </message>
    <message>
        <source>Quit Now</source>
        <translation>Salir ahora</translation>
    </message>
    <message>
        <source>Saving position…</source>
        <translation>Guardando la posición…</translation>
    </message>
    <message>
        <source>Removing cached data · %1</source>
        <translation>Eliminando los datos de la caché · %1</translation>
    </message>
    <message>
        <source>Removing cached data…</source>
        <translation>Eliminando los datos de la caché…</translation>
    </message>
    <message>
        <source>Stopping transfers…</source>
        <translation>Deteniendo las transferencias…</translation>
    </message>
    <message>
        <source>This is taking longer than usual. Anything left is removed the next time Kestrin opens.</source>
        <translation>Esto está tardando más de lo habitual. Lo que quede se eliminará la próxima vez que abras Kestrin.</translation>
    </message>
    <message>
        <source>This is taking longer than usual. The update installs only after Kestrin finishes closing safely.</source>
        <translation>Esto está tardando más de lo habitual. La actualización se instala solo cuando Kestrin termina de cerrarse de forma segura.</translation>
    </message>
</context>
<context>
    <name>CleaningPanelController</name>
    <message>
        <source>Cleaning Up…</source>
        <translation>Limpiando…</translation>
    </message>
</context>
<context>
    <name>DownloadMapBar</name>
    <message>
        <source>Downloaded pieces of the file</source>
        <translation>Partes descargadas del archivo</translation>
    </message>
    <message>
        <source>%1 of the file in the cache</source>
        <comment>VoiceOver value of the download map</comment>
        <translation>%1 del archivo en la caché</translation>
    </message>
</context>
<context>
    <name>FileHistoryStatus</name>
    <message>
        <source>Played · stopped at %1</source>
        <comment>File status: played, position where it stopped</comment>
        <translation>Reproducido · detenido en %1</translation>
    </message>
    <message>
        <source>Played</source>
        <comment>File status</comment>
        <translation>Reproducido</translation>
    </message>
    <message>
        <source>Watched</source>
        <comment>File status</comment>
        <translation>Visto</translation>
    </message>
    <message>
        <source>Not a video</source>
        <comment>File status</comment>
        <translation>No es un vídeo</translation>
    </message>
    <message>
        <source>Not watched</source>
        <comment>File status, spoken</comment>
        <translation>No visto</translation>
    </message>
    <message>
        <source>Played, stopped at %1</source>
        <comment>File status, spoken: spoken position where it stopped</comment>
        <translation>Reproducido, detenido en %1</translation>
    </message>
    <message>
        <source>Not a video, cannot be played</source>
        <comment>File status, spoken</comment>
        <translation>No es un vídeo, no se puede reproducir</translation>
    </message>
    <message>
        <source>Not watched yet</source>
        <comment>File status hint</comment>
        <translation>Aún no visto</translation>
    </message>
    <message>
        <source>Resumes at %1 · Start Over is available in the player</source>
        <comment>File status hint: resume position</comment>
        <translation>Se reanuda en %1 · Puedes volver a empezar desde el reproductor</translation>
    </message>
    <message>
        <source>Played — starts from the beginning</source>
        <comment>File status hint</comment>
        <translation>Reproducido: empieza desde el principio</translation>
    </message>
    <message>
        <source>Watched — starts from the beginning</source>
        <comment>File status hint</comment>
        <translation>Visto: empieza desde el principio</translation>
    </message>
</context>
<context>
    <name>Format</name>
    <message>
        <source>%1 KB/s</source>
        <comment>Transfer speed in kilobytes per second</comment>
        <translation>%1 KB/s</translation>
    </message>
    <message>
        <source>%1 MB/s</source>
        <comment>Transfer speed in megabytes per second</comment>
        <translation>%1 MB/s</translation>
    </message>
    <message>
        <source>%1 GB/s</source>
        <comment>Transfer speed in gigabytes per second</comment>
        <translation>%1 GB/s</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <comment>Byte count in kilobytes</comment>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <comment>Byte count in megabytes</comment>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <comment>Byte count in gigabytes</comment>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 TB</source>
        <comment>Byte count in terabytes</comment>
        <translation>%1 TB</translation>
    </message>
    <message>
        <source>%1 PB</source>
        <comment>Byte count in petabytes</comment>
        <translation>%1 PB</translation>
    </message>
    <message>
        <source>Zero KB</source>
        <comment>Byte count of zero</comment>
        <translation>0 KB</translation>
    </message>
    <message>
        <source>%1 byte</source>
        <comment>Byte count of one byte</comment>
        <translation>%1 byte</translation>
    </message>
    <message numerus="yes">
        <source>%1 bytes</source>
        <comment>Byte count in bytes</comment>
        <translation>
            <numerusform>%1 byte</numerusform>
            <numerusform>%1 bytes</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>HUDTooltip</name>
    <message>
        <source>Shortcut: %1</source>
        <extracomment>Screen reader hint; the argument is a keyboard shortcut such as Ctrl+F</extracomment>
        <translation>Atajo: %1</translation>
    </message>
</context>
<context>
    <name>PlayerHUD</name>
    <message>
        <source>Playback controls</source>
        <translation>Controles de reproducción</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volumen</translation>
    </message>
    <message>
        <source>Back 10 seconds</source>
        <translation>Retroceder 10 segundos</translation>
    </message>
    <message>
        <source>Forward 10 seconds</source>
        <translation>Avanzar 10 segundos</translation>
    </message>
    <message>
        <source>Audio &amp; Subtitles</source>
        <translation>Audio y subtítulos</translation>
    </message>
    <message>
        <source>Session info</source>
        <translation>Información de la sesión</translation>
    </message>
    <message>
        <source>Playlist</source>
        <translation>Lista de reproducción</translation>
    </message>
    <message>
        <source>Stop and end session</source>
        <translation>Detener y terminar la sesión</translation>
    </message>
    <message>
        <source>Exit Full Screen</source>
        <translation>Salir de pantalla completa</translation>
    </message>
    <message>
        <source>Enter Full Screen</source>
        <translation>Entrar en pantalla completa</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pausa</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Reproducir</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>Activar sonido</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>Silenciar</translation>
    </message>
</context>
<context>
    <name>PlayerOverlay</name>
    <message>
        <source>Download stalled</source>
        <translation>La descarga se ha detenido</translation>
    </message>
    <message>
        <source>Downloading has made no progress, and automatic retries didn’t restart it. Try again, or stop playback.</source>
        <translation>La descarga no avanza y los reintentos automáticos no la han reanudado. Inténtalo de nuevo o detén la reproducción.</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Reintentar</translation>
    </message>
    <message>
        <source>Cache limit too small</source>
        <translation>Límite de caché demasiado pequeño</translation>
    </message>
    <message>
        <source>Unsupported format</source>
        <translation>Formato no compatible</translation>
    </message>
    <message>
        <source>Playback stopped</source>
        <translation>Reproducción detenida</translation>
    </message>
    <message>
        <source>Disk full</source>
        <translation>Disco lleno</translation>
    </message>
    <message>
        <source>Cache error</source>
        <translation>Error de la caché</translation>
    </message>
    <message>
        <source>Video engine unavailable</source>
        <translation>Motor de vídeo no disponible</translation>
    </message>
    <message>
        <source>The built-in media engine can’t decode this file. Kestrin doesn’t transcode video.</source>
        <translation>El motor multimedia integrado no puede decodificar este archivo. Kestrin no transcodifica vídeo.</translation>
    </message>
    <message>
        <source>This AVI file’s index is missing or damaged, so Kestrin can’t stream it. Kestrin doesn’t repair files.</source>
        <translation>Falta el índice de este archivo AVI o está dañado, así que Kestrin no puede reproducirlo en streaming. Kestrin no repara archivos.</translation>
    </message>
    <message>
        <source>Kestrin couldn’t read the data this video needs. Open the file again to retry.</source>
        <translation>Kestrin no pudo leer los datos que necesita este vídeo. Vuelve a abrir el archivo para reintentarlo.</translation>
    </message>
    <message>
        <source>The disk has no free space left for the temporary cache. Free up space, then open the file again.</source>
        <translation>No queda espacio libre en el disco para la caché temporal. Libera espacio y vuelve a abrir el archivo.</translation>
    </message>
    <message>
        <source>Kestrin couldn’t write to its temporary cache. Check the disk, then open the file again.</source>
        <translation>Kestrin no pudo escribir en su caché temporal. Comprueba el disco y vuelve a abrir el archivo.</translation>
    </message>
    <message>
        <source>Kestrin’s video engine isn’t compatible with this version of Linux. Update or reinstall Kestrin.</source>
        <translation>El motor de vídeo de Kestrin no es compatible con esta versión de Linux. Actualiza o reinstala Kestrin.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Choose Another File</source>
        <translation>Elegir otro archivo</translation>
    </message>
</context>
<context>
    <name>PlayerScreen</name>
    <message>
        <source>Video</source>
        <translation>Vídeo</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Título</translation>
    </message>
    <message>
        <source>Buffering</source>
        <translation>Almacenando en búfer</translation>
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
        <translation>Posición</translation>
    </message>
</context>
<context>
    <name>PlayerToast</name>
    <message>
        <source>You’re offline — playing from cache. Downloading resumes automatically.</source>
        <translation>Estás sin conexión: se reproduce desde la caché. La descarga se reanudará automáticamente.</translation>
    </message>
    <message>
        <source>Resumed at %1</source>
        <translation>Reanudado en %1</translation>
    </message>
    <message>
        <source>Start Over</source>
        <translation>Empezar de nuevo</translation>
    </message>
</context>
<context>
    <name>PlaylistPanel</name>
    <message>
        <source>Playlist</source>
        <translation>Lista de reproducción</translation>
    </message>
</context>
<context>
    <name>PlaylistRow</name>
    <message>
        <source>Now playing</source>
        <translation>Reproduciendo ahora</translation>
    </message>
    <message>
        <source>Now playing · %1 of %2</source>
        <translation>Reproduciendo ahora · %1 de %2</translation>
    </message>
    <message>
        <source>%1 · Played</source>
        <translation>%1 · Reproducido</translation>
    </message>
    <message>
        <source>%1 · Stopped at %2</source>
        <translation>%1 · Detenido en %2</translation>
    </message>
    <message>
        <source>%1 · Watched</source>
        <translation>%1 · Visto</translation>
    </message>
    <message>
        <source>Now playing, %1 of %2</source>
        <translation>Reproduciendo ahora, %1 de %2</translation>
    </message>
    <message>
        <source>%1, played</source>
        <translation>%1, reproducido</translation>
    </message>
    <message>
        <source>%1, stopped at %2</source>
        <translation>%1, detenido en %2</translation>
    </message>
    <message>
        <source>%1, starting</source>
        <translation>%1, iniciando</translation>
    </message>
    <message>
        <source>%1, watched</source>
        <translation>%1, visto</translation>
    </message>
    <message>
        <source>%1, not watched</source>
        <translation>%1, no visto</translation>
    </message>
    <message numerus="yes">
        <source>%1 · %Ln videos</source>
        <extracomment>Playlist header: torrent name and its number of videos</extracomment>
        <translation>
            <numerusform>%1 · %Ln vídeo</numerusform>
            <numerusform>%1 · %Ln vídeos</numerusform>
        </translation>
    </message>
    <message>
        <source>Choosing another file saves your position and ends the current session.</source>
        <translation>Al elegir otro archivo, se guarda tu posición y termina la sesión actual.</translation>
    </message>
    <message numerus="yes">
        <source>%Ln other files aren’t videos and are hidden.</source>
        <translation>
            <numerusform>Hay %Ln archivo más que no es un vídeo y está oculto.</numerusform>
            <numerusform>Hay %Ln archivos más que no son vídeos y están ocultos.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SessionInfoPopover</name>
    <message>
        <source>Session info</source>
        <translation>Información de la sesión</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>Sesión</translation>
    </message>
    <message>
        <source>Heading</source>
        <translation>Encabezado</translation>
    </message>
    <message>
        <source>Waiting for the session…</source>
        <translation>Esperando la sesión…</translation>
    </message>
    <message>
        <source>Disk cache</source>
        <translation>Caché en disco</translation>
    </message>
    <message>
        <source>Temporary data is deleted when the session stops.</source>
        <translation>Los datos temporales se eliminan cuando se detiene la sesión.</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Descarga</translation>
    </message>
    <message>
        <source>Upload</source>
        <translation>Subida</translation>
    </message>
    <message>
        <source>Peers</source>
        <translation>Pares</translation>
    </message>
    <message>
        <source>Downloaded ahead</source>
        <translation>Descargado por adelantado</translation>
    </message>
</context>
<context>
    <name>SessionStatusText</name>
    <message>
        <source>%1%</source>
        <comment>CPU load in the status chip, percent of one core</comment>
        <translation>%1 %</translation>
    </message>
    <message numerus="yes">
        <source>%n peers</source>
        <comment>Connected peer count in the status chip</comment>
        <translation>
            <numerusform>%n par</numerusform>
            <numerusform>%n pares</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 KB</source>
        <comment>Cache used in the status chip, in kilobytes</comment>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <comment>Cache used in the status chip, in megabytes</comment>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <comment>Cache used in the status chip, in gigabytes</comment>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <comment>Cache used of the session budget</comment>
        <translation>%1 de %2</translation>
    </message>
    <message>
        <source>Download %1, upload %2, %3, cache %4</source>
        <comment>VoiceOver value of the status chip</comment>
        <translation>Descarga %1, subida %2, %3, caché %4</translation>
    </message>
    <message>
        <source>Buffering</source>
        <translation>Almacenando en búfer</translation>
    </message>
    <message>
        <source>Download %1</source>
        <translation>Descarga %1</translation>
    </message>
    <message>
        <source>Upload %1</source>
        <translation>Subida %1</translation>
    </message>
    <message numerus="yes">
        <source>CPU load, %n percent</source>
        <comment>VoiceOver text of the CPU item</comment>
        <translation>
            <numerusform>Carga de la CPU, %n por ciento</numerusform>
            <numerusform>Carga de la CPU, %n por ciento</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>StatusChip</name>
    <message>
        <source>Session status</source>
        <translation>Estado de la sesión</translation>
    </message>
    <message>
        <source>Buffering</source>
        <translation>Almacenando en búfer</translation>
    </message>
    <message>
        <source>CPU load: %1 of one processor core</source>
        <translation>Carga de la CPU: %1 de un núcleo del procesador</translation>
    </message>
</context>
<context>
    <name>SubtitleFile</name>
    <message>
        <source>File</source>
        <comment>Subtitle track detail: loaded from a subtitle file of the torrent</comment>
        <translation>Archivo</translation>
    </message>
    <message>
        <source>Forced</source>
        <comment>Subtitle track flag</comment>
        <translation>Forzados</translation>
    </message>
    <message>
        <source>SDH</source>
        <comment>Subtitle track flag: subtitles for the deaf and hard of hearing</comment>
        <translation>Para sordos</translation>
    </message>
</context>
<context>
    <name>SubtitleGroupText</name>
    <message numerus="yes">
        <source>%1, %n files, expanded</source>
        <comment>VoiceOver label of an open subtitle section: title, file count</comment>
        <translation>
            <numerusform>%1, %n archivo, expandido</numerusform>
            <numerusform>%1, %n archivos, expandido</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1, %n files, collapsed</source>
        <comment>VoiceOver label of a closed subtitle section: title, file count</comment>
        <translation>
            <numerusform>%1, %n archivo, contraído</numerusform>
            <numerusform>%1, %n archivos, contraído</numerusform>
        </translation>
    </message>
    <message>
        <source>loaded</source>
        <comment>VoiceOver: the subtitle file is already loaded</comment>
        <translation>cargado</translation>
    </message>
    <message>
        <source>in %1</source>
        <comment>VoiceOver: the folder of a subtitle file</comment>
        <translation>en %1</translation>
    </message>
</context>
<context>
    <name>SubtitleGroups</name>
    <message>
        <source>Torrent</source>
        <comment>Subtitle picker section for files at the top level of the torrent</comment>
        <translation>Torrent</translation>
    </message>
    <message>
        <source>For This Video</source>
        <comment>Subtitle picker section for the files of the playing video</comment>
        <translation>Para este vídeo</translation>
    </message>
</context>
<context>
    <name>SubtitlePickerSheet</name>
    <message>
        <source>Choose Subtitle from Torrent</source>
        <translation>Elegir subtítulos del torrent</translation>
    </message>
    <message>
        <source>Only the file you choose is downloaded. Subtitle files share an 8 MB limit.</source>
        <translation>Solo se descarga el archivo que elijas. Los archivos de subtítulos comparten un límite de 8 MB.</translation>
    </message>
    <message>
        <source>Search files</source>
        <translation>Buscar archivos</translation>
    </message>
    <message>
        <source>Subtitle files</source>
        <translation>Archivos de subtítulos</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Load Subtitle</source>
        <translation>Cargar subtítulos</translation>
    </message>
    <message>
        <source>No Subtitle Files</source>
        <translation>No hay archivos de subtítulos</translation>
    </message>
    <message>
        <source>This torrent has no SRT, ASS, SSA or VTT files.</source>
        <translation>Este torrent no tiene archivos SRT, ASS, SSA ni VTT.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Reintentar</translation>
    </message>
    <message>
        <source>Loaded</source>
        <translation>Cargado</translation>
    </message>
    <message>
        <source>No files match</source>
        <translation>Ningún archivo coincide</translation>
    </message>
    <message>
        <source>Loading “%1”…</source>
        <translation>Cargando «%1»…</translation>
    </message>
</context>
<context>
    <name>SubtitleSizePicker</name>
    <message>
        <source>Subtitle size</source>
        <translation>Tamaño de los subtítulos</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Tamaño</translation>
    </message>
</context>
<context>
    <name>TracksPopover</name>
    <message>
        <source>Audio &amp; Subtitles</source>
        <translation>Audio y subtítulos</translation>
    </message>
    <message>
        <source>Off</source>
        <comment>Subtitles off</comment>
        <translation>Desactivados</translation>
    </message>
    <message>
        <source>Unavailable</source>
        <comment>Subtitle file that could not be loaded</comment>
        <translation>No disponible</translation>
    </message>
    <message>
        <source>Loading…</source>
        <comment>Subtitle file still downloading</comment>
        <translation>Cargando…</translation>
    </message>
    <message>
        <source>Choose Subtitle from Torrent…</source>
        <translation>Elegir subtítulos del torrent…</translation>
    </message>
    <message>
        <source>Heading</source>
        <translation>Encabezado</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>No audio tracks</source>
        <translation>No hay pistas de audio</translation>
    </message>
    <message>
        <source>Subtitles</source>
        <translation>Subtítulos</translation>
    </message>
    <message>
        <source>No subtitle files match this video’s name.</source>
        <translation>Ningún archivo de subtítulos coincide con el nombre de este vídeo.</translation>
    </message>
</context>
<context>
    <name>UninstallerLauncher</name>
    <message>
        <source>Uninstaller Not Found</source>
        <translation>No se encontró el desinstalador</translation>
    </message>
    <message>
        <source>This copy of Kestrin doesn’t include the uninstaller. Open the Kestrin archive and run Uninstall Kestrin.</source>
        <translation>Esta copia de Kestrin no incluye el desinstalador. Abre el archivo comprimido de Kestrin y ejecuta Uninstall Kestrin.</translation>
    </message>
    <message>
        <source>Couldn’t Open the Uninstaller</source>
        <translation>No se pudo abrir el desinstalador</translation>
    </message>
    <message>
        <source>Kestrin couldn’t start the uninstaller. Nothing was removed. Try again, or run Uninstall Kestrin from the Kestrin archive.</source>
        <translation>Kestrin no pudo iniciar el desinstalador. No se eliminó nada. Inténtalo de nuevo o ejecuta Uninstall Kestrin desde el archivo comprimido de Kestrin.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
</context>
<context>
    <name>UpdateDialogs</name>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>Open Website</source>
        <translation>Abrir el sitio web</translation>
    </message>
</context>
<context>
    <name>UpdateInstallAlert</name>
    <message>
        <source>Stop playback and install the update?</source>
        <translation>¿Detener la reproducción e instalar la actualización?</translation>
    </message>
    <message>
        <source>Kestrin quits to install Kestrin %1 and opens again. Your position is saved and playback resumes where you left off.</source>
        <translation>Kestrin se cerrará para instalar Kestrin %1 y volverá a abrirse. Tu posición se guarda y la reproducción continúa donde la dejaste.</translation>
    </message>
    <message>
        <source>Stop and Install</source>
        <translation>Detener e instalar</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Más tarde</translation>
    </message>
</context>
<context>
    <name>UpdateInstallProblemAlert</name>
    <message>
        <source>Update Not Installed</source>
        <translation>No se instaló la actualización</translation>
    </message>
    <message>
        <source>Kestrin couldn’t finish closing safely, so it didn’t install the update. Kestrin is still open. Try again, or keep using Kestrin.</source>
        <translation>Kestrin no pudo terminar de cerrarse de forma segura, así que no instaló la actualización. Kestrin sigue abierto. Inténtalo de nuevo o sigue usando Kestrin.</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Reintentar</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>Ahora no</translation>
    </message>
    <message>
        <source>Kestrin Didn’t Quit</source>
        <translation>Kestrin no se cerró</translation>
    </message>
    <message>
        <source>Kestrin couldn’t finish closing safely, and an update is waiting to install, so it stayed open. Quit again to retry.</source>
        <translation>Kestrin no pudo terminar de cerrarse de forma segura y hay una actualización pendiente de instalar, así que siguió abierto. Vuelve a salir para reintentarlo.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
</context>
<context>
    <name>UpdateSettingsText</name>
    <message>
        <source>Updates are signed by Tarrow and verified before they install. A check or a failed download never interrupts playback.</source>
        <translation>Las actualizaciones están firmadas por Tarrow y se verifican antes de instalarse. Ni una búsqueda ni una descarga fallida interrumpen nunca la reproducción.</translation>
    </message>
    <message>
        <source>Installed when you quit Kestrin, never during playback</source>
        <translation>Se instalan al salir de Kestrin, nunca durante la reproducción</translation>
    </message>
    <message>
        <source>About once a day · Not checked yet</source>
        <translation>Aproximadamente una vez al día · Aún no se ha buscado</translation>
    </message>
    <message>
        <source>About once a day · Last checked %1</source>
        <translation>Aproximadamente una vez al día · Última búsqueda: %1</translation>
    </message>
    <message>
        <source>Kestrin %1 (%2)</source>
        <translation>Kestrin %1 (%2)</translation>
    </message>
    <message>
        <source>Updates are off in this build.</source>
        <translation>Las actualizaciones están desactivadas en esta compilación.</translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Buscando…</translation>
    </message>
    <message>
        <source>Kestrin %1 is available</source>
        <translation>Kestrin %1 está disponible</translation>
    </message>
    <message>
        <source>You’re up to date</source>
        <translation>Tienes la versión más reciente</translation>
    </message>
    <message>
        <source>Automatic checks are off. You can still check manually.</source>
        <translation>Las búsquedas automáticas están desactivadas. Aún puedes buscar manualmente.</translation>
    </message>
</context>
<context>
    <name>UpdateUnavailableAlert</name>
    <message>
        <source>Updates Are Off in This Build</source>
        <translation>Las actualizaciones están desactivadas en esta compilación</translation>
    </message>
    <message>
        <source>This build of Kestrin doesn’t check for updates.</source>
        <translation>Esta compilación de Kestrin no busca actualizaciones.</translation>
    </message>
    <message>
        <source>Can’t Check for Updates</source>
        <translation>No se pueden buscar actualizaciones</translation>
    </message>
    <message>
        <source>This copy of Kestrin isn’t set up to check for updates. Download the latest version from the Kestrin website.</source>
        <translation>Esta copia de Kestrin no está configurada para buscar actualizaciones. Descarga la versión más reciente desde el sitio web de Kestrin.</translation>
    </message>
</context>
<context>
    <name>UpdaterDialogs</name>
    <message>
        <source>Kestrin Update</source>
        <translation>Actualización de Kestrin</translation>
    </message>
    <message>
        <source>Kestrin %1 is available.</source>
        <translation>Kestrin %1 está disponible.</translation>
    </message>
    <message>
        <source>It downloads now and installs when Kestrin restarts.</source>
        <translation>Se descarga ahora y se instala cuando Kestrin se reinicie.</translation>
    </message>
    <message>
        <source>Install Update</source>
        <translation>Instalar actualización</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Más tarde</translation>
    </message>
    <message>
        <source>You’re up to date.</source>
        <translation>Tienes la versión más reciente.</translation>
    </message>
    <message>
        <source>The update check or download failed (error %1). Kestrin keeps working as before.</source>
        <translation>No se pudo buscar o descargar la actualización (error %1). Kestrin sigue funcionando como antes.</translation>
    </message>
    <message>
        <source>Check for updates automatically?</source>
        <translation>¿Buscar actualizaciones automáticamente?</translation>
    </message>
    <message>
        <source>Kestrin can check about once a day. Updates never interrupt playback.</source>
        <translation>Kestrin puede buscar aproximadamente una vez al día. Las actualizaciones nunca interrumpen la reproducción.</translation>
    </message>
    <message>
        <source>Automatically download and install updates</source>
        <translation>Descargar e instalar actualizaciones automáticamente</translation>
    </message>
    <message>
        <source>Check Automatically</source>
        <translation>Buscar automáticamente</translation>
    </message>
    <message>
        <source>Don’t Check</source>
        <translation>No buscar</translation>
    </message>
</context>
<context>
    <name>UpdatesSection</name>
    <message>
        <source>Automatically check for updates</source>
        <translation>Buscar actualizaciones automáticamente</translation>
    </message>
    <message>
        <source>Automatically download and install updates</source>
        <translation>Descargar e instalar actualizaciones automáticamente</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Buscar actualizaciones…</translation>
    </message>
</context>
</TS>
