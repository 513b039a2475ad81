// Cancelled requests on real sessions over 127.0.0.1.
//
// A peer that drops a cancelled request without answering it (neither the
// block nor the reject the fast extension asks for), as transmission-cli
// 3.00 does. The downloader asks for two pieces, cancels those requests by
// setting a deadline on another piece (the first deadline cancels every
// request that is not time critical), then wants the piece of the deadline
// and the two pieces again. They must come from that peer, the only one: the
// unanswered cancels may not keep its request queue full nor make it look
// snubbed (libtorrent's own behaviour, which our patch changes: the queue
// stayed full until the connection closed).
//
// A peer without the fast extension (rtorrent) whose block was already
// arriving when we cancelled it.
#include "support/loopback_swarm.h"

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/session_params.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>

namespace {

namespace lt = libtorrent;
using kestrin::test::ScratchDir;
using kestrin::test::TorrentMode;
using namespace std::chrono_literals;

constexpr int kPieceSize = 256 * 1024;
constexpr int kPieces = 8;

// The seeder's side: requests for the held pieces are taken and never
// answered until the downloader cancels them; their cancels are dropped
// without a reject, and every request made after the first cancel is served
// as usual.
struct Dropper {
    std::set<int> held;
    std::atomic<bool> holding{true};
    std::atomic<int> requestsTaken{0};
    std::atomic<int> cancelsDropped{0};
};

class DroppingPeer final : public lt::peer_plugin {
public:
    explicit DroppingPeer(std::shared_ptr<Dropper> dropper) : dropper(std::move(dropper)) {}

    bool on_request(lt::peer_request const& r) override
    {
        if (!dropper->holding.load() || !dropper->held.count(static_cast<int>(r.piece))) return false;
        dropper->requestsTaken.fetch_add(1);
        return true;  // taken, never answered
    }
    bool on_cancel(lt::peer_request const& r) override
    {
        if (!dropper->held.count(static_cast<int>(r.piece))) return false;
        dropper->holding.store(false);
        dropper->cancelsDropped.fetch_add(1);
        return true;  // no reject
    }

private:
    std::shared_ptr<Dropper> dropper;
};

class DroppingTorrent final : public lt::torrent_plugin {
public:
    explicit DroppingTorrent(std::shared_ptr<Dropper> dropper) : dropper(std::move(dropper)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const&) override
    {
        return std::make_shared<DroppingPeer>(dropper);
    }

private:
    std::shared_ptr<Dropper> dropper;
};

TEST(CancelledRequests, UnansweredCancelsDoNotStopTheRequestsToThatPeer)
{
    ScratchDir dir("cancelled-requests");
    kestrin::test::writeFile(dir / "data" / "clip.mkv",
                             kestrin::test::randomBytes(std::size_t(kPieces) * kPieceSize, 21));
    auto const info = kestrin::test::makeTorrent(dir / "data" / "clip.mkv", kPieceSize, TorrentMode::v1);

    auto dropper = std::make_shared<Dropper>();
    dropper->held = {2, 3};
    lt::session seeder(lt::session_params(kestrin::test::loopbackSettings()));
    lt::add_torrent_params seed;
    seed.ti = std::make_shared<lt::torrent_info>(*info);
    seed.save_path = (dir / "data").string();
    seed.extensions.push_back([dropper](lt::torrent_handle const&, lt::client_data_t) {
        return std::make_shared<DroppingTorrent>(dropper);
    });
    lt::torrent_handle const seeding = seeder.add_torrent(std::move(seed));
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return seeding.status({}).is_seeding; }));
    int const port = kestrin::test::listenPort(seeder);
    ASSERT_NE(port, 0);

    lt::settings_pack pack = kestrin::test::loopbackSettings();
    pack.set_int(lt::settings_pack::tick_interval, 100);
    lt::session downloader(lt::session_params(std::move(pack)));
    lt::add_torrent_params add;
    add.ti = std::make_shared<lt::torrent_info>(*info);
    add.save_path = (dir / "down").string();
    add.piece_priorities.assign(std::size_t(kPieces), lt::dont_download);
    add.piece_priorities[2] = lt::low_priority;
    add.piece_priorities[3] = lt::low_priority;
    add.peers.emplace_back(lt::make_address_v4("127.0.0.1"), std::uint16_t(port));
    lt::torrent_handle const h = downloader.add_torrent(std::move(add));

    // A new connection's request queue holds four requests until blocks
    // arrive; here none does, so it is full of unanswered ones.
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return dropper->requestsTaken.load() >= 4; }))
        << "requests taken " << dropper->requestsTaken.load();

    // The first deadline cancels them; the seeder drops the cancels.
    h.piece_priority(lt::piece_index_t(0), lt::top_priority);
    h.set_piece_deadline(lt::piece_index_t(0), 0);
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return dropper->cancelsDropped.load() > 0; }))
        << "no cancel reached the seeder";
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return h.have_piece(lt::piece_index_t(0)); }, 60s))
        << "the piece of the deadline did not come; cancels dropped " << dropper->cancelsDropped.load();

    // Wanted again, from the only peer there is.
    for (int piece : {2, 3}) {
        h.piece_priority(lt::piece_index_t(piece), lt::top_priority);
        h.set_piece_deadline(lt::piece_index_t(piece), 0);
    }
    EXPECT_TRUE(kestrin::test::waitUntil(
        [&] { return h.have_piece(lt::piece_index_t(2)) && h.have_piece(lt::piece_index_t(3)); }, 60s))
        << "requests taken " << dropper->requestsTaken.load() << ", cancels dropped "
        << dropper->cancelsDropped.load();
}

