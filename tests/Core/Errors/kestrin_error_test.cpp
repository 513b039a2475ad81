/*
 * Checks how failures from outside are turned into KestrinError values and how those values
 * behave. The bridge tests feed façade errors, exception pointers and plain exceptions through
 * KestrinError::bridge and compare the result with an expected value. Those comparisons rest on
 * operator==, which has its own table here, so a fault in equality would weaken the bridge tests
 * too. The remaining tests fix the order and names of the cases, the accessors and the texts of
 * the shortfall reasons.
 */
#include "Bridge/KNBridgeSupport.h"
#include "Core/Async/CancellationError.h"
#include "Streaming/Values/KestrinError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds an error in the domain that KNMakeError sets, then replaces its userInfo as a whole. Rows
// that need another domain construct KNError directly.
KNError facadeError(std::int64_t code, std::string description,
                    std::map<std::string, KNValue, std::less<>> userInfo = {})
{
    KNError error = KNMakeError(code, std::move(description));
    error.userInfo = std::move(userInfo);
    return error;
}

struct BridgeCase {
    const char* name;
    KNError error;
    KestrinError expected;
};

std::vector<BridgeCase> bridgeCases()
{
    using K = KestrinError;
    // The expected result when a report is absent or unusable: reason unknown and both sizes 0.
    const CacheShortfall none{CacheShortfallReason::unknown, 0, 0};
    // The number at the start of a row name is the façade code. Entries count only if they have
    // the right kind: the text "7" is not taken as piece 7. Each entry falls back separately, so
    // the reason "none" becomes unknown while the sizes 10 and 20 are kept. Codes outside 1 to 16,
    // and any code from another domain, become internalFailure with the description kept; code 8
    // from another domain is therefore not sessionClosed.
    return {
        {"1 invalid metadata; native entries ignored",
         facadeError(1, "bad bencoding", {{"KNTorrentNativeCategory", "bdecode"}, {"KNTorrentNativeCode", 3}}),
         K::invalidMetadata("bad bencoding")},
        {"2 engine failure", facadeError(2, "start failed"), K::internalFailure("start failed")},
        {"3 internal", facadeError(3, "No failure was raised"), K::internalFailure("No failure was raised")},
        {"4 invalid argument", facadeError(4, "Unknown file index"), K::invalidArgument("Unknown file index")},
        {"5 out of memory", facadeError(5, "Out of memory"), K::outOfMemory()},
        {"6 native with category and code",
         facadeError(6, "No such file", {{"KNTorrentNativeCategory", "system"}, {"KNTorrentNativeCode", 2}}),
         K::native("system", 2, "No such file")},
        {"6 native, entries of the wrong kind",
         facadeError(6, "odd", {{"KNTorrentNativeCategory", 7}, {"KNTorrentNativeCode", "2"}}),
         K::native(std::nullopt, std::nullopt, "odd")},
        {"6 native without entries", facadeError(6, "bare"), K::native(std::nullopt, std::nullopt, "bare")},
        {"7 wrong executor", facadeError(7, "Blocking native call on the main thread"), K::wrongExecutor()},
        {"8 session closed", facadeError(8, "Session is shut down"), K::sessionClosed()},
        {"9 no torrent", facadeError(9, "No torrent has been added"), K::noTorrent()},
        {"10 integrity with piece", facadeError(10, "piece 3 failed verification 4 times", {{"KNStreamPiece", 3}}),
         K::integrity(3, "piece 3 failed verification 4 times")},
        {"11 storage without piece", facadeError(11, "storage failure: EIO"), K::storage(std::nullopt, "storage failure: EIO")},
        {"11 storage with piece 0", facadeError(11, "leased read of piece 0 failed", {{"KNStreamPiece", 0}}),
         K::storage(0, "leased read of piece 0 failed")},
        {"12 timeout without piece", facadeError(12, "late"), K::readTimeout(std::nullopt)},
        {"12 timeout with piece 7", facadeError(12, "piece 7 did not become available", {{"KNStreamPiece", 7}}),
         K::readTimeout(7)},
        {"12 piece entry that is a text", facadeError(12, "late", {{"KNStreamPiece", "7"}}), K::readTimeout(std::nullopt)},
        {"13 superseded", facadeError(13, "a seek made this read obsolete"), K::superseded()},
        {"14 busy", facadeError(14, "read queue full"), K::busy()},
        {"15 full report",
         facadeError(15, "budget",
                     {{"KNStreamShortfall", "allDataPinned"}, {"KNStreamBudgetBytes", 536870912}, {"KNStreamNeededBytes", 600000000}}),
         K::insufficientCacheBudget({CacheShortfallReason::allDataPinned, 536870912, 600000000})},
        {"15 engine reason none", facadeError(15, "budget", {{"KNStreamShortfall", "none"}, {"KNStreamBudgetBytes", 10}, {"KNStreamNeededBytes", 20}}),
         K::insufficientCacheBudget({CacheShortfallReason::unknown, 10, 20})},
        {"15 engine reason ?", facadeError(15, "budget", {{"KNStreamShortfall", "?"}}), K::insufficientCacheBudget(none)},
        {"15 without report", facadeError(15, "budget"), K::insufficientCacheBudget(none)},
        {"15 entries of the wrong kind",
         facadeError(15, "budget", {{"KNStreamShortfall", 2}, {"KNStreamBudgetBytes", "10"}, {"KNStreamNeededBytes", "20"}}),
         K::insufficientCacheBudget(none)},
        {"15 reason is case-sensitive", facadeError(15, "budget", {{"KNStreamShortfall", "AllDataPinned"}}),
         K::insufficientCacheBudget(none)},
        {"16 disk full", facadeError(16, "the volume is out of space"), K::diskFull("the volume is out of space")},
        {"code 0", facadeError(0, "zero"), K::internalFailure("zero")},
        {"code 17", facadeError(17, "seventeen"), K::internalFailure("seventeen")},
        {"code -1", facadeError(-1, "minus one"), K::internalFailure("minus one")},
        {"other domain with code 8", KNError{"NSPOSIXErrorDomain", 8, "exec format", {}}, K::internalFailure("exec format")},
        {"domain differing in case", KNError{"com.tarrow.kestrin.torrent", 14, "busy?", {}}, K::internalFailure("busy?")},
    };
}

