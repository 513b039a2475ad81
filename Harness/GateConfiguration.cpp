/*
 * Builds the gate run's configuration from the command line. Torrent, data and work are required,
 * and without any one of them there is no configuration. Scalar options fall back to a default or
 * stay empty when they are absent or unreadable. List options are split at commas into items and
 * at colons into parts, and items that do not fit are dropped one by one, so the rest of the list
 * still counts.
 */
#include "Harness/GateConfiguration.h"

#include "Harness/HarnessArguments.h"

#include <cmath>

namespace {

using HarnessArguments::decimalDouble;

QStringList nonEmptyParts(const QString& text, QChar separator)
{
    return text.split(separator, Qt::SkipEmptyParts);
}

// The parts of an item that read as numbers, in order.
std::vector<double> numbersOf(const QString& item)
{
    std::vector<double> numbers;
    for (const QString& part : nonEmptyParts(item, QLatin1Char(':')))
        if (const auto number = decimalDouble(part))
            numbers.push_back(*number);
    return numbers;
}

// Items of a list option, each as its numbers; items with another count of
// numbers than `count` are dropped.
std::vector<std::vector<double>> numericItems(const std::optional<QString>& value, std::size_t count)
{
    std::vector<std::vector<double>> items;
    for (const QString& item : nonEmptyParts(value.value_or(QString()), QLatin1Char(','))) {
        auto numbers = numbersOf(item);
        // Counted after unreadable parts were left out: in a list of pairs "10:5" is kept, while
        // "10:x" has one number and is dropped.
        if (numbers.size() == count)
            items.push_back(std::move(numbers));
    }
    return items;
}

// Cuts off the fraction, so 3.9 becomes 3. NaN, infinities and values outside the 64-bit range
// give nothing, because casting them would be undefined; -2^63 still fits, 2^63 does not.
std::optional<std::int64_t> pieceCount(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    const double truncated = std::trunc(value);
    if (!std::isfinite(truncated) || truncated >= limit || truncated < -limit)
        return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

} // namespace

std::optional<GateConfiguration> GateConfiguration::fromArguments(const QStringList& arguments)
{
    const auto valueOf = [&arguments](const char* option) {
        return HarnessArguments::value(QString::fromLatin1(option), arguments);
    };
    const auto torrent = valueOf("--gate-torrent");
    const auto data = valueOf("--gate-data");
    const auto work = valueOf("--gate-work");
    if (!torrent || !data || !work)
        return std::nullopt;

    GateConfiguration configuration;
    configuration.torrent = torrent->toStdString();
    configuration.data = data->toStdString();
    configuration.work = work->toStdString();

    // An absent option and an unreadable number both give no value, so the defaults below cover
    // the two cases alike.
    const auto integer = [&valueOf](const char* option) -> std::optional<std::int64_t> {
        const auto text = valueOf(option);
        return text ? HarnessArguments::decimalInteger(*text) : std::nullopt;
    };
    const auto text = [&valueOf](const char* option) -> std::optional<std::string> {
        const auto value = valueOf(option);
        return value ? std::optional<std::string>(value->toStdString()) : std::nullopt;
    };
    configuration.seedPort = integer("--gate-seed-port").value_or(46980);
    configuration.budget = integer("--gate-budget").value_or(536870912);
    configuration.minSeeks = integer("--gate-min-seeks").value_or(0);
    configuration.durationMs = integer("--gate-duration-ms");

    configuration.report = text("--gate-report");
    configuration.sha256 = text("--gate-sha256");
    configuration.vlcLog = text("--gate-vlc-log");

    if (const auto value = valueOf("--gate-stop-at"))
        configuration.stopAt = decimalDouble(*value);

    // The first two switches are off unless the value is exactly "1". The next two are on unless
    // it is exactly "0", so they are also on when the option is absent.
    configuration.follower = valueOf("--gate-follower") == QStringLiteral("1");
    configuration.expectDamagedIndex = valueOf("--gate-expect-damaged-index") == QStringLiteral("1");
    configuration.httpVerify = valueOf("--gate-http") != QStringLiteral("0");
    configuration.indexCheck = valueOf("--gate-index-check") != QStringLiteral("0");

    for (const auto& n : numericItems(valueOf("--gate-pauses"), 2))
        configuration.pauses.push_back({n[0], n[1]});
    // A pin whose piece count does not fit an integer is dropped, leaving the other pins in place.
    for (const auto& n : numericItems(valueOf("--gate-pins"), 3))
        if (const auto pieces = pieceCount(n[1]))
            configuration.pins.push_back({n[0], *pieces, n[2]});
    for (const auto& n : numericItems(valueOf("--gate-seeks"), 3))
        configuration.seeks.push_back({n[0], n[1], n[2]});

    // Split by hand because the third part is a letter, which numericItems could not count.
    // "0.5:10:e" gives fraction 0.5, hold 10 and a set flag; "0.5:10" leaves the flag unset, as
    // does any third part other than "e".
    for (const QString& item : nonEmptyParts(valueOf("--gate-jumps").value_or(QString()), QLatin1Char(','))) {
        const QStringList parts = nonEmptyParts(item, QLatin1Char(':'));
        if (parts.size() < 2)
            continue;
        const auto fraction = decimalDouble(parts[0]);
        const auto hold = decimalDouble(parts[1]);
        if (!fraction || !hold)
            continue;
        configuration.jumps.push_back({*fraction, *hold, parts.size() >= 3 && parts[2] == QStringLiteral("e")});
    }

    if (const auto value = valueOf("--gate-slow-consumer")) {
        const auto numbers = numbersOf(*value);
        // With any other count of numbers the plan stays unset, and evaluate then adds no check
        // for it.
        if (numbers.size() == 2)
            configuration.slowConsumer = GateSlowConsumerPlan{numbers[0], numbers[1]};
    }
    return configuration;
}
