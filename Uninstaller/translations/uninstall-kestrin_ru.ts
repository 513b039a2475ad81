<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>AppVerificationProblem</name>
    <message>
        <source>Not an app bundle</source>
        <translation>Не пакет приложения</translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app</source>
        <translation>Пропущено: не проверенная копия Kestrin</translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app (the executable is missing)</source>
        <translation>Пропущено: не проверенная копия Kestrin (нет исполняемого файла)</translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app (the code signature is not valid)</source>
        <translation>Пропущено: не проверенная копия Kestrin (недействительная подпись)</translation>
    </message>
</context>
<context>
    <name>ItemCategory</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Recent torrent copies</source>
        <translation>Копии недавних торрентов</translation>
    </message>
    <message>
        <source>Playback history and positions</source>
        <translation>История и позиции воспроизведения</translation>
    </message>
    <message>
        <source>Temporary cache and update downloads</source>
        <translation>Временный кэш и загрузки обновлений</translation>
    </message>
    <message>
        <source>Logs and saved window state</source>
        <translation>Журналы и сохранённое состояние окон</translation>
    </message>
    <message>
        <source>Kestrin app</source>
        <translation>Приложение Kestrin</translation>
    </message>
</context>
<context>
    <name>RemovalReason</name>
    <message>
        <source>System error %1</source>
        <translation>Системная ошибка %1</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>Доступ запрещён</translation>
    </message>
    <message>
        <source>A symbolic link in the path was refused</source>
        <translation>Символическая ссылка в пути отклонена</translation>
    </message>
    <message>
        <source>Not owned by this user</source>
        <translation>Не принадлежит этому пользователю</translation>
    </message>
    <message>
        <source>Another volume is mounted inside; it was not entered</source>
        <translation>Внутри смонтирован другой том; он не затронут</translation>
    </message>
    <message>
        <source>Changed since it was checked</source>
        <translation>Изменилось после проверки</translation>
    </message>
    <message>
        <source>Folder nesting is too deep</source>
        <translation>Слишком глубокая вложенность папок</translation>
    </message>
    <message>
        <source>Kestrin is still running</source>
        <translation>Kestrin всё ещё запущен</translation>
    </message>
    <message>
        <source>It was created again after removal</source>
        <translation>Создано заново после удаления</translation>
    </message>
    <message>
        <source>A parent is not a folder</source>
        <translation>Родительский элемент — не папка</translation>
    </message>
    <message>
        <source>Not a valid path below its folder</source>
        <translation>Недопустимый путь внутри своей папки</translation>
    </message>
</context>
<context>
    <name>Uninstaller</name>
    <message>
        <source>Uninstall Kestrin?</source>
        <translation>Удалить Kestrin?</translation>
    </message>
    <message>
        <source>This permanently removes Kestrin and its data for the user “%1”. Other users on this computer are not affected.</source>
        <translation>Kestrin и его данные будут безвозвратно удалены для пользователя «%1». Других пользователей этого компьютера это не затронет.</translation>
    </message>
    <message>
        <source>Will be removed</source>
        <translation>Будет удалено</translation>
    </message>
    <message>
        <source>Your original .torrent files, exports and downloaded files</source>
        <translation>Ваши исходные файлы .torrent, экспортированные и загруженные файлы</translation>
    </message>
    <message>
        <source>Stays on your computer</source>
        <translation>Останется на компьютере</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Uninstall…</source>
        <translation>Удалить…</translation>
    </message>
    <message>
        <source>Waiting for Kestrin to Quit…</source>
        <translation>Ожидание завершения Kestrin…</translation>
    </message>
    <message>
        <source>Kestrin is saving your playback position and cleaning up its temporary files.</source>
        <translation>Kestrin сохраняет позицию воспроизведения и удаляет свои временные файлы.</translation>
    </message>
    <message>
        <source>Waiting for Kestrin</source>
        <translation>Ожидание Kestrin</translation>
    </message>
    <message>
        <source>Removing Kestrin…</source>
        <translation>Удаление Kestrin…</translation>
    </message>
    <message>
        <source>Don’t restart your computer or open Kestrin until this finishes.</source>
        <translation>Не перезагружайте компьютер и не открывайте Kestrin, пока удаление не закончится.</translation>
    </message>
    <message>
        <source>Uninstall progress</source>
        <translation>Ход удаления</translation>
    </message>
    <message>
        <source>Kestrin Didn’t Quit</source>
        <translation>Kestrin не завершился</translation>
    </message>
    <message>
        <source>Nothing was deleted. Finish or stop playback, close any Kestrin dialog, then try again. If Kestrin still doesn’t quit, choose Kestrin › Quit Kestrin yourself.</source>
        <translation>Ничего не удалено. Завершите или остановите воспроизведение, закройте все диалоги Kestrin и повторите попытку. Если Kestrin всё равно не завершается, выберите Kestrin › Завершить Kestrin сами.</translation>
    </message>
    <message>
        <source>Quit Uninstaller</source>
        <translation>Выйти из программы удаления</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Kestrin Was Uninstalled</source>
        <translation>Kestrin удалён</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source>Uninstall Incomplete</source>
        <translation>Удаление не завершено</translation>
    </message>
    <message>
        <source>Some items could not be removed. They are still on your computer:</source>
        <translation>Некоторые элементы не удалось удалить. Они остались на компьютере:</translation>
    </message>
    <message>
        <source>Copy Paths</source>
        <translation>Скопировать пути</translation>
    </message>
    <message>
        <source>Reveal in File Manager</source>
        <translation>Показать в файловом менеджере</translation>
    </message>
    <message>
        <source>Kestrin Isn’t Installed</source>
        <translation>Kestrin не установлен</translation>
    </message>
    <message>
        <source>No Kestrin app or app data was found for “%1”. Nothing was changed.</source>
        <translation>Приложение Kestrin и его данные для «%1» не найдены. Ничего не изменено.</translation>
    </message>
    <message>
        <source>Found</source>
        <translation>Найдено</translation>
    </message>
    <message>
        <source>Not found</source>
        <translation>Не найдено</translation>
    </message>
    <message>
        <source>waiting</source>
        <translation>ожидание</translation>
    </message>
    <message>
        <source>removing</source>
        <translation>удаление</translation>
    </message>
    <message>
        <source>removed</source>
        <translation>удалено</translation>
    </message>
    <message>
        <source>could not be removed</source>
        <translation>не удалось удалить</translation>
    </message>
    <message>
        <source>The app and its data for “%1” were removed. Items that were already gone: %2. Your original .torrent files and downloads were not touched.</source>
        <translation>Приложение и его данные для «%1» удалены. Элементов, которых уже не было: %2. Ваши исходные файлы .torrent и загрузки не затронуты.</translation>
    </message>
    <message>
        <source>Uninstall Kestrin</source>
        <translation>Удалить Kestrin</translation>
    </message>
    <message>
        <source>Permanently remove Kestrin and its data?</source>
        <translation>Удалить Kestrin и его данные безвозвратно?</translation>
    </message>
    <message>
        <source>This can’t be undone. The app, your settings, playback history and positions, recent torrent copies and cache are deleted. If Kestrin is open, it is asked to quit first.</source>
        <translation>Это действие нельзя отменить. Будут удалены приложение, ваши настройки, история и позиции воспроизведения, копии недавних торрентов и кэш. Если Kestrin открыт, его сначала попросят завершиться.</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>Удалить</translation>
    </message>
</context>
</TS>
