/*
 * Turns the workflow's sheet, failure and warning values into text. The messages are looked up
 * under the translation context "OpeningModel", so their catalogue entries belong there, and
 * changing the context would lose the translations.
 */
#include "App/Opening/OpeningTypes.h"

#include <QCoreApplication>

namespace Opening {

// Whatever isn't magnet is reported as "disclosure", so a new enumerator needs its own branch.
QString rawValue(Sheet sheet)
{
    return sheet == Sheet::magnet ? QStringLiteral("magnet") : QStringLiteral("disclosure");
}

QString Failure::title() const
{
    // The switch has no default, which lets compilers warn about an unhandled tag. invalidMagnet
    // breaks out to the final return, as it has no file name to insert.
    switch (kind.tag) {
    case KindTag::invalidTorrent:
    case KindTag::playbackFailed:
        return QCoreApplication::translate("OpeningModel", "Can’t open “%1”").arg(kind.fileName);
    case KindTag::invalidMagnet:
        break;
    }
    return QCoreApplication::translate("OpeningModel", "Can’t open the magnet link");
}

QString Failure::message() const
{
    switch (kind.tag) {
    case KindTag::invalidTorrent:
        return QCoreApplication::translate("OpeningModel",
                                           "The file is damaged or larger than the 16 MB limit. Playback wasn’t started.");
    case KindTag::playbackFailed:
        return QCoreApplication::translate("OpeningModel", "Kestrin couldn’t start this file. Playback wasn’t started.");
    case KindTag::invalidMagnet:
        break;
    }
    return QCoreApplication::translate("OpeningModel", "The link isn’t a valid magnet link. Playback wasn’t started.");
}

QString HistoryWarning::message() const
{
    if (kind == Kind::notRestored)
        return QCoreApplication::translate("OpeningModel",
                                           "Couldn’t restore the saved playback position. Playback continues.");
    return QCoreApplication::translate("OpeningModel", "Couldn’t save the playback position. Playback continues.");
}

} // namespace Opening
