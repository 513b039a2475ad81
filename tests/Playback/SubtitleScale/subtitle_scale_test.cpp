// The subtitle text scale on a real libVLC media player.
#include "Playback/Player/KNSubtitleScale.h"

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <vlc_common.h>
#include <vlc_variables.h>

#include <cstdint>

namespace {

constexpr const char* kVariable = "sub-text-scale";

class Provider final : public KNLibVLCPlayerProvider {
public:
    explicit Provider(libvlc_media_player_t* player) : m_player(player) {}
    libvlc_media_player_t* libVLCMediaPlayer() override
    {
        ++calls;
        return m_player;
    }
    int calls = 0;

private:
    libvlc_media_player_t* m_player;
};

class SubtitleScale : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* const args[] = {"--intf=dummy", "--vout=dummy", "--aout=dummy", "--no-video-title-show", "--quiet"};
        m_vlc = libvlc_new(sizeof args / sizeof args[0], args);
        ASSERT_NE(m_vlc, nullptr);
        m_player = libvlc_media_player_new(m_vlc);
        ASSERT_NE(m_player, nullptr);
    }
    void TearDown() override
    {
        if (m_player != nullptr)
            libvlc_media_player_release(m_player);
        if (m_vlc != nullptr)
            libvlc_release(m_vlc);
    }

    vlc_object_t* object() const { return reinterpret_cast<vlc_object_t*>(m_player); }
    int type() const { return var_Type(object(), kVariable); }
    std::int64_t value() const { return var_GetInteger(object(), kVariable); }

    // Removes every reference the player holds on the variable, so the next
    // set has to create it. Bounded: a variable is referenced a few times at most.
    void dropVariable()
    {
        for (int i = 0; i < 16 && type() != 0; ++i)
            var_Destroy(object(), kVariable);
        ASSERT_EQ(type(), 0);
    }

    libvlc_instance_t* m_vlc = nullptr;
    libvlc_media_player_t* m_player = nullptr;
};

TEST_F(SubtitleScale, ClampsToTenThroughFiveHundred)
{
    struct Case {
        std::int64_t scale;
        std::int64_t stored;
    };
    const Case cases[] = {
        {0, 10}, {-5, 10}, {9, 10}, {10, 10}, {100, 100}, {500, 500}, {501, 500}, {10000, 500},
        {INT64_MIN, 10}, {INT64_MAX, 500},
    };
    Provider provider(m_player);
    for (const Case& c : cases) {
        EXPECT_TRUE(KNSetSubtitleTextScale(&provider, c.scale)) << c.scale;
        EXPECT_EQ(type() & VLC_VAR_CLASS, VLC_VAR_INTEGER) << c.scale;
        EXPECT_EQ(value(), c.stored) << c.scale;
    }
}

TEST_F(SubtitleScale, AbsentPlayerGivesFalse)
{
    EXPECT_EQ(KNLibVLCPlayer(nullptr), nullptr);
    EXPECT_FALSE(KNSetSubtitleTextScale(nullptr, 100));

    // A provider that wraps no player is asked, answers nothing, and the
    // real player is left as it was.
    dropVariable();
    Provider empty(nullptr);
    EXPECT_EQ(KNLibVLCPlayer(&empty), nullptr);
    EXPECT_FALSE(KNSetSubtitleTextScale(&empty, 100));
    EXPECT_EQ(empty.calls, 2);
    EXPECT_EQ(type(), 0);
}

TEST_F(SubtitleScale, MissingVariableIsCreatedOnceAndThenUpdated)
{
    dropVariable();
    Provider provider(m_player);
    EXPECT_EQ(KNLibVLCPlayer(&provider), m_player);

    ASSERT_TRUE(KNSetSubtitleTextScale(&provider, 150));
    EXPECT_EQ(type() & VLC_VAR_CLASS, VLC_VAR_INTEGER);
    EXPECT_EQ(value(), 150);
    ASSERT_TRUE(KNSetSubtitleTextScale(&provider, 80));
    EXPECT_EQ(value(), 80);

    // One reference only: a second creation would keep the variable alive
    // after one destruction.
    var_Destroy(object(), kVariable);
    EXPECT_EQ(type(), 0);
}

TEST_F(SubtitleScale, ExistingVariableIsReusedNotRecreated)
{
    dropVariable();
    ASSERT_EQ(var_Create(object(), kVariable, VLC_VAR_INTEGER), VLC_SUCCESS);
    Provider provider(m_player);
    ASSERT_TRUE(KNSetSubtitleTextScale(&provider, 250));
    EXPECT_EQ(value(), 250);
    var_Destroy(object(), kVariable);
    EXPECT_EQ(type(), 0);
}

} // namespace
