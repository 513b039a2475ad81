// kestrin-seed: seeds one torrent on 127.0.0.1 for tests and local swarms.
// Developer and test tool; see --help.
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bt_peer_connection.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include "Storage/open_file_limit.h"
#include "Streaming/loopback_settings.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

// Seeds one torrent from one or more independent libtorrent sessions on loopback, and can make
// each seeder reject chosen requests or hold back unchokes. main parses the options, blocks the
// stop signals, builds the sessions, then loops over their alerts until every seeder listens and
// has its files checked, prints the ports and keeps looping until a signal. The peer behaviour
// lives in plugins: a torrent plugin makes one peer plugin for each connection, and those of one
// seeder share a PeerRules object. The plugins run on the session's network thread, while main
// sees the session through its alerts and handles.
constexpr char const* kUsage =
    "usage: kestrin-seed --torrent FILE --data DIR [options]\n"
    "\n"
    "Seeds the torrent FILE from DIR (the folder that holds its files) on\n"
    "127.0.0.1 only, without DHT, local service discovery, UPnP or NAT-PMP.\n"
    "Once the files are checked it prints the listening port as the first line\n"
    "on standard output and keeps seeding until SIGTERM or SIGINT.\n"
    "\n"
    "options:\n"
    "  --port N            port to listen on (default 0: the system chooses)\n"
    "  --upload-rate BPS   upload limit in bytes per second, for every peer, also\n"
    "                      on 127.0.0.1 (default 0: none)\n"
    "  --sessions N        run N independent seeders (libtorrent sessions) in this\n"
    "                      process, each on a port of its own (default 1; more\n"
    "                      than one needs --port 0); prints the N ports, one a\n"
    "                      line, once all are checked: many seeders without a\n"
    "                      process each\n"
    "  --trust-files       take the files as complete without checking them\n"
    "                      (every piece held, as resume data would say): for\n"
    "                      many seeders of files already known to be whole\n"
    "  --reject PIECE[:COUNT]\n"
    "                      reject (fast extension REJECT_REQUEST) the first COUNT\n"
    "                      requests (default 1) for blocks of piece PIECE that come\n"
    "                      from peers this seeder has unchoked, counted over all\n"
    "                      their connections, and serve the later ones\n"
    "                      (repeatable; counts for one piece add up; with\n"
    "                      --sessions, each seeder counts its own). A peer without\n"
    "                      the fast extension is served\n"
    "  --slots-full        act as a seeder whose upload slots are all taken: a\n"
    "                      peer that says NOT_INTERESTED is choked, and unchoked\n"
    "                      again only at the next unchoke round (every 15 s from\n"
    "                      the start, libtorrent's default interval) once it is\n"
    "                      interested again (with --sessions, for each seeder)\n"
    "  --verbose           log libtorrent's alerts on standard error\n"
    "  --help              show this text\n"
    "\n"
    "With --reject, standard error gets a line for each reject and for each\n"
    "block of a --reject piece sent, in the order they happen:\n"
    "  reject PIECE START LENGTH\n"
    "  serve PIECE START LENGTH\n"
    "With --slots-full, a line for each NOT_INTERESTED (MISSING: the pieces the\n"
    "peer has not announced), each INTERESTED held until the next round, and\n"
    "each unchoke at a round (MS: milliseconds since the start):\n"
    "  not-interested MISSING\n"
    "  interested-held\n"
    "  round-unchoke MS\n"
    "\n"
    "Exit status: 0 after a signal, 1 when seeding cannot start, 2 bad arguments.\n";

// Returns the exit status so that main can leave with "return usageError(...)"; failure does the
// same with 1 for a start that went wrong, without the usage text.
int usageError(std::string const& message)
{
    std::fprintf(stderr, "kestrin-seed: %s\n%s", message.c_str(), kUsage);
    return 2;
}

int failure(std::string const& message)
{
    std::fprintf(stderr, "kestrin-seed: %s\n", message.c_str());
    return 1;
}

