// Engine read outcome -> façade error -> KestrinError, end to end through the
// façade's completion adapter.

#include "Bridge/KNBridgeSupport.h"
#include "Streaming/Values/KestrinError.h"
#include "Streaming/engine_records.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using kestrin::ReadError;

// One row holds the input (`kind`, `piece`, `withPressure`) and the two results it must give.
// `kind` is a plain integer so that rows can go beyond the table with 14 and -1. A negative
// `piece` means that the read had no piece.
struct MappingCase {
    const char* name;
    std::int32_t kind;
    std::int32_t piece;
    bool withPressure;
    std::int64_t code;
    KestrinError expected;
};

// Only the reason varies. The budget and needed amounts are repeated by hand in the expectations
// of both tests below, so change them together.
kestrin::CachePressureReport pressure(kestrin::ShortfallReason reason)
{
    kestrin::CachePressureReport report;
    report.state = kestrin::CacheState::insufficient;
    report.shortfall = reason;
    report.level = 3;
    report.budgetBytes = 536870912;
    report.usableBytes = 500000000;
    report.pieceBytes = 4194304;
    report.neededBytes = 612368384;
    return report;
}

// Each row is checked twice: first the bare number through KNCodeForReadError, then a full
// ReadResult sent through the completion adapter and bridged to KestrinError.
TEST(ReadErrorMapping, EngineKindToFacadeCodeToKestrinError)
{
    using K = KestrinError;
    // Carries the same 536870912 and 612368384 as pressure(), so the row with a report proves that
    // the amounts survive both conversions, not just the reason.
    const CacheShortfall pinned{CacheShortfallReason::allDataPinned, 536870912, 612368384};
    // Several kinds share a code: 1, 2 and 4 give 4, while 0, 11 and both values outside the table
    // give 3. Kind 10 has its own code 2 but still ends as internalFailure. Piece 0 is a real
    // piece and must not be taken for an absent one.
    const MappingCase cases[] = {
        {"0 none", 0, -1, false, 3, K::internalFailure("m")},
        {"1 outOfRange", 1, -1, false, 4, K::invalidArgument("m")},
        {"2 tooLarge", 2, -1, false, 4, K::invalidArgument("m")},
        {"3 queueFull", 3, -1, false, 14, K::busy()},
        {"4 unknownConsumer", 4, -1, false, 4, K::invalidArgument("m")},
        {"5 stopped", 5, -1, false, 8, K::sessionClosed()},
        {"6 superseded", 6, -1, false, 13, K::superseded()},
        {"7 integrityFailed with piece", 7, 12, false, 10, K::integrity(12, "m")},
        {"7 integrityFailed, piece 0", 7, 0, false, 10, K::integrity(0, "m")},
        {"8 storageFailed with piece", 8, 3, false, 11, K::storage(3, "m")},
        {"8 storageFailed without piece", 8, -1, false, 11, K::storage(std::nullopt, "m")},
        {"9 timedOut with piece", 9, 7, false, 12, K::readTimeout(7)},
        {"9 timedOut without piece", 9, -1, false, 12, K::readTimeout(std::nullopt)},
        {"10 torrentError", 10, -1, false, 2, K::internalFailure("m")},
        {"11 unmappable", 11, -1, false, 3, K::internalFailure("m")},
        {"12 insufficientBudget with report", 12, 5, true, 15, K::insufficientCacheBudget(pinned)},
        {"12 insufficientBudget without report", 12, -1, false, 15,
         K::insufficientCacheBudget({CacheShortfallReason::unknown, 0, 0})},
        {"13 diskFull", 13, -1, false, 16, K::diskFull("m")},
        {"14 outside the table", 14, -1, false, 3, K::internalFailure("m")},
        {"-1 outside the table", -1, -1, false, 3, K::internalFailure("m")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KNCodeForReadError(c.kind), c.code);

        kestrin::ReadResult result;
        result.ok = false;
        result.error = static_cast<ReadError>(c.kind);
        result.message = "m";
        result.piece = c.piece;
        // Without this branch a result of kind 12 has no report, and the error must then say
        // unknown with zero amounts.
        if (c.withPressure) {
            result.hasPressure = true;
            result.pressure = pressure(kestrin::ShortfallReason::allDataPinned);
        }

        std::optional<KNError> delivered;
        int calls = 0;
        // The lambda captures by reference and is counted, because a failed read must call back
        // exactly once, with null bytes and an error.
        auto callback = KNCompletion([&](KNData bytes, std::optional<KNError> error) {
            ++calls;
            EXPECT_EQ(bytes, nullptr);
            delivered = std::move(error);
        });
        // The result is moved away here, so the checks below compare with the row and not with
        // `result`.
        callback(std::move(result));
        // Checked straight after the call: the adapter has to deliver before it returns. ASSERT
        // also guards the dereferences of `delivered` below.
        ASSERT_EQ(calls, 1);
        ASSERT_TRUE(delivered.has_value());
        EXPECT_EQ(delivered->domain, KNTorrentErrorDomain);
        EXPECT_EQ(delivered->code, c.code);
        EXPECT_EQ(delivered->description, "m");
        // The piece is kept for any kind that has one. The budget row with piece 5 carries it
        // here, although its KestrinError has no place for it.
        EXPECT_EQ(delivered->number(KNStreamPieceKey),
                  c.piece >= 0 ? std::optional<std::int64_t>(c.piece) : std::nullopt);
        EXPECT_EQ(KestrinError::bridge(*delivered), c.expected);
    }
}

