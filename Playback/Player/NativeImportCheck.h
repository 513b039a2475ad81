#pragma once

// Whether the installed libVLC offers what the player layer calls: every
// function of LibVLCImports.h, and a version 3 library. When it does not,
// every load fails with engineIncompatible and libVLC is never opened.

#include <optional>
#include <string>
#include <vector>

namespace NativeImportCheck {

constexpr const char* libraryName = "libvlc.so.5";

// The function names the layer calls, in table order.
const std::vector<std::string>& importedNames();

// The check against `library` (a name for dlopen): nothing when every
// function is present and libvlc_get_version() starts with "3."; else the
// missing names sorted ascending (a wrong version adds an entry naming the
// version found). A library that cannot be opened gives nothing: the check
// could not be made. Logs the problem it finds. Any thread.
std::optional<std::vector<std::string>> check(const std::string& library);

// check(libraryName), made once per process on first use. Any thread.
const std::optional<std::vector<std::string>>& engineProblem();

} // namespace NativeImportCheck
