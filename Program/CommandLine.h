#pragma once

// The options answered on the terminal before any window or instance
// channel: "--help" (or "-h") prints the usage, "--version" the version;
// both end the program with status 0. After "--" every argument is an input.
// Any thread; before the application object exists.

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace CommandLine {

// What the program opens and the options a user may need.
QString usage();
// "Kestrin 0.1.0 (57)" and the revision it was built from.
QString version();

// For "--help", "-h" or "--version" among the options (the first wins):
// prints its answer to `out` and answers the exit status; otherwise nothing.
// `arguments` begins with the program path.
std::optional<int> answer(const QStringList& arguments, std::FILE* out);

} // namespace CommandLine
