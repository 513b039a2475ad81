/*
 * Reads the command line into a run configuration, or returns nothing when neither a file to play
 * nor a file to serve is named.
 */
#include "Harness/FeasibilityHarness.h"
#include "Harness/HarnessArguments.h"

#include <QDir>

std::optional<FeasibilityHarness::Configuration>
FeasibilityHarness::configurationFromArguments(const QStringList& arguments)
{
    using namespace HarnessArguments;
    const auto valueOf = [&arguments](const char* option) { return value(QString::fromLatin1(option), arguments); };

    const std::optional<QString> play = valueOf("--harness-play");
    const std::optional<QString> serve = valueOf("--harness-serve");
    if (!play && !serve)
        return std::nullopt;

    Configuration configuration;
    // With both options given the play path is used, while the serve flag is still set. A relative
    // path is resolved against the current directory.
    configuration.file = QUrl::fromLocalFile(QDir::current().absoluteFilePath(play ? *play : *serve));
    configuration.serve = serve.has_value();
    // Text that does not parse gives 4.0 here; without the option the field keeps the value it was
    // constructed with. The port and budget below work likewise.
    if (const auto text = valueOf("--harness-seconds"))
        configuration.seconds = decimalDouble(*text).value_or(4.0);
    if (const auto text = valueOf("--harness-seek"))
        configuration.seekFraction = decimalFloat(*text);
    configuration.reportPath = valueOf("--harness-report");
    configuration.screenshotPath = valueOf("--harness-screenshot");
    configuration.appearance = valueOf("--harness-appearance");
    configuration.torrent = valueOf("--harness-torrent");
    if (const auto text = valueOf("--harness-seed-port"))
        configuration.seedPort = decimalInteger(*text).value_or(0);
    if (const auto text = valueOf("--harness-budget"))
        configuration.budget = decimalInteger(*text).value_or(1048576);
    return configuration;
}
