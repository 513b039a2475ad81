// A real install tree: `cmake --install` of this build into a temporary
// folder named Kestrin, sealed by the install step with the build's key.
// Needs the compile definitions KESTRIN_BINARY_DIR, KESTRIN_CMAKE and
// KESTRIN_SEAL_PRIVATE_KEY (see tests/Uninstaller/*/CMakeLists.txt).
#pragma once

#include "Uninstaller/Core/Seal.h"
#include "Uninstaller/support/install_tree.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrin::test {

inline QByteArray buildSealKey()
{
    QFile file(QStringLiteral(KESTRIN_SEAL_PRIVATE_KEY));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs cmake --install into `prefix`; "" or what went wrong.
inline std::string cmakeInstall(const std::filesystem::path& prefix)
{
    const std::string command = std::string("'") + KESTRIN_CMAKE + "' --install '" + KESTRIN_BINARY_DIR + "' --prefix '"
                                + prefix.string() + "' > '" + prefix.string() + ".log' 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0)
        return "cmake --install failed:\n" + readText(prefix.string() + ".log");
    return {};
}

// The executable the installed Info.json names. While this build has no
// application program of its own to install, a stand-in takes its place and
// the tree is sealed again with the build's key; the answer says so.
inline std::string completeWithStandInExecutable(const std::filesystem::path& prefix)
{
    namespace fs = std::filesystem;
    const QJsonObject info =
        QJsonDocument::fromJson(QByteArray::fromStdString(readText(prefix / "share" / "kestrin" / "Info.json"))).object();
    const std::string name = info.value("CFBundleExecutable").toString("kestrin").toStdString();
    if (fs::exists(prefix / "bin" / name))
        return {};
    fs::create_directories(prefix / "bin");
    writeText(prefix / "bin" / name, "#!/bin/sh\nexit 0\n");
    Uninstaller::Seal::sign(QString::fromStdString(prefix.string()), buildSealKey(), bundleIdentifier);
    return "no application program is installed by this build yet: a stand-in bin/" + name + " was added and sealed";
}

} // namespace kestrin::test
