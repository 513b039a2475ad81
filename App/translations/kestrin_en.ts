<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>BuildInfo</name>
    <message>
        <source>Version %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CacheBudget</name>
    <message>
        <source>512 MB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 GB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2 GB</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CacheLimitNotice</name>
    <message>
        <source>This file needs more data at once than the %1 limit allows. Increase the cache size in Settings and open the file again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This file needs more data at once than the %1 limit allows, and no larger cache size is available.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileTreeText</name>
    <message numerus="yes">
        <source>%Ln videos</source>
        <translation>
            <numerusform>%Ln video</numerusform>
            <numerusform>%Ln videos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln files</source>
        <translation>
            <numerusform>%Ln file</numerusform>
            <numerusform>%Ln files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln other files</source>
        <extracomment>Files of a torrent that are not videos</extracomment>
        <translation>
            <numerusform>%Ln other file</numerusform>
            <numerusform>%Ln other files</numerusform>
        </translation>
    </message>
    <message>
        <source>This torrent has %1 and %2. Watched videos are marked.</source>
        <extracomment>File chooser header: the video count and the other file count, as written alone</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 in %2. The folder you watched last is open; watched videos are marked.</source>
        <extracomment>File chooser header for a torrent with folders: the video count, and the folder count after &quot;in&quot;</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln folders</source>
        <extracomment>The folder count after &quot;in&quot; in the file chooser header (&quot;3 videos in 2 folders&quot;)</extracomment>
        <translation>
            <numerusform>%Ln folder</numerusform>
            <numerusform>%Ln folders</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>No videos · %Ln files</source>
        <extracomment>Folder row without videos: file count</extracomment>
        <translation>
            <numerusform>No videos · %Ln file</numerusform>
            <numerusform>No videos · %Ln files</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 of %2 watched</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln watched</source>
        <extracomment>Spoken after a folder&apos;s video count: how many of them were watched</extracomment>
        <translation>
            <numerusform>%Ln watched</numerusform>
            <numerusform>%Ln watched</numerusform>
        </translation>
    </message>
    <message>
        <source>folder, %1, %2, expanded</source>
        <extracomment>VoiceOver value of an open folder row: video count, watched count</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>folder, %1, %2, collapsed</source>
        <extracomment>VoiceOver value of a closed folder row: video count, watched count</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LGPLBox</name>
    <message>
        <source>Your rights under the LGPL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get Source Code…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replacement Instructions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 · SHA-256 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>**Your rights under the LGPL.** Kestrin loads %1 dynamically from your system. You may modify it and replace it with your own build. The replacement instructions below tell how to get the exact source of the installed version, rebuild it and make Kestrin load your build.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LanguageSettings</name>
    <message>
        <source>System Language (%1)</source>
        <extracomment>Language picker entry that follows the system; the argument is the language&apos;s own name</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LicenseAgreementDocument</name>
    <message>
        <source>Version %1 · Effective %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The License Agreement Could Not Be Saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1” could not be written. Any file already there was left unchanged.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrin License Agreement</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LicenseAgreementView</name>
    <message>
        <source>Kestrin License Agreement</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The License Agreement Has Changed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Review the updated terms. To keep using Kestrin, click Agree.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please read the license agreement. To use Kestrin, click Agree.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You accepted version %1 on %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What changed:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The license agreement is missing from this build.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>License agreement text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Print…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Agree</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LicenseCatalog</name>
    <message>
        <source>Proprietary</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kestrin</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Media engine (LGPL)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inside libVLC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Torrent and networking</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interface and support libraries</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Software updates</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LicenseDetail</name>
    <message>
        <source>Version %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>License: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accepted on %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You accepted these terms when you first opened Kestrin. They apply to Kestrin itself; the components below keep their own licenses.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>License</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>License text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The license text is missing from this build.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LicensesSidebar</name>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Components</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show License Files in File Manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bundled in Kestrin › share › kestrin › Licenses for this build.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LicensesView</name>
    <message>
        <source>Licenses</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>License information is missing from this build.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Component Selected</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MediaTracks</name>
    <message>
        <source>%1 — %2</source>
        <extracomment>Track title: language, then the track name from the file</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ch</source>
        <extracomment>Audio channel count</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forced</source>
        <extracomment>Subtitle track flag</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mono</source>
        <extracomment>Audio channel layout</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SDH</source>
        <extracomment>Subtitle track flag: subtitles for the deaf and hard of hearing</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Track %1</source>
        <extracomment>Track without language metadata</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SaveFormatAccessory</name>
    <message>
        <source>Format:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Web Page (HTML)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PDF</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SubtitleSize</name>
    <message>
        <source>Compact</source>
        <extracomment>Subtitle size</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Large</source>
        <extracomment>Subtitle size</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Normal</source>
        <extracomment>Subtitle size</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UploadRateLimit</name>
    <message>
        <source>256 KB/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>512 KB/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 MB/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2 MB/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5 MB/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>10 MB/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlimited</source>
        <extracomment>Upload speed limit choice without a cap</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PlaybackHistorySection</name>
    <message numerus="yes">
        <source>Stored only on this computer · %Ln files</source>
        <translation>
            <numerusform>Stored only on this computer · %Ln file</numerusform>
            <numerusform>Stored only on this computer · %Ln files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Shown on the start window · %Ln files</source>
        <translation>
            <numerusform>Shown on the start window · %Ln file</numerusform>
            <numerusform>Shown on the start window · %Ln files</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>PlaylistRow</name>
    <message numerus="yes">
        <source>%1 · %Ln videos</source>
        <extracomment>Playlist header: torrent name and its number of videos</extracomment>
        <translation>
            <numerusform>%1 · %Ln video</numerusform>
            <numerusform>%1 · %Ln videos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln other files aren’t videos and are hidden.</source>
        <translation>
            <numerusform>%Ln other file isn’t a video and is hidden.</numerusform>
            <numerusform>%Ln other files aren’t videos and are hidden.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SessionStatusText</name>
    <message numerus="yes">
        <source>%n peers</source>
        <comment>Connected peer count in the status chip</comment>
        <translation>
            <numerusform>%n peer</numerusform>
            <numerusform>%n peers</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>CPU load, %n percent</source>
        <comment>VoiceOver text of the CPU item</comment>
        <translation>
            <numerusform>CPU load, %n percent</numerusform>
            <numerusform>CPU load, %n percent</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SubtitleGroupText</name>
    <message numerus="yes">
        <source>%1, %n files, expanded</source>
        <comment>VoiceOver label of an open subtitle section: title, file count</comment>
        <translation>
            <numerusform>%1, %n file, expanded</numerusform>
            <numerusform>%1, %n files, expanded</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1, %n files, collapsed</source>
        <comment>VoiceOver label of a closed subtitle section: title, file count</comment>
        <translation>
            <numerusform>%1, %n file, collapsed</numerusform>
            <numerusform>%1, %n files, collapsed</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Format</name>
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
    <name>OpeningModel</name>
    <message numerus="yes">
        <source>“%1” contains %Ln files, but none of them is a supported video.</source>
        <translation>
            <numerusform>“%1” contains %Ln file, but it is not a supported video.</numerusform>
            <numerusform>“%1” contains %Ln files, but none of them is a supported video.</numerusform>
        </translation>
    </message>
</context>
</TS>
