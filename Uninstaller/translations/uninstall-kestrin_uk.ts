<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="uk" sourcelanguage="en">
<context>
    <name>AppVerificationProblem</name>
    <message>
        <source>Not an app bundle</source>
        <translation>Не пакет застосунку</translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app</source>
        <translation>Пропущено: не перевірена копія Kestrin</translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app (the executable is missing)</source>
        <translation>Пропущено: не перевірена копія Kestrin (немає виконуваного файлу)</translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app (the code signature is not valid)</source>
        <translation>Пропущено: не перевірена копія Kestrin (недійсний підпис)</translation>
    </message>
</context>
<context>
    <name>ItemCategory</name>
    <message>
        <source>Settings</source>
        <translation>Налаштування</translation>
    </message>
    <message>
        <source>Recent torrent copies</source>
        <translation>Копії нещодавніх торентів</translation>
    </message>
    <message>
        <source>Playback history and positions</source>
        <translation>Історія та позиції відтворення</translation>
    </message>
    <message>
        <source>Temporary cache and update downloads</source>
        <translation>Тимчасовий кеш і завантаження оновлень</translation>
    </message>
    <message>
        <source>Logs and saved window state</source>
        <translation>Журнали та збережений стан вікон</translation>
    </message>
    <message>
        <source>Kestrin app</source>
        <translation>Застосунок Kestrin</translation>
    </message>
</context>
<context>
    <name>RemovalReason</name>
    <message>
        <source>System error %1</source>
        <translation>Системна помилка %1</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>Доступ заборонено</translation>
    </message>
    <message>
        <source>A symbolic link in the path was refused</source>
        <translation>Символічне посилання в шляху відхилено</translation>
    </message>
    <message>
        <source>Not owned by this user</source>
        <translation>Не належить цьому користувачеві</translation>
    </message>
    <message>
        <source>Another volume is mounted inside; it was not entered</source>
        <translation>Усередині змонтовано інший том; його не зачеплено</translation>
    </message>
    <message>
        <source>Changed since it was checked</source>
        <translation>Змінилося після перевірки</translation>
    </message>
    <message>
        <source>Folder nesting is too deep</source>
        <translation>Надто глибока вкладеність папок</translation>
    </message>
    <message>
        <source>Kestrin is still running</source>
        <translation>Kestrin досі працює</translation>
    </message>
    <message>
        <source>It was created again after removal</source>
        <translation>Створено знову після видалення</translation>
    </message>
    <message>
        <source>A parent is not a folder</source>
        <translation>Батьківський елемент — не папка</translation>
    </message>
    <message>
        <source>Not a valid path below its folder</source>
        <translation>Неприпустимий шлях у своїй папці</translation>
    </message>
