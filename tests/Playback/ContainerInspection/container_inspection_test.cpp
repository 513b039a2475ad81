/*
 * Runs the ContainerInspection coroutines to completion from ordinary tests and checks their
 * results, failures and cancellation. A small AVI built in memory is served by a local test server
 * or written to a temporary file. The resulting task goes to await, which starts capture and pumps
 * the Qt event loop until the shared Captured record is marked done. The tests then read the
 * value, the exception or the resuming thread from that record.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "../Containers/container_fixtures.h"
#include "../Containers/test_range_server.h"
#include "Playback/ContainerInspection.h"

namespace {

using namespace fixtures;

// Function-local statics, because QCoreApplication keeps references to argc and argv for its whole
// lifetime.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "containers";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// A finished task leaves either value or error set; if both are empty, it has not finished.
template <class T>
struct Captured {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::thread::id resumedOn;
};

// Both parameters are taken by value so they live in the coroutine frame; out stays valid even if
// await has already timed out and returned.
template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Captured<T>> out)
{
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->resumedOn = std::this_thread::get_id();
    // Set last, so whoever sees done also finds the outcome and thread id filled in.
    out->done = true;
}

// Pumps the event loop until the task is done (bounded).
template <class T>
std::shared_ptr<Captured<T>> await(QCoro::Task<T> task, const std::function<void()>& whileRunning = {})
{
    app();
    auto out = std::make_shared<Captured<T>>();
    capture<T>(std::move(task), out);
    // Runs before the pumping loop, so a callback that waits for progress has to process events
    // itself.
    if (whileRunning) whileRunning();
    // The deadline turns a task that never finishes into a failed expectation instead of a hung
    // test run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!out->done && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    EXPECT_TRUE(out->done);
    return out;
}

Bytes completeAVI()
{
    return riff("AVI ", hdrl(avih(1) + strl(strh("vids", 1, 25))) + list("movi", chunk("00dc", zeros(8))) +
                            chunk("idx1", idx1Entry("00dc", 0x10, 4)));
}

TEST(ContainerInspection, ChecksOnALaneAndResumesOnTheCallersThread)
{
    TestRangeServer server(completeAVI());
    auto result = await(ContainerInspection::inspectAVIIndex(server.url(), LoopbackSession::shared(), {}));
    ASSERT_TRUE(result->value);
    EXPECT_EQ(*result->value, AVIIndexState::of(AVIIndexState::Case::complete));
    // await pumps events on this thread, so equality shows the coroutine came back here.
    EXPECT_EQ(result->resumedOn, std::this_thread::get_id());

    auto index = await(ContainerInspection::readIndex(server.url(), LoopbackSession::shared(), {}));
    ASSERT_TRUE(index->value);
    // The outer optional says the task returned; the inner one says it found an index.
    ASSERT_TRUE(index->value->has_value());
    EXPECT_EQ((*index->value)->container, PlayableTimeIndex::Container::avi);
}

TEST(ContainerInspection, FailuresAndCancellation)
{
    {
        TestRangeServer server(completeAVI(), TestRangeServer::Behaviour::wholeFile);
        auto result = await(ContainerInspection::inspectAVIIndex(server.url(), LoopbackSession::shared(), {}));
        ASSERT_TRUE(result->error);
        try {
            std::rethrow_exception(result->error);
        } catch (const InspectionFailure& failure) {
            EXPECT_EQ(failure.error().kind, InspectionError::Kind::badServerResponse);
        } catch (...) {
            ADD_FAILURE() << "not an InspectionFailure";
        }
    }
    {
        // Cancelled while the request hangs: the task ends with a cancellation
        // and the blocked request is aborted (the server sees its client go).
        TestRangeServer server(completeAVI(), TestRangeServer::Behaviour::hang);
        Async::Cancellation cancellation;
        auto result = await(ContainerInspection::readIndex(server.url(), LoopbackSession::shared(), cancellation),
                            [&] {
                                // Cancelling waits until the server has seen a request, so one is
                                // in flight. This wait precedes await's own 20 seconds, giving
                                // about 30 at worst.
                                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                while (server.seen().empty() && std::chrono::steady_clock::now() < until)
                                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                                cancellation.cancel();
                            });
        ASSERT_TRUE(result->error);
        EXPECT_THROW(std::rethrow_exception(result->error), Async::CancellationError);
    }
    {
        Async::Cancellation cancelled;
        // Cancelled before the call, so cancellation must be reported rather than a connection
        // error.
        cancelled.cancel();
        auto result = await(ContainerInspection::inspectAVIIndex("http://127.0.0.1:1/x", LoopbackSession::shared(), cancelled));
        EXPECT_THROW(std::rethrow_exception(result->error), Async::CancellationError);
    }
}

TEST(ContainerInspection, FileURL)
{
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / ("kestrin-inspection-" + std::to_string(::getpid()) + ".avi");
    const Bytes avi = completeAVI();
    // The temporary stream closes at the end of this statement, flushing the file before it is
    // inspected.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(avi.data()), std::streamsize(avi.size()));
    auto result = await(ContainerInspection::inspectAVIIndex("file://" + path.string(), LoopbackSession::shared(), {}));
    // Removed before the assertions, since a failing ASSERT returns early and would leave the file
    // behind.
    fs::remove(path);
    ASSERT_TRUE(result->value);
    EXPECT_EQ(*result->value, AVIIndexState::of(AVIIndexState::Case::complete));
}

} // namespace
