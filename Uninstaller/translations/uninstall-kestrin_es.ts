<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name>AppVerificationProblem</name>
    <message>
        <source>Not an app bundle</source>
        <translation>No es un paquete de la aplicación</translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app</source>
        <translation>Omitido: no es una copia verificada de Kestrin</translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app (the executable is missing)</source>
        <translation>Omitido: no es una copia verificada de Kestrin (falta el ejecutable)</translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app (the code signature is not valid)</source>
        <translation>Omitido: no es una copia verificada de Kestrin (la firma no es válida)</translation>
    </message>
</context>
<context>
    <name>ItemCategory</name>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>Recent torrent copies</source>
        <translation>Copias de torrents recientes</translation>
    </message>
    <message>
        <source>Playback history and positions</source>
        <translation>Historial y posiciones de reproducción</translation>
    </message>
    <message>
        <source>Temporary cache and update downloads</source>
        <translation>Caché temporal y descargas de actualizaciones</translation>
    </message>
    <message>
        <source>Logs and saved window state</source>
        <translation>Registros y estado guardado de las ventanas</translation>
    </message>
    <message>
        <source>Kestrin app</source>
        <translation>Aplicación Kestrin</translation>
    </message>
</context>
<context>
    <name>RemovalReason</name>
    <message>
        <source>System error %1</source>
        <translation>Error del sistema %1</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>Permiso denegado</translation>
    </message>
    <message>
        <source>A symbolic link in the path was refused</source>
        <translation>Se rechazó un enlace simbólico en la ruta</translation>
    </message>
    <message>
        <source>Not owned by this user</source>
        <translation>No pertenece a este usuario</translation>
    </message>
    <message>
        <source>Another volume is mounted inside; it was not entered</source>
        <translation>Hay otro volumen montado dentro; no se ha entrado en él</translation>
    </message>
    <message>
        <source>Changed since it was checked</source>
        <translation>Ha cambiado desde que se comprobó</translation>
    </message>
    <message>
        <source>Folder nesting is too deep</source>
        <translation>Demasiados niveles de carpetas anidadas</translation>
    </message>
    <message>
        <source>Kestrin is still running</source>
        <translation>Kestrin sigue en ejecución</translation>
    </message>
    <message>
        <source>It was created again after removal</source>
        <translation>Se volvió a crear después de eliminarlo</translation>
    </message>
    <message>
        <source>A parent is not a folder</source>
        <translation>Un elemento superior no es una carpeta</translation>
    </message>
    <message>
        <source>Not a valid path below its folder</source>
        <translation>No es una ruta válida dentro de su carpeta</translation>
    </message>
