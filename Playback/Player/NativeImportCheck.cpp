/*
 * Probes the installed libVLC with dlopen and dlsym, so that a missing function or a wrong major
 * version is found before the player layer relies on it. The import table supplies the names to
 * look up, and the result for the default library is kept for the life of the process. An empty
 * result means either that nothing is missing or that the library could not be opened.
 */
#include "Playback/Player/NativeImportCheck.h"

#include "Playback/Player/LibVLCImports.h"
#include "Core/Platform/Logging.h"

#include <QString>
#include <QStringList>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace NativeImportCheck {

const std::vector<std::string>& importedNames()
{
// Turns each table entry into its quoted name, so the list follows the table without being kept by
// hand.
#define KESTRIN_IMPORT_NAME(name) #name,
    static const std::vector<std::string> names = {KESTRIN_LIBVLC_IMPORTS(KESTRIN_IMPORT_NAME)};
#undef KESTRIN_IMPORT_NAME
    return names;
}

std::optional<std::vector<std::string>> check(const std::string& library)
{
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        qCWarning(lcPlayer, "%s could not be opened (%s); compatibility not checked", library.c_str(),
                  reason != nullptr ? reason : "unknown error");
        return std::nullopt;
    }
    std::vector<std::string> missing;
    for (const std::string& name : importedNames()) {
        ::dlerror();
        if (::dlsym(handle, name.c_str()) == nullptr)
            missing.push_back(name);
    }
    using VersionFunction = const char* (*)();
    if (auto version = reinterpret_cast<VersionFunction>(::dlsym(handle, "libvlc_get_version"))) {
        const char* text = version();
        // "3.0.20" passes, while "4.0.0" adds the entry "libVLC 3 (found 4.0.0)". The text is
        // copied here, before dlclose may unmap the library that holds it.
        if (text == nullptr || std::strncmp(text, "3.", 2) != 0)
            missing.push_back(std::string("libVLC 3 (found ") + (text != nullptr ? text : "no version") + ")");
    }
    ::dlclose(handle);
    if (missing.empty())
        return std::nullopt;
    std::sort(missing.begin(), missing.end());
    QStringList names;
    for (const std::string& name : missing)
        names.append(QString::fromStdString(name));
    qCCritical(lcPlayer, "%s functions missing on this system: %s", library.c_str(),
               qUtf8Printable(names.join(QStringLiteral(", "))));
    return missing;
}

const std::optional<std::vector<std::string>>& engineProblem()
{
    // Initialised once even when several threads arrive together; a library installed later is not
    // noticed until restart.
    static const std::optional<std::vector<std::string>> problem = check(libraryName);
    return problem;
}

} // namespace NativeImportCheck
