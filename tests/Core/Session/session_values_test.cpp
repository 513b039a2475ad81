// SessionState raw values and case order; Generation ordering; the small
// values the player layer publishes.

#include "Core/Session/Generation.h"
#include "Core/Session/PlaybackCommand.h"
#include "Core/Session/PlaybackFailure.h"
#include "Core/Session/PlaybackSnapshot.h"
#include "Core/Session/SessionState.h"
#include "Core/Session/StartupProgress.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

TEST(SessionState, RawValuesInCaseOrder)
{
    const std::vector<std::string_view> expected = {
        "idle",   "resolvingMetadata", "choosingFile", "preparing", "buffering", "playing",
        "paused", "seeking",           "ended",        "failed",    "stopping"};
    // Fatal on a mismatch, because the loop indexes both lists by the size of the expected one.
    ASSERT_EQ(allSessionStates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Ties each state's number to its place in the list, so a state inserted in the middle
        // shifts all later numbers and must be inserted in the expected texts as well.
        EXPECT_EQ(static_cast<std::size_t>(allSessionStates[i]), i);
        EXPECT_EQ(rawValue(allSessionStates[i]), expected[i]);
        EXPECT_EQ(sessionState(expected[i]), allSessionStates[i]);
    }
}

TEST(SessionState, UnknownRawValues)
{
    // Parsing takes the whole text exactly: no case folding, no trimming, and no prefixes such as
    // "resolving" for "resolvingMetadata".
    for (std::string_view text : {"Playing", "", "playing ", "STOPPING", "resolving"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(sessionState(text), std::nullopt);
    }
    // The explicit length keeps the NUL inside the view. Built from the literal alone, the view
    // would end before it and match "idle".
    EXPECT_EQ(sessionState(std::string_view("idle\0", 5)), std::nullopt);
    EXPECT_EQ(sessionState("stopping"), SessionState::stopping);
}

TEST(Generation, UnsignedOrderingAndSuccessor)
{
    const Generation zero;
    const Generation one(1);
    const Generation top = Generation::max();
    EXPECT_EQ(zero.rawValue(), 0u);
    EXPECT_EQ(top.rawValue(), std::numeric_limits<std::uint64_t>::max());
    // A signed comparison would fail here, since the bits of the highest value read as -1 when
    // signed.
    EXPECT_LT(one, top);
    EXPECT_GT(top, one);
    EXPECT_LE(zero, one);
    EXPECT_GE(top, top);
    EXPECT_EQ(Generation(7), Generation(7));
    EXPECT_NE(Generation(7), Generation(8));
    EXPECT_EQ(zero.next(), one);
    // The successor is optional: the value below the top still has one, while the top gives
    // nothing and does not wrap round to 0.
    EXPECT_EQ(Generation(std::numeric_limits<std::uint64_t>::max() - 1).next(), top);
    EXPECT_EQ(top.next(), std::nullopt);
    // Equal generations must also hash equally, so the second 1 is dropped and two elements
    // remain.
    const std::unordered_set<Generation> set = {one, Generation(1), top};
    EXPECT_EQ(set.size(), 2u);
}

TEST(PlaybackValues, EqualityComparesPayloads)
{
    const CacheShortfall a{CacheShortfallReason::allDataPinned, 1073741824, 2147483648};
    CacheShortfall b = a;
    // One byte of difference in the payload must be enough to make two failures of the same kind
    // unequal.
    b.neededBytes += 1;
    EXPECT_EQ(PlaybackFailure::insufficientCache(a), PlaybackFailure::insufficientCache(a));
    EXPECT_NE(PlaybackFailure::insufficientCache(a), PlaybackFailure::insufficientCache(b));
    EXPECT_NE(PlaybackFailure::unsupported(), PlaybackFailure::dataUnavailable());
    EXPECT_EQ(to_string(PlaybackFailure::engineIncompatible().kind()), "engineIncompatible");

    EXPECT_EQ(PlaybackCommand::seek(5, Generation(2)), PlaybackCommand::seek(5, Generation(2)));
    // The generation is part of a seek's identity: two seeks to the same position are still
    // different commands.
    EXPECT_NE(PlaybackCommand::seek(5, Generation(2)), PlaybackCommand::seek(5, Generation(3)));
    EXPECT_NE(PlaybackCommand::play(), PlaybackCommand::pause());
    EXPECT_EQ(to_string(PlaybackCommand::seek(1500, Generation(3))), "seek(1500, generation: 3)");
    EXPECT_EQ(to_string(PlaybackEngineEvent::time(1500)), "time(1500)");
    EXPECT_EQ(to_string(PlaybackEngineEvent::paused()), "paused");
    EXPECT_EQ(to_string(StartupBufferLimit::cacheCapacity), "cacheCapacity");
}

TEST(PlaybackSnapshot, IdleAndStopping)
{
    const PlaybackSnapshot idle = PlaybackSnapshot::idle();
    EXPECT_EQ(idle.state, SessionState::idle);
    EXPECT_EQ(idle.position, 0);
    EXPECT_FALSE(idle.wantsPlay || idle.showsBuffering || idle.hasRenderedFirstFrame || idle.isRebuffering
                 || idle.isSeeking);
    EXPECT_FALSE(idle.failure || idle.startup);

    const PlaybackSnapshot stopping = PlaybackSnapshot::stopping(42000, 60000);
    // Starts from idle so that the comparison also covers the fields not set here; stopping() may
    // differ from idle in just these three.
    PlaybackSnapshot expected = idle;
    expected.state = SessionState::stopping;
    expected.position = 42000;
    expected.duration = 60000;
    EXPECT_EQ(stopping, expected);

    PlaybackSnapshot withStartup = idle;
    // The state and all other fields stay idle, so only the presence of startup details can make
    // the two unequal.
    withStartup.startup = StartupProgress{0.25, std::nullopt, std::nullopt, StartupBufferLimit::noIndex};
    EXPECT_NE(withStartup, idle);
}

} // namespace
