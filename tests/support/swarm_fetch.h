// kestrin-fetch runs against loopback swarms for tests: its arguments, its
// output read back (one SHA-256 per range, the transfer line, the streamer's
// statistics), the SHA-256 of a range of the source file, and the pieces a
// set of ranges touches.
//
//   std::vector<FetchRange> const ranges = {{0, 4 << 20}};
//   ToolRun const run = runTool("kestrin-fetch", fetchArguments(torrent, ports, ranges, events), 150s);
//   FetchOutput const out = parseFetchOutput(run.out, ranges.size());
#pragma once

#include "support/link_process.h"
#include "support/tool_process.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrin::test {

struct FetchRange {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

inline std::vector<std::string> fetchArguments(std::filesystem::path const& torrent, std::vector<int> const& ports,
                                               std::vector<FetchRange> const& ranges,
                                               std::filesystem::path const& eventsFile)
{
    std::vector<std::string> args = {"--torrent", torrent.string(), "--seek-pattern", "--sha256",
                                     "--events", eventsFile.string()};
    for (int port : ports) args.insert(args.end(), {"--peer", std::to_string(port)});
    for (FetchRange const& r : ranges)
        args.insert(args.end(), {"--range", std::to_string(r.offset) + ":" + std::to_string(r.length)});
    return args;
}

struct FetchOutput {
    bool complete = false;            // a hash per range, the transfer line and the statistics
    std::vector<std::string> hashes;  // one per range
    nlohmann::json transfer;          // payloadDownloaded, bytesRead, ...
    std::string transferLine;
    std::string statsLine;

    std::int64_t payload() const { return transfer.value("payloadDownloaded", std::int64_t{0}); }
    // Of the payload, the bytes of blocks that had come before (counted on
    // the wire at the same moment as the payload).
    std::int64_t repeated() const { return transfer.value("payloadRepeated", std::int64_t{-1}); }
};

inline FetchOutput parseFetchOutput(std::string const& text, std::size_t ranges)
{
    FetchOutput out;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    if (lines.size() != ranges + 2) return out;
    out.hashes.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(ranges));
    out.transferLine = lines[ranges];
    out.statsLine = lines.back();
    out.transfer = nlohmann::json::parse(out.transferLine, nullptr, false);
    out.complete = out.transfer.is_object();
    return out;
}

inline std::string sha256Of(std::filesystem::path const& path, std::int64_t offset, std::int64_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    for (std::int64_t left = length; left > 0 && in;) {
        in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, buffer.size())));
        EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
        left -= in.gcount();
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[sum[i] >> 4];
        text += kDigits[sum[i] & 0xf];
    }
    return text;
}

inline std::set<std::int64_t> piecesTouched(std::vector<FetchRange> const& ranges, std::int64_t pieceSize)
{
    std::set<std::int64_t> pieces;
    for (FetchRange const& r : ranges)
        for (std::int64_t p = r.offset / pieceSize; p <= (r.offset + r.length - 1) / pieceSize; ++p) pieces.insert(p);
    return pieces;
}

// The bytes of those pieces in a one-file torrent of `fileSize` bytes.
inline std::int64_t bytesOfPieces(std::set<std::int64_t> const& pieces, std::int64_t pieceSize, std::int64_t fileSize)
{
    std::int64_t bytes = 0;
    for (std::int64_t p : pieces) bytes += std::min(pieceSize, fileSize - p * pieceSize);
    return bytes;
}

// What the links carried back from the seeders, in all.
inline std::int64_t carriedDown(std::vector<LinkTraffic> const& traffic)
{
    std::int64_t down = 0;
    for (LinkTraffic const& t : traffic) down += t.down;
    return down;
}

}  // namespace kestrin::test
