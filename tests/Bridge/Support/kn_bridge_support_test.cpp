/*
 * Checks the helpers that take native failures, thread rules and read buffers across the bridge.
 * Byte strings and exceptions go in through tables, and the resulting text or the error's domain,
 * code and description is compared with literals, so a renumbered code or a changed message shows
 * up here. The thread guard depends on a registration that outlasts a single call, which its
 * fixture removes after the test. The completion tests share the global counter gLiveReadBuffers
 * and therefore compare against the value it had when they began.
 */
#include "Bridge/KNBridgeSupport.h"
#include "Streaming/engine_records.h"

#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace {

using namespace std::string_literals;

TEST(KNString, DecodesUtf8OrSaysItIsNot)
{
    // One invalid sequence replaces the whole text: "a\x80" gives this message and loses its
    // leading a as well.
    const std::string replaced = "(non-UTF-8 native message)";
    // Several rows have plausible lead and continuation bits and fail only on the decoded value.
    // C0 AF is the slash 2F spread over two bytes, ED A0 80 is the surrogate D800, and F4 90 80 80
    // is 110000, one past the largest code point F4 8F BF BF.
    const struct {
        const char* name;
        // A std::string keeps its length, so the embedded-zero row holds three bytes; its s suffix
        // is needed because construction from a plain literal would stop at the zero.
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"ascii", "piece 3 failed", "piece 3 failed"},
        {"two- and three-byte", "Привет – мир", "Привет – мир"},
        {"four-byte", "film \xF0\x9F\x8E\xAC.mkv", "film \xF0\x9F\x8E\xAC.mkv"},
        {"embedded zero stays", "a\0b"s, "a\0b"s},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation byte", "a\x80", replaced},
        {"truncated sequence at the end", "euro \xE2\x82", replaced},
        {"overlong slash", "\xC0\xAF", replaced},
        {"overlong three-byte", "\xE0\x80\xAF", replaced},
        {"surrogate half", "\xED\xA0\x80", replaced},
        {"above U+10FFFF", "\xF4\x90\x80\x80", replaced},
        {"invalid lead F5", "\xF5\x80\x80\x80", replaced},
        {"latin-1 text", "caf\xE9", replaced},
        {"byte FF", "\xFF", replaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KNString(c.bytes), c.expected);
    }
}

TEST(KNMakeError, CarriesDomainCodeAndOnlyTheDescription)
{
    const KNError error = KNMakeError(KNTorrentErrorNoTorrent, "No torrent has been added");
    EXPECT_EQ(error.domain, "com.tarrow.Kestrin.torrent");
    // Compared with the number rather than the enumerator, so renumbering the enum fails the test
    // although everything still compiles.
    EXPECT_EQ(error.code, 9);
    EXPECT_EQ(error.description, "No torrent has been added");
    EXPECT_TRUE(error.userInfo.empty());
}

TEST(KNMakeError, FromNativeKeepsCategoryAndValue)
{
    // A generic-category error has the errno value as its number, which is why ENOENT can be
    // expected below. The category name has to travel with the number, because another category
    // may give the same number a different meaning.
    const auto native = boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
    const KNError error = KNMakeErrorFromNative(KNTorrentErrorNative, native);
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.description, native.message());
    // The next line dereferences this pointer, so a null has to end the test here.
    ASSERT_NE(error.text(KNTorrentNativeCategoryKey), nullptr);
    EXPECT_EQ(*error.text(KNTorrentNativeCategoryKey), "generic");
    EXPECT_EQ(error.number(KNTorrentNativeCodeKey), ENOENT);
}

struct MappingCase {
    const char* name;
    std::exception_ptr exception;
    // Used when the exception has no code of its own: "boom" gives 3 under 3 and 2 under 2, while
    // an invalid_argument gives 4 under either.
    std::int64_t genericCode;
    std::int64_t code;
    std::string description;
};