// Accepts a whole, non-negative decimal number. from_chars stops at the first character it cannot
// use, so comparing ptr with end turns down "12x", and an empty text or one too large for long
// long comes back as an error in ec. The value may have been written even when the result is
// false, so use it only on true.
bool parseNumber(std::string_view text, long long& value)
{
    auto const* end = text.data() + text.size();
    auto const [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= 0;
}

struct Options {
    fs::path torrent;
    fs::path data;
    int port = 0;
    int uploadRate = 0;
    int sessions = 1;
    bool trustFiles = false;
    bool slotsFull = false;
    bool verbose = false;
    // The keys stay long long until main has compared them with the torrent's piece count, which
    // is known only after the options are parsed.
    std::map<long long, long long> rejects;  // piece -> requests to reject
};

// PIECE or PIECE:COUNT, COUNT at least 1.
bool parseReject(std::string_view text, long long& piece, long long& count)
{
    auto const colon = text.find(':');
    count = 1;
    // Without a colon substr(0, npos) is the whole text. "7" gives piece 7 and count 1, "7:3"
    // gives 7 and 3, and "7:" fails because the count is empty. The upper bounds keep both numbers
    // within an int.
    if (!parseNumber(text.substr(0, colon), piece) || piece > 0x7fffffff) return false;
    if (colon == std::string_view::npos) return true;
    return parseNumber(text.substr(colon + 1), count) && count >= 1 && count <= 0x7fffffff;
}

// One seeder's --reject and --slots-full state, shared by its connections
// (all on the session's network thread).
struct PeerRules {
    std::shared_ptr<lt::torrent_info const> torrent;
    // An entry stays in the map when it reaches 0: its presence still marks a --reject piece, so
    // that sent_piece goes on logging the blocks served from it.
    std::map<lt::piece_index_t, long long> left;  // rejects still to send, per piece
    bool slotsFull = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// libtorrent's default unchoke interval.
constexpr std::chrono::seconds kUnchokeRound{15};

// One object for each connection. The hold and reject flags belong to that connection, while
// m_rules is shared with the seeder's other connections; no lock is needed because the hooks run
// on the same network thread.
class PeerRulesPlugin final : public lt::peer_plugin {
public:
    PeerRulesPlugin(std::shared_ptr<PeerRules> rules, lt::peer_connection_handle handle)
        : m_rules(std::move(rules)), m_handle(std::move(handle))
    {
    }

    // Returning true tells libtorrent that the request has been dealt with; false leaves it to
    // libtorrent, which serves it or refuses it by its own rules. With --reject 7:2 the first two
    // fitting requests for piece 7 are rejected, and the third finds 0 left and is served.
    bool on_request(lt::peer_request const& r) override
    {
        auto const it = m_rules->left.find(r.piece);
        // Requests from choked peers are left to libtorrent and use up no count. valid comes last
        // because it looks up the piece's size: by then the map has shown that the piece is one
        // main checked against the torrent.
        if (it == m_rules->left.end() || it->second == 0 || m_handle.is_choked() ||
            m_handle.type() != lt::connection_type::bittorrent || !valid(r))
            return false;
        auto const connection = lt::bt_peer_connection_handle(m_handle).native_handle();
        if (!connection) return false;
        // Without the fast extension libtorrent writes nothing: serve instead.
        m_sentReject = false;
        // sent_reject_request raises m_sentReject during this call if a reject is really written.
        // The flag is therefore cleared just before and read just after, and the count goes down
        // only for a reject that was sent.
        connection->write_reject_request(r);
        if (!m_sentReject) return false;
        --it->second;
        std::fprintf(stderr, "reject %d %d %d\n", static_cast<int>(r.piece), r.start, r.length);
        return true;
    }

    void sent_reject_request(lt::peer_request const&) override { m_sentReject = true; }

    // --slots-full: libtorrent chokes a peer that says NOT_INTERESTED; one
    // that is interested again waits for the next round (a seeder with a
    // free slot would unchoke it at once).
    bool on_not_interested() override
    {
        // Every path returns false, so libtorrent still handles the message itself and chokes the
        // peer; this hook only records the hold.
        if (!m_rules->slotsFull || m_handle.type() != lt::connection_type::bittorrent) return false;
        auto const connection = lt::bt_peer_connection_handle(m_handle).native_handle();
        // Pieces in the peer's bitfield that are not set: with 100 pieces of which 97 are
        // announced this is 3. It is -1 when the connection is already gone.
        int const missing = connection ? connection->get_bitfield().size() - connection->get_bitfield().count() : -1;
        std::fprintf(stderr, "not-interested %d\n", missing);
        m_held = true;
        // A repeated NOT_INTERESTED starts the hold afresh, so an earlier INTERESTED no longer
        // counts and the round is taken anew.
        m_interestedWhileHeld = false;
        m_heldRound = roundNow().first;
        return false;
    }

    bool on_interested() override
    {
        // Outside a hold the message passes through and libtorrent acts on it as usual. During a
        // hold true keeps it from libtorrent, which would otherwise unchoke the peer, and the log
        // line is written once per hold however often the peer repeats itself.
        if (!m_held) return false;
        if (!m_interestedWhileHeld) std::fprintf(stderr, "interested-held\n");
        m_interestedWhileHeld = true;
        return true;
    }

    // libtorrent calls this about once a second, so an unchoke comes at the first tick after a
    // round begins. A peer choked at 20 s is held in round 1; if it is interested again at 22 s,
    // nothing happens until the tick after 30 s, when round 2 starts.
    void tick() override
    {
        if (!m_held || !m_interestedWhileHeld) return;
        auto const [round, sinceStart] = roundNow();
        if (round == m_heldRound) return;
        auto const connection = lt::bt_peer_connection_handle(m_handle).native_handle();
        if (!connection) return;
        // The hold must end before incoming_interested is called, because that call runs
        // on_interested again; with m_held still set the message would be swallowed a second time
        // and the peer would stay choked.
        m_held = false;
        m_interestedWhileHeld = false;
        std::fprintf(stderr, "round-unchoke %lld\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count()));
        // The INTERESTED it sent, taken now: libtorrent unchokes it.
        connection->incoming_interested();
    }

    void sent_piece(lt::peer_request const& r) override
    {
        // Tests for the entry, not for its count, so blocks sent after the rejects are used up are
        // logged too.
        if (m_rules->left.count(r.piece) != 0)
            std::fprintf(stderr, "serve %d %d %d\n", static_cast<int>(r.piece), r.start, r.length);
    }

private:
    // The unchoke round under way, and the time since the start.
    std::pair<long long, std::chrono::steady_clock::duration> roundNow() const
    {
        auto const sinceStart = std::chrono::steady_clock::now() - m_rules->start;
        // Dividing one duration by another gives a whole number, rounded down: 44 s after the
        // start is round 2, and 45 s is round 3.
        return {static_cast<long long>(sinceStart / kUnchokeRound), sinceStart};
    }

    // A request libtorrent would serve: within the piece, at most a block.
    bool valid(lt::peer_request const& r) const
    {
        // A request that fails here is left to libtorrent and uses up no reject. In a last piece
        // of 20000 bytes, start 16384 with length 3616 fits exactly, while length 16384 would run
        // past the end.
        return r.start >= 0 && r.length > 0 && r.length <= lt::default_block_size &&
               r.start + r.length <= m_rules->torrent->piece_size(r.piece);
    }

    std::shared_ptr<PeerRules> m_rules;
    lt::peer_connection_handle m_handle;
    // Has a meaning only inside on_request, between the clearing and the test.
    bool m_sentReject = false;
    bool m_held = false;  // choked after a NOT_INTERESTED, until a round
    bool m_interestedWhileHeld = false;
    long long m_heldRound = 0;  // the round in which it was choked
};

// Gives every connection of one torrent the same PeerRules, so a peer that reconnects gets a new
// plugin but goes on with the reject counts already used.
class TorrentRulesPlugin final : public lt::torrent_plugin {
public:
    explicit TorrentRulesPlugin(std::shared_ptr<PeerRules> rules) : m_rules(std::move(rules)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(lt::peer_connection_handle const& handle) override
    {
        return std::make_shared<PeerRulesPlugin>(m_rules, handle);
    }

private:
    std::shared_ptr<PeerRules> m_rules;
};

// Starts from the shared loopback settings and overrides some of them; a later set replaces an
// earlier value, so the order matters for any key set twice.
lt::settings_pack loopbackSettings(Options const& o)
{
    lt::settings_pack s = kestrin::loopbackSessionSettings(o.port);
    s.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    // With uTP off in both directions peers can connect over TCP only, which is why the start-up
    // loop in main looks at TCP listen alerts alone.
    s.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    s.set_bool(lt::settings_pack::enable_incoming_utp, false);
    // Keeps connections that have no use at the moment, such as one to a peer that already has
    // every piece, instead of letting libtorrent close them.
    s.set_bool(lt::settings_pack::close_redundant_connections, false);
    s.set_int(lt::settings_pack::min_reconnect_time, 1);
    // A port that is taken is an error, not a reason to try the next one.
    s.set_int(lt::settings_pack::max_retry_port_bind, 0);
    // Stops libtorrent from falling back to a port chosen by the system when the requested one
    // cannot be bound.
    s.set_bool(lt::settings_pack::listen_system_port_fallback, false);
    s.set_int(lt::settings_pack::upload_rate_limit, o.uploadRate);
    // The status category must stay in the mask even without --verbose: main learns from its
    // alerts that a session listens and that the files are checked, and would wait forever without
    // them.
    s.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(
                                                 o.verbose ? lt::alert_category::all
                                                           : lt::alert_category::error | lt::alert_category::status)));
    // Room for the alerts of a fast transfer between two looks.
    if (o.verbose) s.set_int(lt::settings_pack::alert_queue_size, 100000);
    return s;
}

// Waits up to timeout for SIGTERM or SIGINT (blocked in every thread).
bool signalled(std::chrono::milliseconds timeout)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The part below a second goes in as nanoseconds: 500 ms gives 0 s and 500000000 ns.
    ts.tv_nsec = static_cast<long>((timeout.count() % 1000) * 1000000);
    // sigtimedwait returns the signal's number, or -1 on a timeout or an interruption. Both of the
    // latter count as no signal, and the caller simply asks again.
    return sigtimedwait(&set, nullptr, &ts) > 0;
}

// A seeder leaves waiting once, for ready or failed. A failed one ends the program, while a
// torrent error after ready is only logged.
enum class Step { waiting, ready, failed };

}  // namespace

