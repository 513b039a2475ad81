// Scratch folders for safe-remover tests: an anchor, and canaries outside it
// that no removal may touch.
#pragma once

#include "Uninstaller/Core/SafeRemover.h"

#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrin::test {

// Provides the scratch tree and small file helpers that the remover tests share. RemoverScratch
// makes a fresh folder holding the anchor, where removals are tried, and canary files beside it;
// after a removal a test calls canariesIntact to learn whether anything outside was touched. The
// helpers write, read and identify files and turn an outcome into text for messages. On
// destruction the tree is made writable again and then deleted.
inline QString qs(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
inline QString qs(const QString& text) { return text; }

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    // The temporary stream closes at the end of this statement, so the content is in the file when
    // the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::filesystem::path& path)
{
    // A missing file reads as an empty string, so a deleted canary fails its comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline Uninstaller::FileIdentity identityOf(const std::filesystem::path& path)
{
    // Zeroed first, so a failed lstat gives the identity 0/0. A link is identified as itself and
    // not by its target.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {static_cast<std::int64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

inline std::string describe(const Uninstaller::RemovalOutcome& outcome)
{
    std::string text = "outcome " + std::to_string(static_cast<int>(outcome.kind));
    for (const auto& f : outcome.failures)
        text += "\n  " + f.path.toStdString() + ": " + f.reason.explanation().toStdString();
    return text;
}

// Makes every folder below `path` writable again, so that clean-up can go.
inline void makeWritable(const std::filesystem::path& path)
{
    // Errors are collected and not thrown, because this runs in a destructor.
    std::error_code ec;
    // The top folder comes first, as the walk below could not open it otherwise.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only on the next increment, so the permission arrives in
        // time. Links are left out, since the change would follow them to a target outside the
        // tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    }
}

struct RemoverScratch {
    std::filesystem::path root;
    std::filesystem::path anchor;
    std::filesystem::path outside;
    std::filesystem::path outsideFile;

    RemoverScratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrin-remover-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable buffer.
        root = ::mkdtemp(pattern.data());
        anchor = root / "anchor";
        outside = root / "outside";
        outsideFile = root / "outside-file";
        std::filesystem::create_directory(anchor);
        std::filesystem::create_directories(outside / "sub");
        writeFile(outside / "canary", "canary");
        writeFile(outside / "sub" / "canary", "deep canary");
        writeFile(outsideFile, "outside file");
    }
    ~RemoverScratch()
    {
        std::error_code ec;
        // A test may leave folders without write permission, and remove_all could not empty those.
        makeWritable(root);
        std::filesystem::remove_all(root, ec);
    }
    // A copy would delete the same folder a second time, while the other object still uses it.
    RemoverScratch(const RemoverScratch&) = delete;
    RemoverScratch& operator=(const RemoverScratch&) = delete;

    // Expects the current user as owner; passing false switches the owner check off.
    Uninstaller::SafeRemover remover(bool owned = true) const { return {qs(anchor), ::getuid(), owned}; }

    bool canariesIntact() const
    {
        return readFile(outside / "canary") == "canary" && readFile(outside / "sub" / "canary") == "deep canary"
               && readFile(outsideFile) == "outside file";
    }
};

} // namespace kestrin::test
