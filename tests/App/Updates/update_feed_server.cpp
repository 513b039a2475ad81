// update-feed-server: the tests' loopback HTTP server as a program for
// shell-driven tests. Prints its port on the first line of standard output,
// then reads lines "<path> <file>" from standard input, each serving the
// file's bytes (read at once) at <path>; after the end of input it serves
// until SIGTERM or SIGINT. Each request is logged to standard error.

#include "support/http_test_server.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <pthread.h>

int main()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr); // the server's thread inherits the mask

    kestrin::test::HttpTestServer server;
    std::cout << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string path, file;
        if (!(words >> path >> file))
            continue;
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "update-feed-server: cannot read " << file << std::endl;
            return 1;
        }
        server.set(path, {200, std::string(std::istreambuf_iterator<char>(in), {}), {}});
        std::cout << "serving " << path << std::endl;
    }
    int received = 0;
    sigwait(&stops, &received);
    for (const std::string& request : server.requests())
        std::cerr << "request: " << request << std::endl;
    return 0;
}
