// Range server benchmark: throughput of whole-file GETs with 1 and 4
// concurrent clients, and the latency of 1000 small random range requests on
// one keep-alive connection, for our server over FileRangeSource and, when
// given its URL, another server serving the same file (run.sh starts nginx).
// The same figures are then taken with wrk (a standard HTTP load tool) as the
// client, when it is installed. Prints figures; never fails on time.
//
//   range_server_bench --file PATH [--other-url URL] [--other-name NAME]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Streaming/RangeServer/FileRangeSource.h"
#include "Streaming/RangeServer/RangeServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The host is not kept, because Connection goes to the loopback address whatever the URL names.
struct Url {
    std::uint16_t port = 0;
    std::string path;
};

Url parseUrl(const std::string& url) {
    // http://127.0.0.1:<port><path>
    Url out;
    const auto hostStart = url.find("://") + 3;
    const auto colon = url.find(':', hostStart);
    const auto slash = url.find('/', colon);
    out.port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1)));
    out.path = url.substr(slash);
    return out;
}

// A blocking HTTP/1.1 client that sends one request at a time and reuses its socket, so repeated
// get() calls measure requests without a new connection for each.
class Connection {
public:
    explicit Connection(std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Turns off Nagle's algorithm, so that small requests leave at once and no send delay
        // enters the latency figures.
        int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A server silent for 30 seconds makes recv fail, so get() returns -1 and the bench does
        // not hang.
        timeval tv{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            // Marks the connection as failed; callers check ok() before they use get().
            m_fd = -1;
        }
    }
    ~Connection() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    // Sends one GET and reads its body; returns the body size or -1.
    std::int64_t get(const std::string& path, const std::string& range) {
        // No Connection header is needed: HTTP/1.1 keeps the connection open by default.
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!range.empty()) request += "Range: bytes=" + range + "\r\n";
        request += "\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the process. A partial send counts as a failure too.
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            return -1;
        }
        std::size_t headEnd;
        // Reads until the blank line that ends the head. The last chunk may already hold the start
        // of the body.
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return -1;
        }
        std::string head = m_buffer.substr(0, headEnd);
        // Header names are case-insensitive, so the head is lowered before the search.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = head.find("content-length:");
        // The body is measured by its declared length alone, so a response without one, such as a
        // chunked one, counts as failed.
        if (at == std::string::npos) return -1;
        // 15 is the length of "content-length:"; stoll skips the space after it and stops at the
        // line end.
        std::int64_t remaining = std::stoll(head.substr(at + 15));
        const std::int64_t length = remaining;
        m_buffer.erase(0, headEnd + 4);
        // Takes off the body bytes that came in with the head. A 4096-byte body may be here in
        // full, leaving nothing for the loop below.
        const auto buffered = std::min<std::int64_t>(remaining, static_cast<std::int64_t>(m_buffer.size()));
        m_buffer.erase(0, static_cast<std::size_t>(buffered));
        remaining -= buffered;
        // Body bytes are thrown away, so one 1 MiB buffer per thread is reused and parallel
        // clients never share it.
        static thread_local std::vector<char> sink(1 << 20);
        while (remaining > 0) {
            // Never asks for more than the rest of this body, so bytes of a later response are not
            // swallowed.
            const ssize_t n = ::recv(m_fd, sink.data(), std::min<std::int64_t>(remaining, sink.size()), 0);
            if (n <= 0) return -1;
            remaining -= n;
        }
        return length;
    }

private:
    bool fill() {
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        // 0 means the peer closed the connection; a negative value is an error or the receive
        // timeout.
        if (n <= 0) return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int m_fd = -1;
    // Bytes received but not yet used up. It lasts between calls, so whatever follows one response
    // is still there for the next.
    std::string m_buffer;
};

struct Figures {
    double oneClientMiBs = 0;
    double fourClientsMiBs = 0;
    double p50us = 0;
    double p99us = 0;
};

// Gives each client its own thread and connection and divides the summed bytes by the wall time,
// which includes thread start and connecting. Returns -1 if one of the clients did not get the
// whole file.
double throughput(const Url& url, int clients, std::int64_t fileSize) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes only its own element without a lock; the sums
    // are read after the joins. A client that cannot connect leaves 0, which fails the size check.
    std::vector<std::int64_t> got(clients, 0);
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            Connection connection(url.port);
            if (connection.ok()) got[i] = connection.get(url.path, "");
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::int64_t total = 0;
    for (auto g : got) {
        if (g != fileSize) return -1;
        total += g;
    }
    return static_cast<double>(total) / (1024.0 * 1024.0) / seconds;
}

