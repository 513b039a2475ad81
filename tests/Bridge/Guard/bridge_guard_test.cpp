// Every blocking façade call refuses the GUI thread and the threads of the
// shared cooperative pool with code 7, before doing any work: nothing is
// created, started, parsed or written.
#include "Bridge/KNMetadataResolver.h"
#include "Bridge/KNStreamBridge.h"
#include "Bridge/KNTorrentBridge.h"
#include "Bridge/KNTorrentSession.h"

#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/loopback_swarm.h"

namespace {

namespace lt = libtorrent;
using kestrin::test::ScratchDir;

const std::string kMagnet = "magnet:?xt=urn:btih:" + std::string(40, 'a');

std::vector<std::uint8_t> smallTorrent(const ScratchDir& dir)
{
    const auto content = dir / "data" / "clip.mkv";
    kestrin::test::writeFile(content, kestrin::test::randomBytes(40000, 3));
    lt::file_storage fs;
    lt::add_files(fs, content.string());
    lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, content.parent_path().string());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    return {bytes.begin(), bytes.end()};
}

// Runs `body` on a fresh thread (never the registered GUI thread).
void onWorkerThread(const std::function<void()>& body)
{
    std::thread(body).join();
}

// Where a guarded call is made from.
enum class Refused { mainThread, cooperativePool, mainThreadInPool };

struct Context {
    Refused where;
    std::string_view text;
};

const Context kContexts[] = {
    {Refused::mainThread, KNMainThreadRefusal},
    {Refused::cooperativePool, KNCooperativeRefusal},
    {Refused::mainThreadInPool, KNCooperativeRefusal},
};

const char* name(Refused where)
{
    switch (where) {
    case Refused::mainThread: return "main thread";
    case Refused::cooperativePool: return "cooperative pool";
    case Refused::mainThreadInPool: return "main thread marked as pool";
    }
    return "?";
}

// Makes `call` where `where` says, with the GUI thread registered.
template <class Call>
void callFrom(Refused where, const Call& call)
{
    switch (where) {
    case Refused::mainThread:
        call();
        return;
    case Refused::cooperativePool:
        onWorkerThread([&] {
            KNCooperativeThreadMark mark;
            call();
        });
        return;
    case Refused::mainThreadInPool: {
        KNCooperativeThreadMark mark;
        call();
        return;
    }
    }
}

class BlockingGuard : public ::testing::Test {
protected:
    void SetUp() override { KNRegisterMainThread(); }
    void TearDown() override { KNUnregisterMainThread(); }
};

// One guarded operation: `call` makes it and answers whether it succeeded;
// `createdNothing` checks afterwards that it did no work.
struct Guarded {
    const char* operation;
    std::function<bool(KNError*)> call;
    std::function<void()> createdNothing;
};

TEST_F(BlockingGuard, EveryGuardedCallIsRefusedFirst)
{
    ScratchDir dir("guard");
    const std::vector<std::uint8_t> torrent = smallTorrent(dir);
    const std::filesystem::path saveDir = dir / "never-made";
    const std::int64_t streamersBefore = gLiveStreamers.load();

    // Objects the per-object operations are called on, made where blocking is
    // allowed.
    std::shared_ptr<KNMetadataResolver> resolver;
    std::shared_ptr<KNTorrentSession> session;
    onWorkerThread([&] {
        KNError error;
        resolver = KNMetadataResolver::resolverWithMagnet(kMagnet, nullptr, &error);
        session = KNTorrentSession::loopbackSessionWithError(&error);
    });
    ASSERT_TRUE(resolver);
    ASSERT_TRUE(session);
    ASSERT_EQ(KNMetadataResolver::liveCount(), 1);

    const Guarded operations[] = {
        {"KNMetadataResolver::resolverWithMagnet",
         [&](KNError* error) { return KNMetadataResolver::resolverWithMagnet(kMagnet, nullptr, error) != nullptr; },
         [&] { EXPECT_EQ(KNMetadataResolver::liveCount(), 1); }},
        {"KNMetadataResolver::pollWithError",
         [&](KNError* error) { return resolver->pollWithError(error).has_value(); },
         [&] { EXPECT_EQ(KNMetadataResolver::liveCount(), 1); }},
        {"KNGateStreamer::streamerWithTorrentData",
         [&](KNError* error) {
             return KNGateStreamer::streamerWithTorrentData(torrent, 0, saveDir.string(), nullptr, 64 << 20, 0,
                                                            error) != nullptr;
         },
         [&] {
             EXPECT_EQ(gLiveStreamers.load(), streamersBefore);
             EXPECT_FALSE(std::filesystem::exists(saveDir));
         }},
        {"KNTorrentBridge::parseTorrentData",
         [&](KNError* error) { return KNTorrentBridge::parseTorrentData(torrent, error) != nullptr; }, [] {}},
        {"KNTorrentSession::loopbackSessionWithError",
         [&](KNError* error) { return KNTorrentSession::loopbackSessionWithError(error) != nullptr; }, [] {}},
        {"KNTorrentSession::addTorrentMetadata",
         [&](KNError* error) { return session->addTorrentMetadata(torrent, saveDir.string(), 1, error); },
         [&] { EXPECT_FALSE(std::filesystem::exists(saveDir)); }},
        // Without a torrent the session would answer code 9: the guard comes first.
        {"KNTorrentSession::snapshotWithError",
         [&](KNError* error) { return session->snapshotWithError(error).has_value(); }, [] {}},
    };

    for (const Guarded& op : operations) {
        for (const Context& context : kContexts) {
            SCOPED_TRACE(std::string(op.operation) + " on the " + name(context.where));
            bool succeeded = true;
            KNError error = KNMakeError(0, "untouched");
            callFrom(context.where, [&] { succeeded = op.call(&error); });
            EXPECT_FALSE(succeeded);
            EXPECT_EQ(error.domain, KNTorrentErrorDomain);
            EXPECT_EQ(error.code, KNTorrentErrorWrongExecutor);
            EXPECT_EQ(error.description, context.text);
            EXPECT_TRUE(error.userInfo.empty());
            op.createdNothing();

            // A null out-parameter is allowed; the failure shows in the result.
            callFrom(context.where, [&] { succeeded = op.call(nullptr); });
            EXPECT_FALSE(succeeded);
            op.createdNothing();
        }
    }

    // The refusals left the objects usable where blocking is allowed.
    onWorkerThread([&] {
        KNError error;
        EXPECT_TRUE(resolver->pollWithError(&error)) << error.description;
        EXPECT_FALSE(session->snapshotWithError(&error));
        EXPECT_EQ(error.code, KNTorrentErrorNoTorrent);
        resolver->shutdown();
        session->shutdown();
    });
    EXPECT_EQ(KNMetadataResolver::liveCount(), 0);
}

} // namespace