TEST(ReadErrorMapping, PressureReportOnlyForCode15)
{
    // A report passed with another kind adds no budget entries.
    kestrin::ReadResult result = kestrin::readFailure(ReadError::timedOut, "late", 2);
    const auto report = pressure(kestrin::ShortfallReason::workingSetExceedsBudget);
    // The report is handed over as a separate pointer, so the error kind alone has to decide
    // whether its figures are used.
    const KNError timeout = KNReadError(result, &report);
    EXPECT_EQ(timeout.code, 12);
    EXPECT_EQ(timeout.userInfo.size(), 1u); // the piece only
    EXPECT_FALSE(timeout.number(KNStreamBudgetBytesKey));

    result = kestrin::readFailure(ReadError::insufficientBudget, "budget");
    // `none` and the out-of-range 9 both bridge to unknown, but their texts differ: "none" and
    // "?".
    const struct {
        kestrin::ShortfallReason reason;
        const char* engineName;
        CacheShortfallReason expected;
    } reasons[] = {
        {kestrin::ShortfallReason::none, "none", CacheShortfallReason::unknown},
        {kestrin::ShortfallReason::pieceLargerThanBudget, "pieceLargerThanBudget", CacheShortfallReason::pieceLargerThanBudget},
        {kestrin::ShortfallReason::workingSetExceedsBudget, "workingSetExceedsBudget", CacheShortfallReason::workingSetExceedsBudget},
        {kestrin::ShortfallReason::allDataPinned, "allDataPinned", CacheShortfallReason::allDataPinned},
        {static_cast<kestrin::ShortfallReason>(9), "?", CacheShortfallReason::unknown},
    };
    for (const auto& r : reasons) {
        SCOPED_TRACE(r.engineName);
        const auto withReason = pressure(r.reason);
        const KNError error = KNReadError(result, &withReason);
        // text() gives a pointer, null for a missing entry, so this must stop the test before the
        // next line dereferences it.
        ASSERT_NE(error.text(KNStreamShortfallKey), nullptr);
        EXPECT_EQ(*error.text(KNStreamShortfallKey), r.engineName);
        EXPECT_EQ(error.number(KNStreamBudgetBytesKey), 536870912);
        EXPECT_EQ(error.number(KNStreamNeededBytesKey), 612368384);
        EXPECT_EQ(KestrinError::bridge(error).shortfall()->reason, r.expected);
    }
}

TEST(ReadErrorMapping, NonUtf8EngineMessageIsReplaced)
{
    // The bytes 0xff and 0xfe never occur in UTF-8. The whole message is replaced, including its
    // readable start, and with no piece given the storage error has none.
    kestrin::ReadResult result = kestrin::readFailure(ReadError::storageFailed, "storage failure: \xff\xfe");
    EXPECT_EQ(KestrinError::bridge(KNReadError(result)),
              KestrinError::storage(std::nullopt, "(non-UTF-8 native message)"));
}

} // namespace