// A seeder that speaks the plain wire protocol, without the fast extension
// (as rtorrent does), on 127.0.0.1, for a torrent of two one-block pieces.
// Once both are asked for, it sends the message head and half of piece 0's
// block, and the rest once that request was cancelled or sendRest() was
// called; it holds the other request until then, and serves every request
// whole from then on. A peer without the fast extension never rejects:
// the downloader takes a cancelled request as dropped, unless the block is
// already on its way.
class HalfBlockSeeder {
public:
    HalfBlockSeeder(lt::sha1_hash const& infoHash, std::vector<char> data, int pieceSize)
        : m_infoHash(infoHash), m_data(std::move(data)), m_pieceSize(pieceSize)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~HalfBlockSeeder()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
    }
    HalfBlockSeeder(HalfBlockSeeder const&) = delete;
    HalfBlockSeeder& operator=(HalfBlockSeeder const&) = delete;

    int port() const { return m_port; }
    bool holdingHalf() const { return m_holdingHalf.load(); }
    bool restSent() const { return m_restSent.load(); }
    bool cancelled() const { return m_cancelled.load(); }
    void sendRest() { m_sendRest.store(true); }
    int piece0Requests() const { return m_piece0Requests.load(); }

private:
    struct Request {
        int piece, start, length;
        auto operator<=>(Request const&) const = default;
    };

    void serve()
    {
        int const fd = acceptOne();
        if (fd < 0) return;
        std::vector<char> in;
        bool handshaken = false;
        for (int rounds = 0; !m_stop.load() && rounds < 60000; ++rounds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) < 0) break;
            if (p.revents & POLLIN) {
                char buffer[4096];
                ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                in.insert(in.end(), buffer, buffer + n);
            }
            if (m_sendRest.load() && m_held) finishHeld(fd);
            if (!handshaken) {
                if (in.size() < 68) continue;
                in.erase(in.begin(), in.begin() + 68);
                handshaken = true;
                std::string hello("\x13" "BitTorrent protocol", 20);
                hello.append(8, '\0');  // no extension: no fast, no extended messages
                hello.append(m_infoHash.data(), 20);
                hello.append("-XX0000-halfblock000", 20);
                int const pieces = int(m_data.size() / std::size_t(m_pieceSize));
                std::string bitfield(std::size_t((pieces + 7) / 8), '\0');
                for (int i = 0; i < pieces; ++i) bitfield[std::size_t(i / 8)] |= char(0x80 >> (i % 8));
                hello += message(5, bitfield);
                hello += message(1, {});
                sendAll(fd, hello);
            }
            while (in.size() >= 4) {
                std::uint32_t const length = readInt(in.data());
                if (in.size() < 4 + std::size_t(length)) break;
                if (length >= 13 && (in[4] == 6 || in[4] == 8))
                    onRequestOrCancel(fd, in[4] == 6,
                                      Request{int(readInt(&in[5])), int(readInt(&in[9])), int(readInt(&in[13]))});
                in.erase(in.begin(), in.begin() + 4 + std::ptrdiff_t(length));
            }
        }
        ::close(fd);
    }

    void onRequestOrCancel(int fd, bool request, Request const& r)
    {
        if (!request) {
            m_waiting.erase(r);
            if (m_held && *m_held == r) {
                m_cancelled.store(true);
                finishHeld(fd);
            }
            return;
        }
        if (r.piece == 0) m_piece0Requests.fetch_add(1);
        if (m_splitDone && !m_held) {
            sendWhole(fd, r);
            return;
        }
        m_waiting.insert(r);
        if (m_splitDone || m_waiting.size() < 2) return;
        // (with the other block still owed, the cancel of this one is sent)
        auto const first = m_waiting.begin();
        if (first->piece != 0) return;
        m_splitDone = true;
        m_held = *first;
        m_waiting.erase(first);
        std::string head = pieceHead(*m_held);
        head.append(block(*m_held).data(), std::size_t(m_held->length / 2));
        sendAll(fd, head);
        m_holdingHalf.store(true);
    }

    void finishHeld(int fd)
    {
        Request const& r = *m_held;
        sendAll(fd, std::string(block(r).data() + r.length / 2, std::size_t(r.length - r.length / 2)));
        m_held.reset();
        m_restSent.store(true);
        for (Request const& waiting : m_waiting) sendWhole(fd, waiting);
        m_waiting.clear();
    }

    void sendWhole(int fd, Request const& r) const
    {
        std::string whole = pieceHead(r);
        whole.append(block(r).data(), std::size_t(r.length));
        sendAll(fd, whole);
    }

    std::string_view block(Request const& r) const
    {
        return {m_data.data() + std::size_t(r.piece) * std::size_t(m_pieceSize) + std::size_t(r.start),
                std::size_t(r.length)};
    }
    static std::string pieceHead(Request const& r)
    {
        std::string head = int32(std::uint32_t(9 + r.length));
        head += char(7);
        head += int32(std::uint32_t(r.piece));
        head += int32(std::uint32_t(r.start));
        return head;
    }
    static std::string message(char id, std::string const& payload)
    {
        return int32(std::uint32_t(1 + payload.size())) + id + payload;
    }
    static std::string int32(std::uint32_t v)
    {
        char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return std::string(b, 4);
    }
    static std::uint32_t readInt(char const* p)
    {
        auto const* u = reinterpret_cast<unsigned char const*>(p);
        return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
    }
    static void sendAll(int fd, std::string const& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t const n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += std::size_t(n);
        }
    }
    int acceptOne()
    {
        for (int i = 0; i < 3000 && !m_stop.load(); ++i) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) return ::accept(m_listener, nullptr, nullptr);
        }
        return -1;
    }

    lt::sha1_hash m_infoHash;
    std::vector<char> m_data;
    int m_pieceSize;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_holdingHalf{false};
    std::atomic<bool> m_restSent{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_sendRest{false};
    std::atomic<int> m_piece0Requests{0};
    bool m_splitDone = false;
    std::optional<Request> m_held;
    std::set<Request> m_waiting;
};