TEST(KestrinErrorBridge, FacadeErrorTable)
{
    for (const auto& c : bridgeCases()) {
        SCOPED_TRACE(c.name);
        // The appended text shows what the bridge really produced when a row fails.
        EXPECT_EQ(KestrinError::bridge(c.error), c.expected) << KestrinError::bridge(c.error).what();
    }
}

TEST(KestrinErrorBridge, AnyErrorTable)
{
    // The input is an exception_ptr, so each row can carry a different exception type, or none at
    // all.
    struct Case {
        const char* name;
        std::exception_ptr error;
        KestrinError expected;
    };
    // A thrown façade error goes through the same code mapping as above, so code 9 gives
    // noTorrent. A thrown int has no text to offer and a null pointer has nothing to rethrow, so
    // both get a fixed message.
    const Case cases[] = {
        {"a KestrinError stays itself", std::make_exception_ptr(KestrinError::busy()), KestrinError::busy()},
        {"a KestrinError with payload", std::make_exception_ptr(KestrinError::readTimeout(4)), KestrinError::readTimeout(4)},
        {"task cancellation", std::make_exception_ptr(Async::CancellationError()), KestrinError::cancelled()},
        {"a thrown façade error", std::make_exception_ptr(facadeError(9, "none")), KestrinError::noTorrent()},
        {"a standard exception", std::make_exception_ptr(std::runtime_error("boom")), KestrinError::internalFailure("boom")},
        {"a non-standard exception", std::make_exception_ptr(42), KestrinError::internalFailure("Unknown error")},
        {"no exception", std::exception_ptr(), KestrinError::internalFailure("No failure was raised")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KestrinError::bridge(c.error), c.expected);
    }

    const KestrinError own = KestrinError::workerStopped();
    // Seen through the base class, the error must still be recognised by its dynamic type. If only
    // what() were used, workerStopped would turn into an internalFailure.
    const std::exception& asStd = own;
    EXPECT_EQ(KestrinError::bridge(asStd), own);
    const Async::CancellationError cancellation;
    // The cast selects the std::exception overload, which has to detect a cancellation by its
    // dynamic type as well.
    EXPECT_EQ(KestrinError::bridge(static_cast<const std::exception&>(cancellation)), KestrinError::cancelled());
    EXPECT_EQ(KestrinError::bridge(KestrinError::busy()), KestrinError::busy());
}

