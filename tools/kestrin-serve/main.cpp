// kestrin-serve: serves bytes through the range server on 127.0.0.1, prints
// its URL on the first line of standard output and runs until it gets SIGINT
// or SIGTERM. With --log PATH it writes the request log (JSON) there when it
// stops. Developer and test tool.
//
//   kestrin-serve [--log PATH] [--chunk BYTES] FILE
//       serves a local file;
//   kestrin-serve [--log PATH] [--chunk BYTES] --torrent T --file-index N
//                 [--peer PORT]... [--budget BYTES]
//       serves one file of the torrent T through the engine, which downloads
//       it from the given peers on 127.0.0.1 only (no DHT, LSD, UPnP or
//       NAT-PMP) into a temporary session directory removed at the end.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <pthread.h>

#include <libtorrent/torrent_info.hpp>

#include "Streaming/RangeServer/FileRangeSource.h"
#include "Core/RangeSource/KNGateStreamReads.h"
#include "Streaming/RangeServer/RangeServer.h"
#include "Core/RangeSource/TorrentRangeSource.h"
#include "Storage/open_file_limit.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::cerr << "usage: kestrin-serve [--log PATH] [--chunk BYTES] FILE\n"
                 "       kestrin-serve [--log PATH] [--chunk BYTES] --torrent T --file-index N [--peer PORT]... "
                 "[--budget BYTES]\n";
    return 2;
}

std::string extensionOf(const std::string& name) {
    std::string extension = fs::path(name).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return extension;
}

}  // namespace

int main(int argc, char** argv) {
    kestrin::raiseOpenFileLimit();
    std::string file;
    std::string torrent;
    std::string logPath;
    long long fileIndex = -1;
    long long budget = 512LL * 1024 * 1024;
    std::vector<std::int64_t> peers;
    int chunk = 262144;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--log" && hasValue) {
            logPath = argv[++i];
        } else if (arg == "--chunk" && hasValue) {
            chunk = std::atoi(argv[++i]);
        } else if (arg == "--torrent" && hasValue) {
            torrent = argv[++i];
        } else if (arg == "--file-index" && hasValue) {
            fileIndex = std::atoll(argv[++i]);
        } else if (arg == "--peer" && hasValue) {
            peers.push_back(std::atoll(argv[++i]));
        } else if (arg == "--budget" && hasValue) {
            budget = std::atoll(argv[++i]);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else if (file.empty()) {
            file = arg;
        } else {
            return usage();
        }
    }
    if (file.empty() == torrent.empty() || (!torrent.empty() && fileIndex < 0)) return usage();

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    RangeServer::Configuration configuration;
    configuration.chunkSize = chunk;
    std::shared_ptr<RangeByteSource> source;
    std::shared_ptr<KNGateStreamer> streamer;
    fs::path scratch;
    if (!file.empty()) {
        std::error_code error;
        source = FileRangeSource::open(file, error);
        if (!source) {
            std::cerr << "kestrin-serve: " << file << ": " << error.message() << "\n";
            return 1;
        }
        configuration.contentType = RangeServer::contentType(extensionOf(file));
    } else {
        std::ifstream in(torrent, std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        lt::error_code parseError;
        const lt::torrent_info info(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()),
                                    parseError);
        if (parseError || fileIndex >= info.num_files()) {
            std::cerr << "kestrin-serve: " << torrent << ": "
                      << (parseError ? parseError.message() : "no such file index") << "\n";
            return 1;
        }
        configuration.contentType = RangeServer::contentType(
            extensionOf(std::string(info.files().file_name(lt::file_index_t(static_cast<int>(fileIndex))))));
        char pattern[] = "/tmp/kestrin-serve-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("kestrin-serve: mkdtemp");
            return 1;
        }
        scratch = pattern;
        KNSwarmNetwork network;
        network.setLoopbackOnly(true);
        network.setPeerPorts(peers);
        KNError error;
        streamer = KNGateStreamer::streamerWithTorrentData(data, fileIndex, (scratch / "session").string(), &network,
                                                           budget, 0, &error);
        if (!streamer) {
            std::cerr << "kestrin-serve: engine: " << error.description << " (code " << error.code << ")\n";
            fs::remove_all(scratch);
            return 1;
        }
        source = std::make_shared<TorrentRangeSource>(std::make_shared<KNGateStreamReads>(streamer));
    }

    auto server = RangeServer::create(source, configuration);
    int status = 0;
    try {
        server->start();
        std::cout << server->url() << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& failure) {
        std::cerr << "kestrin-serve: cannot listen: " << failure.what() << "\n";
        status = 1;
    }
    server->stop();
    if (!logPath.empty()) std::ofstream(logPath) << server->requestLog().dump(2) << "\n";
    if (streamer) {
        streamer->shutdown();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    return status;
}