// A request cancelled while its block is arriving from a peer without the
// fast extension is not taken as dropped: the block comes whole and is used.
// (Taken as dropped, the rest of the block was counted off the bytes
// outstanding at that peer a second time, and the block was thrown away as
// one never asked for and fetched again.)
TEST(CancelledRequests, ABlockCancelledWhileItArrivesIsCountedOnceAndUsed)
{
    constexpr int kBlock = 16 * 1024;
    ScratchDir dir("cancel-arriving");
    auto const data = kestrin::test::randomBytes(2 * kBlock, 33);
    kestrin::test::writeFile(dir / "data" / "clip.mkv", data);
    auto const info = kestrin::test::makeTorrent(dir / "data" / "clip.mkv", kBlock, TorrentMode::v1);

    HalfBlockSeeder seeder(info->info_hashes().v1, data, kBlock);
    ASSERT_NE(seeder.port(), 0);

    lt::settings_pack pack = kestrin::test::loopbackSettings();
    pack.set_int(lt::settings_pack::out_enc_policy, lt::settings_pack::pe_disabled);
    pack.set_int(lt::settings_pack::in_enc_policy, lt::settings_pack::pe_disabled);
    lt::session downloader(lt::session_params(std::move(pack)));
    lt::add_torrent_params add;
    add.ti = std::make_shared<lt::torrent_info>(*info);
    add.save_path = (dir / "down").string();
    add.peers.emplace_back(lt::make_address_v4("127.0.0.1"), std::uint16_t(seeder.port()));
    lt::torrent_handle const h = downloader.add_torrent(std::move(add));

    auto const peer = [&]() -> std::optional<lt::peer_info> {
        std::vector<lt::peer_info> peers;
        h.get_peer_info(peers);
        if (peers.empty()) return std::nullopt;
        return peers.front();
    };
    // Half of piece 0's block has been read.
    ASSERT_TRUE(kestrin::test::waitUntil([&] {
        auto const p = peer();
        return seeder.holdingHalf() && p && p->downloading_piece_index == lt::piece_index_t(0)
            && p->downloading_progress == kBlock / 2;
    })) << "the seeder never sent half a block";

    // A deadline cancels every request that is not time critical: piece 0's
    // too, while it arrives. (No cancel is sent where fewer bytes than a
    // block are still outstanding at the peer: the block is taken as on its
    // way. Should that happen, the seeder sends the rest after a while.)
    h.set_piece_deadline(lt::piece_index_t(1), 0);
    kestrin::test::waitUntil([&] { return seeder.cancelled(); }, 2s);
    seeder.sendRest();
    ASSERT_TRUE(kestrin::test::waitUntil([&] { return seeder.restSent(); })) << "the rest was never sent";

    EXPECT_TRUE(kestrin::test::waitUntil([&] { return h.status({}).is_finished; }, 20s))
        << "the torrent never finished; requests for piece 0: " << seeder.piece0Requests()
        << (seeder.cancelled() ? "" : " (its cancel never came)");
    EXPECT_EQ(seeder.piece0Requests(), 1) << "the block that came was thrown away and asked for again"
                                          << (seeder.cancelled() ? "" : " (its cancel never came)");
    EXPECT_EQ(h.status({}).total_redundant_bytes, 0);
}

}  // namespace
