/*
 * Sorts fetch errors into the subtitle failures the picker can explain, and turns a failure into
 * the sentence shown to the user or the short name written to a log. The functions keep no state
 * and depend only on their arguments. Only the error's kind survives the first step, so any detail
 * that must reach the user needs a failure case of its own.
 */
#include "Playback/Subtitles/SubtitleFailure.h"

#include <QCoreApplication>

// Never yields notSubtitle or engineRejected: no fetch error stands for them, so code that checks
// or attaches the file has to set them itself. A kind not listed here becomes dataUnavailable.
SubtitleFailure subtitleFailure(const KestrinError& error)
{
    switch (error.kind()) {
    case KestrinError::Kind::invalidArgument: return SubtitleFailure::tooLarge;
    case KestrinError::Kind::integrity: return SubtitleFailure::verification;
    case KestrinError::Kind::storage:
    case KestrinError::Kind::insufficientCacheBudget:
    case KestrinError::Kind::diskFull: return SubtitleFailure::noRoom;
    default: return SubtitleFailure::dataUnavailable;
    }
}

QString message(SubtitleFailure failure, const QString& fileName)
{
    const char* comment = "Subtitle picker failure; the argument is a file name";
    switch (failure) {
    // The 8 MB is fixed text. It agrees with SubtitleController::applicationLimit, 8 * 1024 * 1024
    // = 8388608 bytes, and does not follow another limit passed to that constructor.
    case SubtitleFailure::tooLarge:
        return QCoreApplication::translate(
                   "SubtitleFailure",
                   "Couldn\u2019t load \u201C%1\u201D: subtitle files are limited to 8 MB in total. Playback continues.",
                   comment)
            .arg(fileName);
    case SubtitleFailure::notSubtitle:
        return QCoreApplication::translate(
                   "SubtitleFailure", "Couldn\u2019t load \u201C%1\u201D: it isn\u2019t a valid subtitle file. Playback continues.",
                   comment)
            .arg(fileName);
    case SubtitleFailure::verification:
        return QCoreApplication::translate(
                   "SubtitleFailure", "Couldn\u2019t load \u201C%1\u201D: its data failed verification. Playback continues.",
                   comment)
            .arg(fileName);
    case SubtitleFailure::dataUnavailable:
        return QCoreApplication::translate(
                   "SubtitleFailure", "Couldn\u2019t load \u201C%1\u201D: its data couldn\u2019t be downloaded. Playback continues.",
                   comment)
            .arg(fileName);
    case SubtitleFailure::noRoom:
        return QCoreApplication::translate(
                   "SubtitleFailure",
                   "Couldn\u2019t load \u201C%1\u201D: there is no room for it in the cache. Playback continues.", comment)
            .arg(fileName);
    case SubtitleFailure::engineRejected:
        return QCoreApplication::translate(
                   "SubtitleFailure", "Couldn\u2019t load \u201C%1\u201D: the player couldn\u2019t read it. Playback continues.",
                   comment)
            .arg(fileName);
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

// The views point at string literals, so they stay valid for the life of the program.
std::string_view caseName(SubtitleFailure failure) noexcept
{
    switch (failure) {
    case SubtitleFailure::tooLarge: return "tooLarge";
    case SubtitleFailure::notSubtitle: return "notSubtitle";
    case SubtitleFailure::verification: return "verification";
    case SubtitleFailure::dataUnavailable: return "dataUnavailable";
    case SubtitleFailure::noRoom: return "noRoom";
    case SubtitleFailure::engineRejected: return "engineRejected";
    }
    return "dataUnavailable";
}
