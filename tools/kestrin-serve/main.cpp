// kestrin-serve: serves one local file through the range server on 127.0.0.1,
// prints its URL on the first line of standard output and runs until it gets
// SIGINT or SIGTERM. With --log PATH it writes the request log (JSON) there
// when it stops.
//
//   kestrin-serve [--log PATH] [--chunk BYTES] FILE

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <pthread.h>

#include "Streaming/RangeServer/FileRangeSource.h"
#include "Streaming/RangeServer/RangeServer.h"

namespace {

int usage() {
    std::cerr << "usage: kestrin-serve [--log PATH] [--chunk BYTES] FILE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    std::string logPath;
    int chunk = 262144;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (arg == "--chunk" && i + 1 < argc) {
            chunk = std::atoi(argv[++i]);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else if (file.empty()) {
            file = arg;
        } else {
            return usage();
        }
    }
    if (file.empty()) return usage();

    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::error_code error;
    auto source = FileRangeSource::open(file, error);
    if (!source) {
        std::cerr << "kestrin-serve: " << file << ": " << error.message() << "\n";
        return 1;
    }
    RangeServer::Configuration configuration;
    configuration.chunkSize = chunk;
    std::string extension = std::filesystem::path(file).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    configuration.contentType = RangeServer::contentType(extension);
    auto server = RangeServer::create(source, configuration);
    try {
        server->start();
    } catch (const std::exception& failure) {
        std::cerr << "kestrin-serve: cannot listen: " << failure.what() << "\n";
        return 1;
    }
    std::cout << server->url() << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    server->stop();
    if (!logPath.empty()) {
        std::ofstream(logPath) << server->requestLog().dump(2) << "\n";
    }
    return 0;
}