void latency(const Url& url, std::int64_t fileSize, Figures& figures) {
    Connection connection(url.port);
    // The fixed seed gives both servers the same sequence of offsets, as they serve the same file.
    std::mt19937_64 random(42);
    const std::int64_t span = 4096;
    std::vector<double> micros;
    for (int i = 0; i < 1000 && connection.ok(); ++i) {
        // The file must be longer than the span, which main ensures. At 8192 bytes, first lies
        // between 0 and 4095, so the range ends at byte 8190 at the latest.
        const std::int64_t first = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(fileSize - span));
        const auto start = Clock::now();
        // Range ends are inclusive, hence the -1: first = 100 asks for 100-4195, which is 4096
        // bytes. A server that ignores the range and sends the whole file returns another length
        // and ends the run.
        if (connection.get(url.path, std::to_string(first) + "-" + std::to_string(first + span - 1)) != span) break;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // A run cut short leaves both percentiles at 0, so that they are never taken from fewer
    // samples.
    if (micros.size() != 1000) return;
    std::sort(micros.begin(), micros.end());
    // In sorted order, index 499 is the 500th of 1000 values and index 989 the 990th.
    figures.p50us = micros[499];
    figures.p99us = micros[989];
}

Figures measure(const std::string& url, std::int64_t fileSize) {
    Figures figures;
    const Url parsed = parseUrl(url);
    throughput(parsed, 1, fileSize);  // warm the page cache
    figures.oneClientMiBs = throughput(parsed, 1, fileSize);
    figures.fourClientsMiBs = throughput(parsed, 4, fileSize);
    latency(parsed, fileSize, figures);
    return figures;
}

// --- wrk as a second client ------------------------------------------------

struct WrkFigures {
    double oneClientMiBs = 0;
    double fourClientsMiBs = 0;
    double p50us = 0;
    double p99us = 0;
};

// A wrk script: every request asks for `rangeBytes` random bytes (whole-file
// GETs when 0); done() prints one line the bench reads back.
std::string wrkScript(std::int64_t fileSize, std::int64_t rangeBytes) {
    std::string script = "math.randomseed(42)\n";
    if (rangeBytes > 0) {
        // Lua's math.random includes both bounds: for 8192 bytes and a 4096-byte range, first can
        // be 4096 and the range then ends at 8191, the last byte. The nil path makes wrk use the
        // one from its URL.
        script += "request = function()\n"
                  "  local first = math.random(0, " + std::to_string(fileSize - rangeBytes) + ")\n"
                  "  return wrk.format(\"GET\", nil, {[\"Range\"] = \"bytes=\" .. first .. \"-\" .. (first + " +
                  std::to_string(rangeBytes - 1) + ")})\n"
                  "end\n";
    }
    // The field names and their order must match the sscanf format in runWrk, or the run is taken
    // as failed.
    script += "done = function(summary, latency, requests)\n"
              "  io.write(string.format(\"WRK bytes=%d us=%d requests=%d p50=%d p99=%d errors=%d\\n\",\n"
              "    summary.bytes, summary.duration, summary.requests, latency:percentile(50),\n"
              "    latency:percentile(99), summary.errors.connect + summary.errors.read + summary.errors.write +\n"
              "    summary.errors.status + summary.errors.timeout))\n"
              "end\n";
    return script;
}

struct WrkRun {
    double bytes = 0, micros = 0, requests = 0, p50 = 0, p99 = 0, errors = 0;
    bool ok = false;
};

WrkRun runWrk(const std::string& url, int connections, const std::string& scriptPath, int seconds) {
    // Uses one wrk thread per connection. Error output is merged into the pipe, so it is read and
    // skipped by the loop and does not break up the printed table.
    const std::string command = "wrk -t" + std::to_string(connections) + " -c" + std::to_string(connections) +
                                " -d" + std::to_string(seconds) + "s --timeout 30s -s " + scriptPath + " " + url +
                                " 2>&1";
    WrkRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // Only a line with all six fields sets ok; wrk's own report lines do not match and are
        // passed over.
        if (std::sscanf(line, "WRK bytes=%lf us=%lf requests=%lf p50=%lf p99=%lf errors=%lf", &run.bytes, &run.micros,
                        &run.requests, &run.p50, &run.p99, &run.errors) == 6) {
            run.ok = true;
        }
    }
    ::pclose(pipe);
    return run;
}

WrkFigures measureWithWrk(const std::string& url, std::int64_t fileSize, const std::string& scratch) {
    WrkFigures figures;
    const std::string whole = scratch + "/whole.lua";
    const std::string ranges = scratch + "/ranges.lua";
    // Each temporary stream is closed at the end of its statement, so the scripts are fully
    // written before wrk reads them.
    std::ofstream(whole) << wrkScript(fileSize, 0);
    std::ofstream(ranges) << wrkScript(fileSize, 4096);
    // Turns bytes and microseconds into MiB/s: 524,288,000 bytes in 5,000,000 us is 500 MiB in 5
    // s, so 100. A failed run gives 0.
    const auto rate = [](const WrkRun& run) {
        return run.ok && run.micros > 0 ? run.bytes / (1024.0 * 1024.0) / (run.micros / 1e6) : 0.0;
    };
    figures.oneClientMiBs = rate(runWrk(url, 1, whole, 5));
    figures.fourClientsMiBs = rate(runWrk(url, 4, whole, 5));
    const WrkRun small = runWrk(url, 1, ranges, 5);
    if (small.ok) {
        figures.p50us = small.p50;
        figures.p99us = small.p99;
    }
    return figures;
}

