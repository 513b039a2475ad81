/*
 * Writes log lines to standard error, saves the JSON report to a file and ends the process through
 * a replaceable function.
 */
#include "Harness/HarnessOutput.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace HarnessOutput {

namespace {
// The static is built on first use, so setEnding and endProcess share one value whatever the order
// of static initialisation.
Ending& ending()
{
    static Ending value;
    return value;
}
} // namespace

void writeLine(std::string_view prefix, std::string_view message)
{
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    const char* data = line.data();
    std::size_t left = line.size();
    // A short write goes on from the first unsent byte, an interrupted one is repeated, and any
    // other error drops the rest of the line.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// Invalid UTF-8 in a string becomes the replacement character instead of making dump throw.
std::string reportText(const nlohmann::json& report)
{
    // nlohmann's objects are ordered maps (sorted keys) and it writes NaN and
    // infinities as null.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool writeReport(const std::string& path, const nlohmann::json& report)
{
    std::string text;
    try {
        text = reportText(report);
    } catch (...) {
        return false;
    }
    // The text goes to a temporary file until commit renames it to the path, so a failed write
    // leaves an earlier report intact.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void endProcess(int status)
{
    if (ending()) {
        ending()(status);
        return;
    }
    std::_Exit(status);
}

void setEnding(Ending value) { ending() = std::move(value); }

} // namespace HarnessOutput
