<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>AppVerificationProblem</name>
    <message>
        <source>Not an app bundle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app (the executable is missing)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skipped: not a verified Kestrin app (the code signature is not valid)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ItemCategory</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recent torrent copies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Playback history and positions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Temporary cache and update downloads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logs and saved window state</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrin app</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RemovalReason</name>
    <message>
        <source>System error %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A symbolic link in the path was refused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not owned by this user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Another volume is mounted inside; it was not entered</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changed since it was checked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folder nesting is too deep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrin is still running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It was created again after removal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A parent is not a folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not a valid path below its folder</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Uninstaller</name>
    <message>
        <source>Uninstall Kestrin?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This permanently removes Kestrin and its data for the user “%1”. Other users on this computer are not affected.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Will be removed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your original .torrent files, exports and downloaded files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stays on your computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for Kestrin to Quit…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrin is saving your playback position and cleaning up its temporary files.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for Kestrin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removing Kestrin…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don’t restart your computer or open Kestrin until this finishes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrin Didn’t Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing was deleted. Finish or stop playback, close any Kestrin dialog, then try again. If Kestrin still doesn’t quit, choose Kestrin › Quit Kestrin yourself.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Uninstaller</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrin Was Uninstalled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall Incomplete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some items could not be removed. They are still on your computer:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Paths</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reveal in File Manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrin Isn’t Installed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Kestrin app or app data was found for “%1”. Nothing was changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>removing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>removed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>could not be removed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The app and its data for “%1” were removed. Items that were already gone: %2. Your original .torrent files and downloads were not touched.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall Kestrin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Permanently remove Kestrin and its data?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This can’t be undone. The app, your settings, playback history and positions, recent torrent copies and cache are deleted. If Kestrin is open, it is asked to quit first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