int main(int argc, char** argv)
{
    kestrin::raiseOpenFileLimit();
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        // Takes the following argument as the value and moves i past it, whatever it looks like,
        // or gives nullptr at the end of the list. Callers must test for nullptr before
        // parseNumber or parseReject, since a string_view cannot be built from it.
        auto next = [&]() -> char const* { return i + 1 < argc ? argv[++i] : nullptr; };
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--torrent") {
            char const* v = next();
            if (v == nullptr) return usageError("--torrent needs a file");
            o.torrent = v;
        } else if (arg == "--data") {
            char const* v = next();
            if (v == nullptr) return usageError("--data needs a folder");
            o.data = v;
        } else if (arg == "--port") {
            char const* v = next();
            if (v == nullptr || !parseNumber(v, n) || n > 65535) return usageError("--port needs a port from 0 to 65535");
            o.port = static_cast<int>(n);
        } else if (arg == "--upload-rate") {
            char const* v = next();
            if (v == nullptr || !parseNumber(v, n) || n > 0x7fffffff)
                return usageError("--upload-rate needs bytes per second from 0 to 2147483647");
            o.uploadRate = static_cast<int>(n);
        } else if (arg == "--sessions") {
            char const* v = next();
            if (v == nullptr || !parseNumber(v, n) || n < 1 || n > 256)
                return usageError("--sessions needs a count from 1 to 256");
            o.sessions = static_cast<int>(n);
        } else if (arg == "--reject") {
            char const* v = next();
            long long count = 0;
            if (v == nullptr || !parseReject(v, n, count))
                return usageError("--reject needs PIECE or PIECE:COUNT (a piece index, a count of at least 1)");
            // A piece seen for the first time starts at 0, so "7:2" followed by "7" gives 3. The
            // cap holds the sum within an int however often the option is repeated.
            o.rejects[n] = std::min<long long>(o.rejects[n] + count, 0x7fffffff);
        } else if (arg == "--slots-full") {
            o.slotsFull = true;
        } else if (arg == "--trust-files") {
            o.trustFiles = true;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else {
            return usageError("unknown argument " + std::string(arg));
        }
    }
    if (o.torrent.empty() || o.data.empty()) return usageError("--torrent and --data are required");
    if (o.sessions > 1 && o.port != 0) return usageError("--sessions above 1 needs --port 0");
    std::error_code fsError;
    if (!fs::is_directory(o.data, fsError)) return failure("not a folder: " + o.data.string());

    lt::error_code ec;
    // Loaded once and shared by all the sessions and by the rules, so many seeders do not each
    // parse and hold their own copy.
    auto ti = std::make_shared<lt::torrent_info>(o.torrent.string(), ec);
    if (ec) return failure("cannot load " + o.torrent.string() + ": " + ec.message());
    for (auto const& [piece, count] : o.rejects)
        if (piece >= ti->num_pieces())
            return usageError("--reject " + std::to_string(piece) + ": the torrent has pieces 0 to " +
                              std::to_string(ti->num_pieces() - 1));

    // Signals are taken synchronously by sigtimedwait; block them before
    // libtorrent starts its threads so that they inherit the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A write to a pipe whose reader has gone then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    // One seeder: its session, its torrent and how far its start-up got.
    struct Seeder {
        std::unique_ptr<lt::session> session;
        lt::torrent_handle torrent;
        // The alerts behind listening and checked may come in either order, so each is remembered
        // until both are set.
        bool listening = false;
        bool checked = false;
        Step step = Step::waiting;
    };
    std::vector<Seeder> seeders(static_cast<std::size_t>(o.sessions));
    for (Seeder& seeder : seeders) {
        seeder.session = std::make_unique<lt::session>(lt::session_params(loopbackSettings(o)));
        if (o.uploadRate > 0) {
            // libtorrent puts peers on local networks and loopback in its local
            // peer class, which has no rate limit; every peer of this tool is on
            // 127.0.0.1, so a limit asked for is a limit for them: every address
            // goes to the global class, which upload_rate_limit governs.
            lt::ip_filter classes;
            // The filter holds a bit mask of peer classes, so the class id is used as a bit
            // position: id 0 gives the mask 1.
            std::uint32_t const global = 1U << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
            classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
            classes.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                             global);
            seeder.session->set_peer_class_filter(classes);
        }
        lt::add_torrent_params p;
        p.ti = ti;
        p.save_path = fs::absolute(o.data).string();
        if (o.trustFiles) {
            // Resume data that holds every piece: no check at the start.
            // (Seed mode would hash each piece as it is first asked for, in
            // every seeder, while a reader is being measured.)
            p.have_pieces.resize(ti->num_pieces(), true);
        }
        // Without these options no plugin is installed. The rules are made inside the loop, so
        // each seeder has its own counts and its own start time for the rounds.
        if (!o.rejects.empty() || o.slotsFull) {
            auto rules = std::make_shared<PeerRules>();
            rules->torrent = ti;
            rules->slotsFull = o.slotsFull;
            for (auto const& [piece, count] : o.rejects)
                rules->left[lt::piece_index_t(static_cast<int>(piece))] = count;
            // The lambda holds its own reference to the rules, which keeps them alive after this
            // loop iteration ends.
            p.extensions.push_back([rules](lt::torrent_handle const&, lt::client_data_t) {
                return std::make_shared<TorrentRulesPlugin>(rules);
            });
        }
        // An error here means the torrent was not accepted. Checking the files goes on in the
        // background, and its result arrives later as an alert.
        seeder.torrent = seeder.session->add_torrent(p, ec);
        if (ec) return failure("cannot add the torrent: " + ec.message());
    }

    // Start-up: a listen socket on 127.0.0.1 and the files checked, for
    // every seeder; the ports are printed once all are ready.
    std::string error;
    std::vector<lt::alert*> alerts;
    bool printed = false;
    bool stop = false;
    // The loop goes on after the ports are printed, because the alerts still have to be taken and
    // later errors logged.
    while (!stop) {
        for (Seeder& seeder : seeders) {
            // Replaces the vector's contents, so one vector serves every seeder. The alert
            // pointers belong to the session and last until its next pop_alerts, so none may be
            // kept beyond this pass.
            seeder.session->pop_alerts(&alerts);
            for (lt::alert* a : alerts) {
                if (o.verbose) std::fprintf(stderr, "[alert] %s\n", a->message().c_str());
                if (auto const* ls = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
                    if (ls->socket_type == lt::socket_type_t::tcp) seeder.listening = true;
                } else if (auto const* lf = lt::alert_cast<lt::listen_failed_alert>(a)) {
                    if (lf->socket_type == lt::socket_type_t::tcp && seeder.step == Step::waiting) {
                        seeder.step = Step::failed;
                        error = "cannot listen on 127.0.0.1:" + std::to_string(o.port) + ": " + lf->error.message();
                    }
                } else if (lt::alert_cast<lt::torrent_checked_alert>(a) != nullptr) {
                    seeder.checked = true;
                } else if (auto const* te = lt::alert_cast<lt::torrent_error_alert>(a)) {
                    error = "torrent error: " + te->error.message() + " " + te->filename();
                    // Before the seeder is ready a torrent error is fatal, and the message is
                    // printed by the failure call below; afterwards it is logged and seeding goes
                    // on.
                    if (seeder.step == Step::waiting) seeder.step = Step::failed;
                    else std::fprintf(stderr, "kestrin-seed: %s\n", error.c_str());
                } else if (auto const* fe = lt::alert_cast<lt::file_error_alert>(a)) {
                    std::fprintf(stderr, "kestrin-seed: file error: %s\n", fe->message().c_str());
                }
                // Peer errors are routine in a swarm and stay quiet without
                // --verbose: a parent that reads no standard error must not fill
                // the pipe.
            }
            // With a fixed port, a successful listen is not enough: the session must have got the
            // very port that was asked for, as the caller may already rely on it.
            if (seeder.step == Step::waiting && seeder.listening && o.port != 0 &&
                seeder.session->listen_port() != o.port) {
                seeder.step = Step::failed;
                error = "cannot listen on 127.0.0.1:" + std::to_string(o.port);
            }
            if (seeder.step == Step::failed) return failure(error);
            if (seeder.step == Step::waiting && seeder.listening && seeder.checked) {
                seeder.step = Step::ready;
                // The empty flags ask for no optional fields, as the piece count comes without
                // them. Incomplete files only bring a warning, and the seeder offers the pieces it
                // has.
                lt::torrent_status const st = seeder.torrent.status({});
                if (st.num_pieces < ti->num_pieces())
                    std::fprintf(stderr, "kestrin-seed: warning: %s holds %d of %d pieces\n", o.data.c_str(),
                                 st.num_pieces, ti->num_pieces());
            }
        }
        bool const ready =
            std::all_of(seeders.begin(), seeders.end(), [](Seeder const& s) { return s.step == Step::ready; });
        if (ready && !printed) {
            for (Seeder const& seeder : seeders) std::printf("%d\n", seeder.session->listen_port());
            // Standard output is fully buffered when it is a pipe, so without the flush a parent
            // waiting for the ports would not see them while this process runs.
            std::fflush(stdout);
            printed = true;
        }
        // This wait is also the loop's pause. It is short during start-up, to report the ports
        // soon, and with --verbose, to empty the alert queue before it fills; a signal ends it at
        // once.
        stop = signalled(std::chrono::milliseconds(ready && !o.verbose ? 500 : 50));
    }
    return 0;
}
