// A small install directory (the Linux form of the application bundle) for
// uninstaller tests, sealed with a throwaway key.
#pragma once

#include "Uninstaller/Core/Seal.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kestrin::test {

inline const QString bundleIdentifier = QStringLiteral("com.tarrow.Kestrin");

inline void writeText(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds what the verifier's damage table works on: a library with its
// version link, a helper and a licence text.
inline void addFixtureEntries(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "libexec" / "uninstall-kestrin");
    fs::create_directories(dir / "share" / "kestrin" / "Licenses");
    writeText(dir / "lib" / "libkestrin.so.1", "library");
    fs::create_symlink("libkestrin.so.1", dir / "lib" / "libkestrin.so");
    writeText(dir / "libexec" / "uninstall-kestrin" / "uninstall-kestrin", "helper");
    writeText(dir / "share" / "kestrin" / "Licenses" / "a.txt", "licence text");
}

// Writes bin/kestrin and share/kestrin/Info.json below `dir` (created),
// and the fixture entries.
inline void makeInstallTree(const std::filesystem::path& dir, const std::string& identifier = "com.tarrow.Kestrin")
{
    namespace fs = std::filesystem;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "share" / "kestrin");
    writeText(dir / "bin" / "kestrin", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir / "bin" / "kestrin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    writeText(dir / "share" / "kestrin" / "Info.json",
              "{\"CFBundleIdentifier\": \"" + identifier + "\", \"CFBundleExecutable\": \"kestrin\", \"CFBundleVersion\": \"1\"}");
    addFixtureEntries(dir);
}

inline bool sealTree(const std::filesystem::path& dir, const QByteArray& privateKeyPEM,
                     const QString& identifier = bundleIdentifier)
{
    return Uninstaller::Seal::sign(QString::fromStdString(dir.string()), privateKeyPEM, identifier);
}

// One throwaway key pair per test program.
inline const Uninstaller::Seal::KeyPair& testKeys()
{
    static const Uninstaller::Seal::KeyPair keys = *Uninstaller::Seal::generateKeyPair();
    return keys;
}

} // namespace kestrin::test
