// kestrin-fetch: reads byte ranges of one file of a torrent through a
// TorrentStreamer, from loopback peers, and prints their SHA-256 or writes
// their bytes. Developer and test tool; see --help.
#include "Streaming/torrent_streamer.h"
#include "Storage/open_file_limit.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using kestrin::ReadResult;
using kestrin::StreamerOptions;
using kestrin::TorrentStreamer;

namespace {

// Command-line arguments become an Arguments value, which main turns into the options of one
// streamer working inside a temporary directory. The ranges are then read strictly one after
// another on a single consumer, each cut into reads of limited size, and a Pending turns each
// callback into a blocking result before the next read is issued. The bytes go either into a
// digest per range or into one output file. The first failed read ends the loop, but the transfer
// line and the statistics are still printed, after the streamer has stopped.
constexpr char const* kUsage =
    "usage: kestrin-fetch --torrent FILE --range OFFSET:LENGTH [options]\n"
    "\n"
    "Starts a streamer for one file of the torrent FILE in a private temporary\n"
    "session directory (under $XDG_RUNTIME_DIR, else /tmp), connects to the\n"
    "given peers on 127.0.0.1, reads each range and prints one SHA-256 line\n"
    "(lower-case hex) per range, or writes the bytes of all ranges in order to\n"
    "--out. Then one transfer line (JSON): payload bytes received, bytes read,\n"
    "requests, cancels and NOT_INTERESTED messages sent (and how many of those\n"
    "while a read waited for a piece not downloaded yet, and while the stream was\n"
    "open with a piece of its file not held, and how often interest\n"
    "was shown again after one), chokes received, REJECTs sent (requests for\n"
    "pieces the cache forgot), the longest wait of one read (with when, from the\n"
    "start, and at which offset it was asked), the time to the\n"
    "first read, the time each range took (rangeMs) and the peers connected at\n"
    "the end (peersNow). The statistics JSON of the streamer is\n"
    "printed as the last line.\n"
    "Ranges longer than the per-read limit are read in several reads.\n"
    "\n"
    "options:\n"
    "  --file-index N     file of the torrent to stream (default -1: the first one)\n"
    "  --peer PORT        a peer on 127.0.0.1 (repeatable)\n"
    "  --listen-port PORT listen on 127.0.0.1:PORT (default 0: a free port)\n"
    "  --budget BYTES     cache budget (default 536870912)\n"
    "  --range OFF:LEN    a range of the file (repeatable, at least one)\n"
    "  --seek-pattern     read the ranges in the given order on a consumer that\n"
    "                     tracks seeks (default: the streamer's default consumer)\n"
    "  --pause-after-range MS\n"
    "                     wait MS after each range's SHA-256 line before the next\n"
    "                     range, the stream kept open (a viewer that paused; a\n"
    "                     test changes the swarm then)\n"
    "  --read-size BYTES  bytes asked for in one read (default and most: the\n"
    "                     streamer's per-read limit, 4194304; the range server\n"
    "                     reads 262144 at a time for a player)\n"
    "  --sha256           print one SHA-256 line per range (the default)\n"
    "  --out FILE         write the bytes instead of hashing them\n"
    "  --events FILE      write the engine's event log to FILE\n"
    "  --samples FILE     write the diagnostic samples to FILE (with --diagnostics)\n"
    "  --diagnostics      run the sampler and directory-walker threads\n"
    "  --help             show this text\n"
    "\n"
    "Exit status: 0 when every read succeeded, 1 when one failed (its message\n"
    "is printed on standard error), 2 bad arguments.\n";

// Everything goes to standard error, so standard output carries only results for whoever parses
// it. The return value is the exit status for bad arguments, which lets main return this call
// directly.
int usageError(std::string const& message) {
    std::fprintf(stderr, "kestrin-fetch: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Accepts a text only when the whole of it is a number that fits T. The end check rejects trailing
// characters: "12x" stops at the x, so ptr differs from end. Empty text, leading spaces, a plus
// sign and overflow fail in from_chars itself. After a false result the value may still have been
// overwritten, as "12x" leaves 12 behind, so callers must give up on it.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    auto const* end = text.data() + text.size();
    auto const [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// A span of the streamed file in bytes. Ranges accepted by parse have an offset of at least 0 and
// a length of at least 1.
struct Range {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// The defaults here are what a run uses when an option is absent. Options with a single value keep
// the last one given, while --peer and --range add up in the order given.
struct Arguments {
    std::string torrent;
    std::int32_t fileIndex = -1;
    std::vector<std::int32_t> peers;
    std::int32_t listenPort = 0;
    std::int64_t budget = 536870912;
    std::vector<Range> ranges;
    bool seekPattern = false;
    // The default is also the upper limit that parse enforces. The usage text and the --read-size
    // error spell that limit out as 4194304, so they must be changed along with the constant.
    std::int64_t readSize = TorrentStreamer::kMaxReadBytes;
    std::int64_t pauseAfterRangeMs = 0;
    std::string out;
    std::string events;
    std::string samples;
    bool diagnostics = false;
};

// Returns an error text, or nothing when the arguments are complete.
std::optional<std::string> parse(int argc, char** argv, Arguments& args, bool& help) {
    // Serves only to detect the clash with --out below. Hashing does not depend on it: main hashes
    // whenever no output file is open.
    bool sha = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view const name = argv[i];
        // Takes the next argument and moves i onto it, so the loop's own increment then steps past
        // the value. It must be called once per option, since a second call would swallow the
        // following argument. With nothing left it returns nullopt and leaves i alone.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (name == "--help") {
            // Returning here skips the required-option checks at the end, so --help works alone. A
            // bad argument standing before it is still reported first.
            help = true;
            return std::nullopt;
        } else if (name == "--seek-pattern") {
            args.seekPattern = true;
        } else if (name == "--sha256") {
            sha = true;
        } else if (name == "--diagnostics") {
            args.diagnostics = true;
        } else if (name == "--torrent" || name == "--out" || name == "--events" || name == "--samples") {
            // The four path options share one branch, and the nested conditional picks the field
            // to assign. The samples path is its last, unconditional arm, so another option added
            // to this test needs an arm of its own.
            auto v = value();
            if (!v || v->empty()) return std::string(name) + " needs a path";
            (name == "--torrent" ? args.torrent : name == "--out" ? args.out : name == "--events" ? args.events
                                                                                                  : args.samples) =
                std::string(*v);
        } else if (name == "--file-index") {
            auto v = value();
            if (!v || !parseNumber(*v, args.fileIndex)) return std::string("bad --file-index");
        } else if (name == "--peer") {
            auto v = value();
            // Parsed into 32 bits so that a number such as 70000 is read whole and then refused by
            // the range check.
            std::int32_t port = 0;
            if (!v || !parseNumber(*v, port) || port < 1 || port > 65535) return std::string("bad --peer port");
            args.peers.push_back(port);
        } else if (name == "--listen-port") {
            auto v = value();
            if (!v || !parseNumber(*v, args.listenPort) || args.listenPort < 0 || args.listenPort > 65535)
                return std::string("bad --listen-port");
        } else if (name == "--read-size") {
            auto v = value();
            if (!v || !parseNumber(*v, args.readSize) || args.readSize < 1 ||
                args.readSize > TorrentStreamer::kMaxReadBytes)
                return std::string("bad --read-size (1 ... 4194304)");
        } else if (name == "--pause-after-range") {
            auto v = value();
            if (!v || !parseNumber(*v, args.pauseAfterRangeMs) || args.pauseAfterRangeMs < 0 ||
                args.pauseAfterRangeMs > 600000)
                return std::string("bad --pause-after-range (0 ... 600000 ms)");
        } else if (name == "--budget") {
            auto v = value();
            if (!v || !parseNumber(*v, args.budget) || args.budget < 1) return std::string("bad --budget");
        } else if (name == "--range") {
            auto v = value();
            Range range;
            // A missing value is mapped to npos, so the first test below fails before v is
            // dereferenced. For "0:4194304" the colon is at 1, giving offset 0 and length 4194304.
            // Only the first colon splits: "5:6:7" leaves "6:7" as the length, which parseNumber
            // refuses.
            auto const colon = v ? v->find(':') : std::string_view::npos;
            if (colon == std::string_view::npos || !parseNumber(v->substr(0, colon), range.offset) ||
                !parseNumber(v->substr(colon + 1), range.length) || range.offset < 0 || range.length < 1)
                return std::string("bad --range (OFFSET:LENGTH, LENGTH at least 1)");
            args.ranges.push_back(range);
        } else {
            return "unknown option " + std::string(name);
        }
    }
    // These rules need the complete argument list, so they are checked after the loop and the
    // options may come in any order.
    if (args.torrent.empty()) return std::string("--torrent is required");
    if (args.ranges.empty()) return std::string("at least one --range is required");
    if (sha && !args.out.empty()) return std::string("--sha256 and --out exclude each other");
    return std::nullopt;
}

// Waits for one read's result.
class Pending {
public:
    TorrentStreamer::ReadCallback callback() {
        // The lambda holds its own reference to the shared state, not to this object. A completion
        // that arrives after wait() gave up and the Pending was destroyed therefore still writes
        // to live memory.
        return [state = m_state](ReadResult result) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->result = std::move(result);
            }
            // Notified after the lock is released, so the woken thread does not at once block on
            // the mutex.
            state->cv.notify_all();
        };
    }
    // The streamer fails a read whose piece does not come within its own
    // time limit; this bound only guards against a lost completion.
    ReadResult wait() {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        // The predicate covers a result that arrived before the wait began, where the notification
        // has already passed, and also spurious wakeups.
        if (!m_state->cv.wait_for(lock, std::chrono::minutes(10), [&] { return m_state->result.has_value(); }))
            return kestrin::readFailure(kestrin::ReadError::timedOut, "no answer from the streamer");
        // Moves the data out instead of copying a buffer that may be megabytes long. The optional
        // still has a value afterwards, so wait() is meant to be called once per Pending.
        return std::move(*m_state->result);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<ReadResult> result;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Writes the high half of each byte first, two digits per byte: 0x4f gives 4 and then f. Tests
// compare this text with their own digest of the source file, so the case and the digit order must
// stay as they are.
std::string hex(unsigned char const* bytes, unsigned int size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

// A private directory for the session, removed (with the session folder the
// streamer already removed) when the tool ends.
class TempRoot {
public:
    TempRoot() {
        char const* runtime = std::getenv("XDG_RUNTIME_DIR");
        // Falls back to /tmp when the variable is unset, empty or does not name a directory.
        fs::path const base = runtime != nullptr && *runtime != '\0' && fs::is_directory(runtime) ? runtime : "/tmp";
        std::string pattern = (base / "kestrin-fetch-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern holds the real name
        // afterwards. On failure m_path stays empty, which is how main detects it and why the
        // destructor then removes nothing.
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;  // mode 0700
    }
    ~TempRoot() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

}  // namespace

int main(int argc, char** argv) {
    kestrin::raiseOpenFileLimit();
    Arguments args;
    bool help = false;
    if (auto error = parse(argc, argv, args, help)) return usageError(*error);
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // Declared before the streamer, so it is destroyed after it, on early returns too. The
    // directory therefore outlives the streamer that uses it.
    TempRoot root;
    if (root.path().empty()) {
        std::perror("kestrin-fetch: cannot create a temporary directory");
        return 1;
    }
    std::ofstream out;
    if (!args.out.empty()) {
        // Opened before the streamer starts, so an unwritable path fails without any network work.
        // Existing content is cleared at this point, even if a read fails later.
        out.open(args.out, std::ios::binary | std::ios::trunc);
        if (!out) {
            std::fprintf(stderr, "kestrin-fetch: cannot write %s\n", args.out.c_str());
            return 1;
        }
    }

    StreamerOptions options;
    options.label = "fetch";
    options.torrentPath = args.torrent;
    options.saveDir = (root.path() / "session").string();
    options.fileIndex = args.fileIndex;
    options.network.loopbackOnly = true;
    options.network.peerPorts = args.peers;
    options.network.listenPort = args.listenPort;
    options.budgetBytes = args.budget;
    options.eventsLog = args.events;
    options.samplesCSV = args.samples;
    options.diagnostics = args.diagnostics;

    TorrentStreamer streamer(options);
    std::string error;
    if (!streamer.start(error)) {
        std::fprintf(stderr, "kestrin-fetch: %s\n", error.c_str());
        return 1;
    }
    // One consumer serves all ranges, so the tracked seek pattern spans the jumps between them. It
    // is closed below only when it was opened here.
    std::uint64_t const consumer = args.seekPattern ? streamer.openConsumer() : streamer.defaultConsumer();

    using Clock = std::chrono::steady_clock;
    Clock::time_point const started = Clock::now();
    double longestWaitMs = 0;
    double longestWaitAtMs = 0;        // when that read was asked for, from the start
    std::int64_t longestWaitOffset = 0;  // and its offset in the file
    // Stays at -1 when no read succeeds, which tells that case apart from a very quick first read.
    double firstReadMs = -1;
    std::int64_t bytesRead = 0;
    bool allOk = true;
    std::string rangeMs;
    for (Range const& range : args.ranges) {
        Clock::time_point const rangeStarted = Clock::now();
        // A fresh digest for each range, released by the unique_ptr on the break paths as well. It
        // is set up with --out too, but then stays unused.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
            std::fprintf(stderr, "kestrin-fetch: SHA-256 is not available\n");
            allOk = false;
            break;
        }
        bool rangeOk = true;
        for (std::int64_t done = 0; done < range.length;) {
            // The last read takes the remainder. With the default read size, a range of 10485760
            // bytes is read as 4194304, 4194304 and 2097152.
            std::int64_t const chunk = std::min(range.length - done, args.readSize);
            Pending pending;
            Clock::time_point const asked = Clock::now();
            streamer.read(consumer, range.offset + done, chunk, pending.callback());
            ReadResult const result = pending.wait();
            double const waitedMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            // Measured before the result is checked, so a failed read can also be the longest
            // wait. Of equal waits the first is kept.
            if (waitedMs > longestWaitMs) {
                longestWaitMs = waitedMs;
                longestWaitAtMs = std::chrono::duration<double, std::milli>(asked - started).count();
                longestWaitOffset = range.offset + done;
            }
            if (firstReadMs < 0 && result.ok)
                firstReadMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            if (!result.ok) {
                std::fprintf(stderr, "kestrin-fetch: range %lld:%lld: %s\n", static_cast<long long>(range.offset),
                             static_cast<long long>(range.length), result.message.c_str());
                rangeOk = false;
                break;
            }
            if (out.is_open())
                out.write(reinterpret_cast<char const*>(result.data.data()),
                          static_cast<std::streamsize>(result.data.size()));
            else
                EVP_DigestUpdate(digest.get(), result.data.data(), result.data.size());
            done += chunk;
            bytesRead += chunk;
        }
        if (!rangeOk) {
            allOk = false;
            break;
        }
        char figure[32];
        // Builds the inside of a JSON array, such as "12.3,4.5", with a comma before each figure
        // but the first. A failed range adds none, and the pause below is not counted.
        std::snprintf(figure, sizeof figure, "%s%.1f", rangeMs.empty() ? "" : ",",
                      std::chrono::duration<double, std::milli>(Clock::now() - rangeStarted).count());
        rangeMs += figure;
        if (!out.is_open()) {
            unsigned char sum[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            EVP_DigestFinal_ex(digest.get(), sum, &size);
            std::printf("%s\n", hex(sum, size).c_str());
            // Standard output is fully buffered on a pipe. Without the flush, a test waiting for
            // this line during the pause would not see it until later.
            std::fflush(stdout);
        }
        // Comparing addresses finds the last range even when two ranges are equal. This works
        // because range is a reference into the vector; a copy would never match.
        if (args.pauseAfterRangeMs > 0 && &range != &args.ranges.back())
            std::this_thread::sleep_for(std::chrono::milliseconds(args.pauseAfterRangeMs));
    }
    if (out.is_open()) {
        // Closing flushes what is still buffered, and the stream keeps any earlier write error, so
        // this one check covers the writes of all ranges.
        out.close();
        if (!out) {
            std::fprintf(stderr, "kestrin-fetch: writing %s failed\n", args.out.c_str());
            allOk = false;
        }
    }
    if (args.seekPattern) streamer.closeConsumer(consumer);
    double const elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // Taken before stop(), while the streamer is still running, so that it shows the peers
    // connected at the end of the reads.
    std::int32_t const peersNow = streamer.status().peers;
    streamer.stop();
    kestrin::WireCounters const& wire = streamer.wireCounters();
    // The placeholders and arguments must stay in the same order. This must also remain a single
    // line: the test parser expects one hash per range and then exactly two more lines. After a
    // failed read there are fewer hashes, so the parser reports the output as incomplete.
    std::printf("{\"payloadDownloaded\":%lld,\"payloadRepeated\":%lld,\"bytesRead\":%lld,"
                "\"requestsSent\":%llu,\"cancelsSent\":%llu,"
                "\"notInterestedSent\":%llu,\"notInterestedWhileReading\":%llu,\"notInterestedWhileOpen\":%llu,"
                "\"interestRegained\":%llu,"
                "\"chokesReceived\":%llu,\"rejectsSent\":%llu,"
                "\"longestReadWaitMs\":%.1f,\"longestReadWaitAtMs\":%.1f,\"longestReadWaitOffset\":%lld,"
                "\"firstReadMs\":%.1f,\"elapsedMs\":%.1f,\"rangeMs\":[%s],"
                "\"peersNow\":%d}\n",
                static_cast<long long>(wire.payloadReceived.load()),
                static_cast<long long>(wire.payloadRepeated.load()), static_cast<long long>(bytesRead),
                static_cast<unsigned long long>(wire.requestsSent.load()),
                static_cast<unsigned long long>(wire.cancelsSent.load()),
                static_cast<unsigned long long>(wire.notInterestedSent.load()),
                static_cast<unsigned long long>(wire.notInterestedWhileReading.load()),
                static_cast<unsigned long long>(wire.notInterestedWhileOpen.load()),
                static_cast<unsigned long long>(wire.interestRegained.load()),
                static_cast<unsigned long long>(wire.chokesReceived.load()),
                static_cast<unsigned long long>(wire.rejectsSent.load()), longestWaitMs, longestWaitAtMs,
                static_cast<long long>(longestWaitOffset), firstReadMs, elapsedMs,
                rangeMs.c_str(), static_cast<int>(peersNow));
    std::printf("%s\n", streamer.statsJSON().c_str());
    return allOk ? 0 : 1;
}