bool haveWrk() {
    // The shell's `command -v` exits with 0 only if it finds wrk on the path.
    return std::system("command -v wrk >/dev/null 2>&1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    std::string otherUrl;
    std::string otherName = "other";
    // Options come in pairs of name and value. A last name without a value is not read, and an
    // unknown name is skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--file") file = argv[i + 1];
        else if (arg == "--other-url") otherUrl = argv[i + 1];
        else if (arg == "--other-name") otherName = argv[i + 1];
    }
    if (file.empty()) {
        std::cerr << "usage: range_server_bench --file PATH [--other-url URL] [--other-name NAME]\n";
        return 2;
    }
    std::error_code error;
    auto source = FileRangeSource::open(file, error);
    if (!source) {
        std::cerr << file << ": " << error.message() << "\n";
        return 1;
    }
    // Keeps the file longer than the 4 KiB ranges, whose random start is taken modulo the file
    // size less 4096.
    if (source->length() < 8192) {
        std::cerr << "the file must hold at least 8 KiB\n";
        return 1;
    }
    auto server = RangeServer::create(source, {});
    // The server runs inside this process, so its work shares the machine with the client threads
    // that measure it.
    server->start();

    const Figures ours = measure(server->url(), source->length());
    std::printf("file: %s (%.1f MiB)\n", file.c_str(), static_cast<double>(source->length()) / (1024.0 * 1024.0));
    std::printf("%-34s %14s", "", "kestrin");
    Figures other;
    if (!otherUrl.empty()) {
        other = measure(otherUrl, source->length());
        std::printf(" %14s %8s", otherName.c_str(), "ratio");
    }
    std::printf("\n");
    // The second value and the ratio appear only when another URL was given. The ratio is a / b,
    // so above 1 is better for throughput and worse for latency; a second value of 0 or -1 prints
    // a ratio of 0.00.
    const auto row = [&](const char* name, double a, double b, const char* unit) {
        std::printf("%-34s %11.1f %-2s", name, a, unit);
        if (!otherUrl.empty()) std::printf(" %11.1f %-2s %8.2f", b, unit, b > 0 ? a / b : 0.0);
        std::printf("\n");
    };
    row("throughput, 1 client (MiB/s)", ours.oneClientMiBs, other.oneClientMiBs, "");
    row("throughput, 4 clients (MiB/s)", ours.fourClientsMiBs, other.fourClientsMiBs, "");
    row("4 KiB range latency p50 (us)", ours.p50us, other.p50us, "");
    row("4 KiB range latency p99 (us)", ours.p99us, other.p99us, "");
    if (haveWrk()) {
        char pattern[] = "/tmp/kestrin-range-wrk-XXXXXX";
        const std::string scratch = ::mkdtemp(pattern) ? pattern : "/tmp";
        const WrkFigures wrkOurs = measureWithWrk(server->url(), source->length(), scratch);
        WrkFigures wrkOther;
        if (!otherUrl.empty()) wrkOther = measureWithWrk(otherUrl, source->length(), scratch);
        std::filesystem::remove_all(scratch);
        std::printf("with wrk (keep-alive, whole-file GETs and random 4 KiB ranges, 5 s each):\n");
        row("wrk throughput, 1 connection (MiB/s)", wrkOurs.oneClientMiBs, wrkOther.oneClientMiBs, "");
        row("wrk throughput, 4 connections (MiB/s)", wrkOurs.fourClientsMiBs, wrkOther.fourClientsMiBs, "");
        row("wrk 4 KiB range latency p50 (us)", wrkOurs.p50us, wrkOther.p50us, "");
        row("wrk 4 KiB range latency p99 (us)", wrkOurs.p99us, wrkOther.p99us, "");
    } else {
        std::printf("wrk is not installed: no wrk figures\n");
    }
    double load[3] = {0, 0, 0};
    // getloadavg returns how many samples it filled in, so the line is printed only when all three
    // are there.
    if (::getloadavg(load, 3) == 3) std::printf("machine load average: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    // Read before the stop and after all the runs, so the count also takes in the warm-up and the
    // wrk requests.
    const auto stats = server->statistics();
    std::printf("kestrin: %lld requests, in-flight body bytes peak %lld\n", static_cast<long long>(stats.requests),
                static_cast<long long>(stats.maxInFlightBufferedBytes));
    server->stop();
    return 0;
}