// Clause order decides the result, since the specific standard types also derive from
// std::exception. With the general clause first, std::bad_alloc under generic code 3 would come
// out as 3 instead of 5, and without the "Out of memory" text.
TEST(KNErrorFromException, FirstMatchingClauseWins)
{
    const auto enoent = boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
    const MappingCase cases[] = {
        {"platform exception", std::make_exception_ptr(KNPlatformException("NSRangeException", "index 4 beyond bounds")),
         3, 3, "Platform exception NSRangeException: index 4 beyond bounds"},
        {"platform exception under generic code 2", std::make_exception_ptr(KNPlatformException("NSGenericException", "x")),
         2, 3, "Platform exception NSGenericException: x"},
        {"platform exception without reason", std::make_exception_ptr(KNPlatformException("NSGenericException", std::nullopt)),
         3, 3, "Platform exception NSGenericException: "},
        {"boost system error", std::make_exception_ptr(boost::system::system_error(enoent)), 2, 6, enoent.message()},
        {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), 3, 5, "Out of memory"},
        {"invalid_argument", std::make_exception_ptr(std::invalid_argument("Unknown piece index")), 3, 4, "Unknown piece index"},
        {"out_of_range", std::make_exception_ptr(std::out_of_range("Range is outside the file")), 2, 4,
         "Range is outside the file"},
        {"runtime_error, generic 3", std::make_exception_ptr(std::runtime_error("boom")), 3, 3, "boom"},
        {"runtime_error, generic 2", std::make_exception_ptr(std::runtime_error("boom")), 2, 2, "boom"},
        {"std::system_error is only a std::exception", std::make_exception_ptr(std::system_error(EIO, std::generic_category(), "io")),
         2, 2, std::system_error(EIO, std::generic_category(), "io").what()},
        {"logic_error that is neither argument nor range", std::make_exception_ptr(std::length_error("len")), 3, 3, "len"},
        {"non-UTF-8 what()", std::make_exception_ptr(std::runtime_error("bad \xFF")), 3, 3, "(non-UTF-8 native message)"},
        {"not an exception class", std::make_exception_ptr(17), 2, 2, "Unknown native exception"},
        {"nothing raised", std::exception_ptr(), 3, 3, "No failure was raised"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row passes a null exception_ptr. std::rethrow_exception requires a non-null
        // one, so the mapper has to settle that case before it rethrows anything.
        const KNError error = KNErrorFromException(c.exception, c.genericCode);
        EXPECT_EQ(error.domain, KNTorrentErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.description, c.description);
    }
}

TEST(KNWithExceptionMapping, FailureStoresOneErrorAndReturnsNothing)
{
    KNError error;
    // The explicit return type decides what a failure yields: null for a shared_ptr, false for the
    // bool below. A lambda that only throws would otherwise be deduced as returning void.
    auto failing = KNWithExceptionMapping(KNTorrentErrorEngineFailure, &error, []() -> std::shared_ptr<int> {
        throw std::runtime_error("resolver failed");
    });
    EXPECT_EQ(failing, nullptr);
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.description, "resolver failed");

    // The same exception under an operation whose generic code is 3.
    const bool ok = KNWithExceptionMapping(KNTorrentErrorInternal, &error, []() -> bool {
        throw std::runtime_error("start failed");
    });
    EXPECT_FALSE(ok);
    // The error object still held code 2 from the first failure, so the 3 shows that a later
    // failure overwrites it.
    EXPECT_EQ(error.code, 3);

    // A null out-parameter is allowed.
    EXPECT_FALSE(KNWithExceptionMapping(KNTorrentErrorInternal, nullptr, []() -> bool { throw 1; }));

    // Success stores nothing.
    KNError untouched = KNMakeError(99, "sentinel");
    EXPECT_EQ(*KNWithExceptionMapping(KNTorrentErrorInternal, &untouched, [] { return std::make_shared<int>(5); }), 5);
    EXPECT_EQ(untouched.code, 99);
}

class BlockingGuard : public ::testing::Test {
protected:
    // The registration outlasts the test body, so it is removed here, which also happens after a
    // fatal assertion. Left in place, it would make the guard refuse this thread in later tests of
    // the same process.
    void TearDown() override { KNUnregisterMainThread(); }
};