TEST(KestrinError, EqualityComparesCaseAndEveryField)
{
    using K = KestrinError;
    struct Case {
        const char* name;
        KestrinError a;
        KestrinError b;
        bool equal;
    };
    // Most unequal rows differ in a single point: one field, or the case with the payload kept the
    // same. An absent piece is not piece 0, and unknownPiece(1) differs from unknownFile(1)
    // although both carry the number 1.
    const Case cases[] = {
        {"identical native", K::native("system", 2, "m"), K::native("system", 2, "m"), true},
        {"native without code", K::native("system", 2, "m"), K::native("system", std::nullopt, "m"), false},
        {"native without category", K::native("system", 2, "m"), K::native(std::nullopt, 2, "m"), false},
        {"piece absent vs 0", K::integrity(std::nullopt, "m"), K::integrity(0, "m"), false},
        {"same payload, other case", K::invalidMetadata("x"), K::invalidArgument("x"), false},
        {"file index vs padding file", K::unknownFile(1), K::paddingFile(1), false},
        {"unknown piece vs unknown file", K::unknownPiece(1), K::unknownFile(1), false},
        {"integrity vs storage", K::integrity(1, "m"), K::storage(1, "m"), false},
        {"shortfall fields", K::insufficientCacheBudget({CacheShortfallReason::allDataPinned, 1, 2}),
         K::insufficientCacheBudget({CacheShortfallReason::allDataPinned, 1, 3}), false},
        {"shortfall equal", K::insufficientCacheBudget({CacheShortfallReason::allDataPinned, 1, 2}),
         K::insufficientCacheBudget({CacheShortfallReason::allDataPinned, 1, 2}), true},
        {"range failures", K::invalidRange(ByteRangeFailure::overflow), K::invalidRange(ByteRangeFailure::outsideFile), false},
        {"payload-free cases", K::cancelled(), K::cancelled(), true},
        {"two payload-free cases", K::cancelled(), K::workerStopped(), false},
        {"texts by value", K::diskFull(std::string("full")), K::diskFull("full"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Compared in both directions, so an equality that ignores a field present on only one
        // side is caught.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(KestrinError, CasesInOrderWithAccessors)
{
    // The order of this list is part of the test: it has to match the enumeration, since the loop
    // compares each position with the numeric value of the kind.
    const std::vector<std::pair<KestrinError, std::string_view>> all = {
        {KestrinError::invalidRange(ByteRangeFailure::overflow), "invalidRange"},
        {KestrinError::invalidMetadata("m"), "invalidMetadata"},
        {KestrinError::unknownFile(3), "unknownFile"},
        {KestrinError::paddingFile(4), "paddingFile"},
        {KestrinError::unknownPiece(5), "unknownPiece"},
        {KestrinError::invalidArgument("m"), "invalidArgument"},
        {KestrinError::native("c", 1, "m"), "native"},
        {KestrinError::internalFailure("m"), "internalFailure"},
        {KestrinError::integrity(1, "m"), "integrity"},
        {KestrinError::storage(1, "m"), "storage"},
        {KestrinError::readTimeout(1), "readTimeout"},
        {KestrinError::insufficientCacheBudget({}), "insufficientCacheBudget"},
        {KestrinError::diskFull("m"), "diskFull"},
        {KestrinError::staleCallback(), "staleCallback"},
        {KestrinError::sessionClosed(), "sessionClosed"},
        {KestrinError::noTorrent(), "noTorrent"},
        {KestrinError::generationExhausted(), "generationExhausted"},
        {KestrinError::cancelled(), "cancelled"},
        {KestrinError::workerStopped(), "workerStopped"},
        {KestrinError::wrongExecutor(), "wrongExecutor"},
        {KestrinError::outOfMemory(), "outOfMemory"},
        {KestrinError::superseded(), "superseded"},
        {KestrinError::busy(), "busy"},
    };
    // Stops the test if a row is added or removed here without this count being adjusted.
    ASSERT_EQ(all.size(), 23u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].second);
        // The first case has the value 0 and the last, busy, has 22. Inserting or moving a case
        // shifts the values behind it and fails here.
        EXPECT_EQ(static_cast<std::size_t>(all[i].first.kind()), i);
        EXPECT_EQ(to_string(all[i].first.kind()), all[i].second);
        // Only the beginning of what() is compared, since a payload may follow the name, as in
        // "readTimeout(piece: 7)".
        EXPECT_EQ(std::string_view(all[i].first.what()).substr(0, all[i].second.size()), all[i].second);
    }

    EXPECT_EQ(KestrinError::unknownFile(3).fileIndex(), 3);
    // The number 3 is a file index here, so piece() must stay empty and not return whichever
    // number the error carries.
    EXPECT_EQ(KestrinError::unknownFile(3).piece(), std::nullopt);
    EXPECT_EQ(KestrinError::unknownPiece(5).piece(), 5);
    EXPECT_EQ(KestrinError::storage(std::nullopt, "s").piece(), std::nullopt);
    EXPECT_EQ(KestrinError::storage(9, "s").message(), "s");
    EXPECT_EQ(KestrinError::native("c", 1, "n").message(), "n");
    // Cases without a text give an empty message; their name is available through what() and
    // to_string.
    EXPECT_EQ(KestrinError::busy().message(), "");
    ASSERT_NE(KestrinError::native("c", 1, "n").nativePayload(), nullptr);
    // The error is a temporary that lives until the end of this statement, so the pointer is used
    // at once and not stored.
    EXPECT_EQ(KestrinError::native("c", 1, "n").nativePayload()->category, "c");
    EXPECT_EQ(KestrinError::readTimeout(7).what(), std::string("readTimeout(piece: 7)"));
}

TEST(CacheShortfallReason, RawValuesRoundTripExactly)
{
    // An empty optional marks a text that must be refused. Matching is exact: a different letter
    // case or a trailing space is enough for a refusal. "none" and "?" are refused here too, and
    // the bridge then turns them into the reason unknown.
    const std::pair<const char*, std::optional<CacheShortfallReason>> cases[] = {
        {"pieceLargerThanBudget", CacheShortfallReason::pieceLargerThanBudget},
        {"workingSetExceedsBudget", CacheShortfallReason::workingSetExceedsBudget},
        {"allDataPinned", CacheShortfallReason::allDataPinned},
        {"unknown", CacheShortfallReason::unknown},
        {"none", std::nullopt},
        {"?", std::nullopt},
        {"", std::nullopt},
        {"alldatapinned", std::nullopt},
        {"allDataPinned ", std::nullopt},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cacheShortfallReason(text), reason);
        // The way back is checked for accepted texts only, since a refused one has no reason to
        // convert. Together the two checks make text and reason a one-to-one pair.
        if (reason) {
            EXPECT_EQ(rawValue(*reason), text);
        }
    }
}

} // namespace
