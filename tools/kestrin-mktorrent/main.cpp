// kestrin-mktorrent: writes a .torrent for a file or a folder.
// Developer and test tool; see --help.
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

constexpr char const* kUsage =
    "usage: kestrin-mktorrent [options] INPUT OUTPUT\n"
    "\n"
    "Writes OUTPUT, a .torrent for INPUT (a file or a folder). The folder that\n"
    "holds INPUT is the save path to seed it from.\n"
    "\n"
    "options:\n"
    "  --piece-size BYTES   piece size: a power of two, at least 16384\n"
    "                       (default: chosen from the content size)\n"
    "  --mode v1|v2|hybrid  metadata format (default: hybrid)\n"
    "  --private            mark the torrent private\n"
    "  --help               show this text\n"
    "\n"
    "Exit status: 0 done, 1 the torrent could not be made, 2 bad arguments.\n";

// Prints the message and the whole usage text to stderr, then returns 2, so main can end a bad
// command line with a single return statement.
int usageError(std::string const& message)
{
    std::fprintf(stderr, "kestrin-mktorrent: %s\n%s", message.c_str(), kUsage);
    return 2;
}

int failure(std::string const& message)
{
    std::fprintf(stderr, "kestrin-mktorrent: %s\n", message.c_str());
    return 1;
}

// Succeeds only when the whole text is one number above zero. from_chars stops at the first
// character that does not fit, so "16384k" leaves ptr short of end and fails; an overflowing
// number sets ec. value may have been written even when the result is false, as with "-5", so use
// it only after true.
bool parsePositive(std::string_view text, long long& value)
{
    auto const* end = text.data() + text.size();
    auto const [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value > 0;
}

struct Options {
    fs::path input;
    fs::path output;
    // Zero means no choice was made, and libtorrent then picks a size from the content.
    int pieceSize = 0;
    lt::create_flags_t flags = {};
    bool makePrivate = false;
};

// Writes bytes to path through a temporary file in the same folder, so that
// a failed run leaves no partial .torrent behind.
bool writeAtomically(fs::path const& path, std::vector<char> const& bytes, std::string& error)
{
    // The suffix goes after the full name, so out.torrent is first written as out.torrent.part.
    // Being in the same folder keeps the rename within one file system.
    fs::path const tmp = path.string() + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a full disk shows up in the stream state only
        // now. The one test below then covers opening, writing and closing together.
        out.close();
        if (!out) {
            error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
            std::error_code ignored;
            fs::remove(tmp, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        // The message is built before the clean-up because fs::remove reuses ec and would
        // overwrite the reason the rename failed.
        error = "cannot write " + path.string() + ": " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        // Takes the argument after the current one and moves i onto it, so the loop does not see
        // the value again as an option. Null when the option was the last argument.
        auto next = [&]() -> char const* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--piece-size") {
            char const* v = next();
            long long size = 0;
            if (v == nullptr || !parsePositive(v, size))
                return usageError("--piece-size needs a number of bytes");
            // A power of two shares no bit with the number below it: 16384 & 16383 is 0, while
            // 24576 & 24575 is 16384 and is refused. The upper bound, 2^28, also keeps the cast to
            // int below exact.
            if (size < 16 * 1024 || size > (1LL << 28) || (size & (size - 1)) != 0)
                return usageError("--piece-size must be a power of two from 16384 to 268435456");
            o.pieceSize = static_cast<int>(size);
        } else if (arg == "--mode") {
            char const* v = next();
            // A missing value becomes empty text, which matches none of the modes and so ends in
            // the same error as a wrong one.
            std::string_view const mode = v == nullptr ? "" : v;
            if (mode == "v1") o.flags = lt::create_torrent::v1_only;
            else if (mode == "v2") o.flags = lt::create_torrent::v2_only;
            else if (mode == "hybrid") o.flags = {};
            else return usageError("--mode must be v1, v2 or hybrid");
        } else if (arg == "--private") {
            o.makePrivate = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + std::string(arg));
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 2) return usageError("expected INPUT and OUTPUT");
    o.input = fs::absolute(positional[0]).lexically_normal();
    // With a trailing slash, "/data/show/" has an empty last component, and its parent_path is
    // "/data/show". Dropping the slash matters because parent_path is used again for hashing,
    // where it must give the folder that holds INPUT and not INPUT itself.
    if (!o.input.has_filename()) o.input = o.input.parent_path();
    o.output = positional[1];

    std::error_code ec;
    if (!fs::exists(o.input, ec)) return failure("no such file or folder: " + o.input.string());

    try {
        lt::file_storage files;
        lt::add_files(files, o.input.string());
        if (files.num_files() == 0) return failure("nothing to put in a torrent: " + o.input.string());
        if (files.total_size() == 0) return failure("only empty files in " + o.input.string());

        lt::create_torrent ct(files, o.pieceSize, o.flags);
        ct.set_priv(o.makePrivate);
        ct.set_creator("kestrin-mktorrent");
        lt::error_code hashError;
        // The paths in the file storage start with INPUT's own name, so the files are looked up
        // from its parent. This step reads the content and must come before generate, which needs
        // the hashes.
        lt::set_piece_hashes(ct, o.input.parent_path().string(), hashError);
        if (hashError) return failure("cannot read " + o.input.string() + ": " + hashError.message());

        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), ct.generate());
        std::string error;
        if (!writeAtomically(o.output, bytes, error)) return failure(error);
    } catch (std::exception const& e) {
        // Exceptions thrown by libtorrent or the standard library while the torrent is built end
        // here as exit status 1 with their text, instead of terminating the program.
        return failure(e.what());
    }
    return 0;
}