</context>
<context>
    <name>Uninstaller</name>
    <message>
        <source>Uninstall Kestrin?</source>
        <translation>¿Desinstalar Kestrin?</translation>
    </message>
    <message>
        <source>This permanently removes Kestrin and its data for the user “%1”. Other users on this computer are not affected.</source>
        <translation>Se eliminarán de forma permanente Kestrin y sus datos para el usuario «%1». Los demás usuarios de este ordenador no se verán afectados.</translation>
    </message>
    <message>
        <source>Will be removed</source>
        <translation>Se eliminará</translation>
    </message>
    <message>
        <source>Your original .torrent files, exports and downloaded files</source>
        <translation>Tus archivos .torrent originales, las exportaciones y los archivos descargados</translation>
    </message>
    <message>
        <source>Stays on your computer</source>
        <translation>Se queda en tu ordenador</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Uninstall…</source>
        <translation>Desinstalar…</translation>
    </message>
    <message>
        <source>Waiting for Kestrin to Quit…</source>
        <translation>Esperando a que Kestrin se cierre…</translation>
    </message>
    <message>
        <source>Kestrin is saving your playback position and cleaning up its temporary files.</source>
        <translation>Kestrin está guardando tu posición de reproducción y limpiando sus archivos temporales.</translation>
    </message>
    <message>
        <source>Waiting for Kestrin</source>
        <translation>Esperando a Kestrin</translation>
    </message>
    <message>
        <source>Removing Kestrin…</source>
        <translation>Eliminando Kestrin…</translation>
    </message>
    <message>
        <source>Don’t restart your computer or open Kestrin until this finishes.</source>
        <translation>No reinicies el ordenador ni abras Kestrin hasta que termine.</translation>
    </message>
    <message>
        <source>Uninstall progress</source>
        <translation>Progreso de la desinstalación</translation>
    </message>
    <message>
        <source>Kestrin Didn’t Quit</source>
        <translation>Kestrin no se cerró</translation>
    </message>
    <message>
        <source>Nothing was deleted. Finish or stop playback, close any Kestrin dialog, then try again. If Kestrin still doesn’t quit, choose Kestrin › Quit Kestrin yourself.</source>
        <translation>No se ha eliminado nada. Termina o detén la reproducción, cierra cualquier diálogo de Kestrin y vuelve a intentarlo. Si Kestrin sigue sin cerrarse, elige tú mismo Kestrin › Salir de Kestrin.</translation>
    </message>
    <message>
        <source>Quit Uninstaller</source>
        <translation>Salir del desinstalador</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Reintentar</translation>
    </message>
    <message>
        <source>Kestrin Was Uninstalled</source>
        <translation>Kestrin se ha desinstalado</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>Uninstall Incomplete</source>
        <translation>Desinstalación incompleta</translation>
    </message>
    <message>
        <source>Some items could not be removed. They are still on your computer:</source>
        <translation>No se pudieron eliminar algunos elementos. Siguen en tu ordenador:</translation>
    </message>
    <message>
        <source>Copy Paths</source>
        <translation>Copiar rutas</translation>
    </message>
    <message>
        <source>Reveal in File Manager</source>
        <translation>Mostrar en el gestor de archivos</translation>
    </message>
    <message>
        <source>Kestrin Isn’t Installed</source>
        <translation>Kestrin no está instalado</translation>
    </message>
    <message>
        <source>No Kestrin app or app data was found for “%1”. Nothing was changed.</source>
        <translation>No se encontró la aplicación Kestrin ni datos suyos para «%1». No se ha cambiado nada.</translation>
    </message>
    <message>
        <source>Found</source>
        <translation>Encontrado</translation>
    </message>
    <message>
        <source>Not found</source>
        <translation>No encontrado</translation>
    </message>
    <message>
        <source>waiting</source>
        <translation>en espera</translation>
    </message>
    <message>
        <source>removing</source>
        <translation>eliminando</translation>
    </message>
    <message>
        <source>removed</source>
        <translation>eliminado</translation>
    </message>
    <message>
        <source>could not be removed</source>
        <translation>no se pudo eliminar</translation>
    </message>
    <message>
        <source>The app and its data for “%1” were removed. Items that were already gone: %2. Your original .torrent files and downloads were not touched.</source>
        <translation>Se eliminaron la aplicación y sus datos para «%1». Elementos que ya no existían: %2. Tus archivos .torrent originales y tus descargas no se han tocado.</translation>
    </message>
    <message>
        <source>Uninstall Kestrin</source>
        <translation>Desinstalar Kestrin</translation>
    </message>
    <message>
        <source>Permanently remove Kestrin and its data?</source>
        <translation>¿Eliminar Kestrin y sus datos de forma permanente?</translation>
    </message>
    <message>
        <source>This can’t be undone. The app, your settings, playback history and positions, recent torrent copies and cache are deleted. If Kestrin is open, it is asked to quit first.</source>
        <translation>Esta acción no se puede deshacer. Se eliminarán la aplicación, tus ajustes, el historial y las posiciones de reproducción, las copias de torrents recientes y la caché. Si Kestrin está abierto, primero se le pedirá que se cierre.</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>Desinstalar</translation>
    </message>
</context>
</TS>