TEST_F(BlockingGuard, RefusesTheMainThreadAndTheCooperativePool)
{
    struct Outcome {
        bool allowed;
        KNError error;
    };
    // Starts from a recognisable error, so that a description still reading "untouched" proves a
    // permitted call wrote nothing.
    auto ask = [] {
        Outcome outcome{false, KNMakeError(0, "untouched")};
        outcome.allowed = KNRequireBlockingContext(&outcome.error);
        return outcome;
    };
    // Asks on a fresh thread and joins it before the outcome is read, so the plain local needs no
    // lock.
    auto onOtherThread = [&](bool mark) {
        Outcome outcome;
        std::thread([&] {
            if (mark) {
                // The mark lasts only as long as its scope, so the question has to be asked inside
                // this block.
                KNCooperativeThreadMark cooperative;
                outcome = ask();
            } else {
                outcome = ask();
            }
        }).join();
        return outcome;
    };

    // Before any registration every thread may block.
    EXPECT_TRUE(ask().allowed);

    // The calling thread is the one registered: the same question on this thread was answered with
    // yes just before and is refused from here on.
    KNRegisterMainThread();
    const Outcome main = ask();
    EXPECT_FALSE(main.allowed);
    EXPECT_EQ(main.error.code, KNTorrentErrorWrongExecutor);
    EXPECT_EQ(main.error.domain, KNTorrentErrorDomain);
    EXPECT_EQ(main.error.description, "Blocking native call on the main thread");
    EXPECT_FALSE(KNRequireBlockingContext(nullptr));

    {
        KNCooperativeThreadMark cooperative;
        const Outcome both = ask();
        EXPECT_FALSE(both.allowed);
        EXPECT_EQ(both.error.code, 7);
        EXPECT_EQ(both.error.description, KNCooperativeRefusal); // the pool's text wins on the main thread
    }
    EXPECT_EQ(ask().error.description, KNMainThreadRefusal); // the mark ended with its scope

    // Asked while the registration still stands, which shows that it refuses one thread and not
    // every thread.
    const Outcome worker = onOtherThread(false);
    EXPECT_TRUE(worker.allowed);
    EXPECT_EQ(worker.error.description, "untouched"); // success stores nothing

    const Outcome pool = onOtherThread(true);
    EXPECT_FALSE(pool.allowed);
    EXPECT_EQ(pool.error.code, 7);
    EXPECT_EQ(pool.error.description, "Blocking native call on a thread of the shared cooperative task pool");
}

TEST(KNCompletion, SuccessHandsOverTheBytesAndCountsTheBuffer)
{
    // The counter is global, so the checks are relative to this value rather than to zero.
    const std::int64_t before = gLiveReadBuffers.load();
    kestrin::ReadResult result;
    result.ok = true;
    result.data = {1, 2, 3, 4};
    // Noted before the move: moving a vector keeps its heap address, whereas a copy would have a
    // new one.
    const std::uint8_t* storage = result.data.data();

    KNData kept;
    int calls = 0;
    auto callback = KNCompletion([&](KNData bytes, std::optional<KNError> error) {
        ++calls;
        EXPECT_FALSE(error.has_value());
        kept = std::move(bytes);
    });
    callback(std::move(result));
    // Nothing is pumped or waited for, so the completion has to run inside the callback call, and
    // exactly once.
    ASSERT_EQ(calls, 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(kept->data(), storage); // moved, not copied
    EXPECT_EQ(gLiveReadBuffers.load(), before + 1);

    KNData copy = kept; // more owners of one buffer count once
    EXPECT_EQ(gLiveReadBuffers.load(), before + 1);
    kept.reset();
    EXPECT_EQ(gLiveReadBuffers.load(), before + 1);
    // The last owner is moved into the thread and reset there, so the count drops off the test's
    // thread. The join orders that before the final load.
    std::thread([released = std::move(copy)]() mutable { released.reset(); }).join();
    EXPECT_EQ(gLiveReadBuffers.load(), before);
}

TEST(KNCompletion, LiveBuffersReturnToZeroAfterManyReads)
{
    const std::int64_t before = gLiveReadBuffers.load();
    std::vector<KNData> held;
    auto callback = KNCompletion([&](KNData bytes, std::optional<KNError>) { held.push_back(std::move(bytes)); });
    // Sizes run from 0 to 63. The first read succeeds with no bytes and must still produce a
    // counted buffer, or the total below would be 63.
    for (int i = 0; i < 64; ++i) {
        kestrin::ReadResult result;
        result.ok = true;
        result.data.assign(static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
        callback(std::move(result));
    }
    callback(kestrin::readFailure(kestrin::ReadError::stopped, "the session was stopped")); // no buffer
    // The list now has 65 entries: 64 buffers and, last, the null of the failed read, which adds
    // nothing to the count.
    EXPECT_EQ(gLiveReadBuffers.load(), before + 64);
    EXPECT_EQ(held.back(), nullptr);
    held.clear();
    EXPECT_EQ(gLiveReadBuffers.load(), before);

    // An empty completion is allowed and creates no buffer.
    KNCompletion(nullptr)(kestrin::ReadResult{true, kestrin::ReadError::none, "", -1, {1}, "", 0, false, {}});
    EXPECT_EQ(gLiveReadBuffers.load(), before);
}

} // namespace
