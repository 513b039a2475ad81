/*
 * Checks the two steps that turn a failed subtitle load into text for the viewer: an error from
 * the torrent side is reduced to a SubtitleFailure, and that value together with a file name
 * becomes one sentence.
 */
#include "Playback/Subtitles/SubtitleFailure.h"

#include <gtest/gtest.h>

TEST(SubtitleFailure, FetchErrorsMapToFailures)
{
    struct Case {
        KestrinError error;
        SubtitleFailure failure;
    };
    // Several errors share one failure: a storage error, a full disk and a cache shortfall all
    // become noRoom, while cancellation, a closed session, a read timeout and an internal failure
    // all become dataUnavailable.
    const Case cases[] = {
        {KestrinError::invalidArgument("too big"), SubtitleFailure::tooLarge},
        {KestrinError::integrity(3, "hash"), SubtitleFailure::verification},
        {KestrinError::storage(std::nullopt, "io"), SubtitleFailure::noRoom},
        {KestrinError::diskFull("full"), SubtitleFailure::noRoom},
        {KestrinError::insufficientCacheBudget(CacheShortfall{}), SubtitleFailure::noRoom},
        {KestrinError::cancelled(), SubtitleFailure::dataUnavailable},
        {KestrinError::sessionClosed(), SubtitleFailure::dataUnavailable},
        {KestrinError::readTimeout(std::nullopt), SubtitleFailure::dataUnavailable},
        {KestrinError::internalFailure("x"), SubtitleFailure::dataUnavailable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(subtitleFailure(c.error), c.failure) << to_string(c.error.kind());
}

TEST(SubtitleFailure, MessagesNameTheFile)
{
    // A file name may itself contain %1. The expected text keeps it as it is, so building the
    // message with a second arg() pass over the inserted name would break this test.
    const QString name = QStringLiteral("Movie %1.srt");
    EXPECT_EQ(message(SubtitleFailure::tooLarge, name),
              QStringLiteral("Couldn\u2019t load \u201CMovie %1.srt\u201D: subtitle files are limited to 8 MB in total. "
                             "Playback continues."));
    EXPECT_EQ(message(SubtitleFailure::notSubtitle, name),
              QStringLiteral("Couldn\u2019t load \u201CMovie %1.srt\u201D: it isn\u2019t a valid subtitle file. Playback continues."));
    // An empty name still leaves the pair of quotation marks in place.
    EXPECT_EQ(message(SubtitleFailure::engineRejected, QString()),
              QStringLiteral("Couldn\u2019t load \u201C\u201D: the player couldn\u2019t read it. Playback continues."));
    for (SubtitleFailure failure : {SubtitleFailure::verification, SubtitleFailure::dataUnavailable, SubtitleFailure::noRoom})
        EXPECT_TRUE(message(failure, name).endsWith(QStringLiteral("Playback continues."))) << int(failure);
}
