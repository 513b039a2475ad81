/*
 * Gives a store test its own directory on disk and small helpers to write, read and inspect files
 * in it. The helpers query with lstat, so a symbolic link is reported itself rather than its
 * target.
 */
#pragma once

// A private scratch directory for one test, removed afterwards.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace kestrin::test {

class ScratchDir {
public:
    ScratchDir()
    {
        std::filesystem::path base = std::filesystem::temp_directory_path();
        if (const char* env = ::getenv("KESTRIN_TEST_TMP"); env && *env)
            base = env;
        // mkdtemp replaces the X's in place, so the string must be writable. On failure m_path
        // stays empty, and the destructor then deletes nothing.
        std::string pattern = (base / "kestrin-store-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t modeOf(const std::filesystem::path& file)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return 0;
    // Drops the file type bits: 0100600 becomes 0600.
    return st.st_mode & 07777;
}

inline std::int64_t allocationOf(const std::filesystem::path& file)
{
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return -1;
    // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks are 4096
    // bytes.
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

}  // namespace kestrin::test