</context>
<context>
    <name>Uninstaller</name>
    <message>
        <source>Uninstall Kestrin?</source>
        <translation>Видалити Kestrin?</translation>
    </message>
    <message>
        <source>This permanently removes Kestrin and its data for the user “%1”. Other users on this computer are not affected.</source>
        <translation>Kestrin і його дані буде остаточно видалено для користувача «%1». Інших користувачів цього комп’ютера це не торкнеться.</translation>
    </message>
    <message>
        <source>Will be removed</source>
        <translation>Буде видалено</translation>
    </message>
    <message>
        <source>Your original .torrent files, exports and downloaded files</source>
        <translation>Ваші оригінальні файли .torrent, експортовані та завантажені файли</translation>
    </message>
    <message>
        <source>Stays on your computer</source>
        <translation>Залишиться на комп’ютері</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Uninstall…</source>
        <translation>Видалити…</translation>
    </message>
    <message>
        <source>Waiting for Kestrin to Quit…</source>
        <translation>Очікування завершення Kestrin…</translation>
    </message>
    <message>
        <source>Kestrin is saving your playback position and cleaning up its temporary files.</source>
        <translation>Kestrin зберігає позицію відтворення та прибирає свої тимчасові файли.</translation>
    </message>
    <message>
        <source>Waiting for Kestrin</source>
        <translation>Очікування Kestrin</translation>
    </message>
    <message>
        <source>Removing Kestrin…</source>
        <translation>Видалення Kestrin…</translation>
    </message>
    <message>
        <source>Don’t restart your computer or open Kestrin until this finishes.</source>
        <translation>Не перезавантажуйте комп’ютер і не відкривайте Kestrin, доки видалення не завершиться.</translation>
    </message>
    <message>
        <source>Uninstall progress</source>
        <translation>Перебіг видалення</translation>
    </message>
    <message>
        <source>Kestrin Didn’t Quit</source>
        <translation>Kestrin не завершився</translation>
    </message>
    <message>
        <source>Nothing was deleted. Finish or stop playback, close any Kestrin dialog, then try again. If Kestrin still doesn’t quit, choose Kestrin › Quit Kestrin yourself.</source>
        <translation>Нічого не видалено. Завершіть або зупиніть відтворення, закрийте всі діалоги Kestrin і спробуйте ще раз. Якщо Kestrin і далі не завершується, виберіть Kestrin › Завершити Kestrin самостійно.</translation>
    </message>
    <message>
        <source>Quit Uninstaller</source>
        <translation>Вийти з програми видалення</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Повторити</translation>
    </message>
    <message>
        <source>Kestrin Was Uninstalled</source>
        <translation>Kestrin видалено</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Вийти</translation>
    </message>
    <message>
        <source>Uninstall Incomplete</source>
        <translation>Видалення не завершено</translation>
    </message>
    <message>
        <source>Some items could not be removed. They are still on your computer:</source>
        <translation>Деякі елементи не вдалося видалити. Вони залишилися на комп’ютері:</translation>
    </message>
    <message>
        <source>Copy Paths</source>
        <translation>Копіювати шляхи</translation>
    </message>
    <message>
        <source>Reveal in File Manager</source>
        <translation>Показати у файловому менеджері</translation>
    </message>
    <message>
        <source>Kestrin Isn’t Installed</source>
        <translation>Kestrin не встановлено</translation>
    </message>
    <message>
        <source>No Kestrin app or app data was found for “%1”. Nothing was changed.</source>
        <translation>Для «%1» не знайдено ні застосунку Kestrin, ні його даних. Нічого не змінено.</translation>
    </message>
    <message>
        <source>Found</source>
        <translation>Знайдено</translation>
    </message>
    <message>
        <source>Not found</source>
        <translation>Не знайдено</translation>
    </message>
    <message>
        <source>waiting</source>
        <translation>очікування</translation>
    </message>
    <message>
        <source>removing</source>
        <translation>видалення</translation>
    </message>
    <message>
        <source>removed</source>
        <translation>видалено</translation>
    </message>
    <message>
        <source>could not be removed</source>
        <translation>не вдалося видалити</translation>
    </message>
    <message>
        <source>The app and its data for “%1” were removed. Items that were already gone: %2. Your original .torrent files and downloads were not touched.</source>
        <translation>Застосунок і його дані для «%1» видалено. Елементів, яких уже не було: %2. Ваші оригінальні файли .torrent і завантаження не змінено.</translation>
    </message>
    <message>
        <source>Uninstall Kestrin</source>
        <translation>Видалити Kestrin</translation>
    </message>
    <message>
        <source>Permanently remove Kestrin and its data?</source>
        <translation>Остаточно видалити Kestrin і його дані?</translation>
    </message>
    <message>
        <source>This can’t be undone. The app, your settings, playback history and positions, recent torrent copies and cache are deleted. If Kestrin is open, it is asked to quit first.</source>
        <translation>Цю дію не можна скасувати. Буде видалено застосунок, ваші налаштування, історію та позиції відтворення, копії нещодавніх торентів і кеш. Якщо Kestrin відкритий, його спершу попросять завершитися.</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>Видалити</translation>
    </message>
</context>
</TS>
