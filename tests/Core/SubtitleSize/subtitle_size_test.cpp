// Subtitle sizes and the stored choice.
#include "Core/Platform/UserDefaults.h"
#include "Core/SubtitleSize.h"
#include "Core/SubtitleSizePolicy.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(SubtitleSize, RawValuesTitlesAndOrder)
{
    struct Case {
        SubtitleSize size;
        const char* raw;
        const char* title;
    };
    // Listed in the order allSubtitleSizes must have, since the loop compares by index.
    const Case cases[] = {{SubtitleSize::compact, "compact", "Compact"},
                          {SubtitleSize::normal, "normal", "Normal"},
                          {SubtitleSize::large, "large", "Large"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(allSubtitleSizes[i], cases[i].size);
        EXPECT_EQ(rawValue(cases[i].size), cases[i].raw);
        EXPECT_EQ(title(cases[i].size), cases[i].title);
        // Parsing must undo rawValue(), so a size that was stored comes back as the same size.
        EXPECT_EQ(subtitleSize(cases[i].raw), cases[i].size);
    }
    // The title "Large" is not the raw value "large": capitals and trailing spaces make a text
    // unknown.
    for (const char* unknown : {"Large", "", "huge", "normal "})
        EXPECT_EQ(subtitleSize(unknown), std::nullopt) << unknown;
}

TEST(SubtitleSizePolicy, AnythingButAnExactRawValueSelectsNormal)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* name;
        // Absent means the key is not written at all, which differs from storing a wrong type but
        // selects the same size.
        std::optional<PreferenceValue> stored;
        SubtitleSize selected;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, SubtitleSize::normal},
        {"compact", PreferenceValue("compact"), SubtitleSize::compact},
        {"large", PreferenceValue("large"), SubtitleSize::large},
        {"normal", PreferenceValue("normal"), SubtitleSize::normal},
        {"other case", PreferenceValue("Large"), SubtitleSize::normal},
        {"unknown text", PreferenceValue("huge"), SubtitleSize::normal},
        {"a number", PreferenceValue(std::int64_t(86)), SubtitleSize::normal},
        {"a Boolean", PreferenceValue(true), SubtitleSize::normal},
    };
    for (const Case& c : cases) {
        const QString path = folder.filePath(QStringLiteral("preferences.json"));
        // All rows share one path, so the file of the row before must go first; otherwise "nothing
        // stored" cases would read an older choice. The stores of that row are already destroyed
        // here.
        QFile::remove(path);
        UserDefaults defaults(path);
        if (c.stored) {
            // The key is spelled out so that a renamed key in the policy fails this test, as
            // existing files would no longer be read.
            ASSERT_TRUE(defaults.set(QStringLiteral("subtitleSize"), *c.stored)) << c.name;
        }
        // Taken before the policy is built, so the comparison covers its constructor as well as
        // selected().
        const QStringList keysBefore = defaults.storedKeys();
        const SubtitleSizePolicy policy(defaults);
        EXPECT_EQ(policy.selected(), c.selected) << c.name;
        EXPECT_EQ(defaults.storedKeys(), keysBefore) << c.name << ": reading wrote";
        // The choice survives a reopen of the file.
        UserDefaults reopened(path);
        EXPECT_EQ(SubtitleSizePolicy(reopened).selected(), c.selected) << c.name;
    }
}

} // namespace
