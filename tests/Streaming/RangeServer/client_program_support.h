/*
 * Gives client-program tests what they need around the server: a scratch directory, a way to run a
 * program and get its exit status, file reading, a torrent built from given bytes, and a started
 * server over a file. The torrent helper writes the data and runs the tool through run(), while
 * serveFile() chains opening the source, configuring and starting.
 */
#pragma once

// Helpers of the tests that run real client programs against the server.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "range_server_test_support.h"
#include "support/seed_process.h"
#include "Streaming/RangeServer/FileRangeSource.h"

namespace rstest {

namespace fs = std::filesystem;

// Removes its directory tree on destruction, so servers and child processes that use files in it
// should be finished first.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/kestrin-range-clients-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// Runs a program and waits for it; its exit status, or -1.
inline int run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        // The pointers refer to strings in the child's copy of `argv`, which stay valid until exec
        // replaces the process. The null entry after them ends the list.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    // A program that cannot be executed shows up as 127 from the child; one killed by a signal
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool haveProgram(const char* name) {
    // `command -v` is built into the shell, hence the call through sh.
    return run({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes `data` as <dir>/data/<name> and makes <dir>/clip.torrent of it
// (64 KiB pieces), ready for a kestrin-seed on <dir>/data; empty on failure.
inline fs::path makeSeedableTorrent(const fs::path& dir, const std::string& name, const std::string& data) {
    const char* tools = std::getenv("KESTRIN_TOOLS_DIR");
    if (!tools) return {};
    fs::create_directories(dir / "data");
    std::ofstream(dir / "data" / name, std::ios::binary) << data;
    const auto torrentPath = dir / "clip.torrent";
    if (run({std::string(tools) + "/kestrin-mktorrent", "--piece-size", "65536", (dir / "data" / name).string(),
             torrentPath.string()}) != 0)
        return {};
    return torrentPath;
}

inline std::shared_ptr<RangeServer> serveFile(const fs::path& file, const std::string& contentType) {
    std::error_code error;
    auto source = FileRangeSource::open(file, error);
    EXPECT_TRUE(source) << error.message();
    RangeServer::Configuration configuration;
    configuration.contentType = contentType;
    auto server = RangeServer::create(source, configuration);
    server->start();
    return server;
}

}  // namespace rstest
