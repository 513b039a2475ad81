// Child of the crash-safety test: writes the history in a loop until it is
// killed, and reports on standard output (8 bytes each) every write it knows
// to be durable.
//
//   history_crash_child store DIR   commits growing positions through the store
//   history_crash_child raw DIR SEED  writes documents of 1 KiB to 8 MiB
//
// It writes one byte "R" when it is ready, before its first write.
#include "Core/History/FileHistoryStorage.h"
#include "Core/History/HistoryStoreCore.h"
#include "crash_document.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

void report(std::int64_t value)
{
    const char* bytes = reinterpret_cast<const char*>(&value);
    std::size_t left = sizeof value;
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, left);
        if (n <= 0)
            std::_Exit(3);
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
}

void ready()
{
    if (::write(STDOUT_FILENO, "R", 1) != 1)
        std::_Exit(3);
}

int runStore(const QString& dir)
{
    HistoryStoreCore store(std::make_unique<FileHistoryStorage>(dir), HistoryMigrations::standard(), {});
    const HistoryKey key = crash_document::key();
    std::int64_t position = store.record(key) ? store.record(key)->positionMs : 0;
    std::uint64_t sequence = 0;
    ready();
    // Bounded: the parent kills long before this ends.
    for (int i = 0; i < 100000; ++i) {
        ++position;
        const HistoryUpdate update{key, HistoryUpdate::Kind::progress(position), std::nullopt,
                                   QDateTime::currentDateTimeUtc(), false};
        if (store.commit(update, HistoryWriteToken{1, ++sequence}, std::nullopt).saved)
            report(position);
    }
    return 0;
}

int runRaw(const QString& dir, std::uint64_t seed)
{
    FileHistoryStorage storage(dir);
    std::int64_t sequence = 0;
    if (const auto current = storage.read())
        sequence = crash_document::sequenceOf(*current).value_or(0);
    std::mt19937_64 random(seed);
    ready();
    for (int i = 0; i < 10000; ++i) {
        ++sequence;
        const auto size = std::uniform_int_distribution<qsizetype>(1024, 8 * 1024 * 1024)(random);
        storage.write(crash_document::make(sequence, size));
        report(sequence);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "store") == 0)
        return runStore(QString::fromLocal8Bit(argv[2]));
    if (argc >= 4 && std::strcmp(argv[1], "raw") == 0)
        return runRaw(QString::fromLocal8Bit(argv[2]), std::strtoull(argv[3], nullptr, 10));
    std::fprintf(stderr, "usage: history_crash_child store DIR | raw DIR SEED\n");
    return 2;
}
