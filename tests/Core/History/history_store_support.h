// A history storage over real files whose operations can be made to fail,
// and a store core over it.
#pragma once

#include "Core/History/FileHistoryStorage.h"
#include "Core/History/HistoryCodec.h"
#include "Core/History/HistoryStoreCore.h"
#include "history_fixtures.h"

#include <QFile>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace history_fixtures {

// Puts a real history store over files in a temporary folder and lets a test make chosen storage
// operations fail. FlakyStorage forwards to FileHistoryStorage, but nearly every operation first
// looks up its own name in `failing` and throws if it is there, before any file is touched.
// StoreFixture hands the storage over to the store and keeps a plain pointer to it, through which
// tests set failures and read the counters; reopen replaces both, so the pointer, failures and
// counts start afresh.
class FlakyStorage final : public HistoryStorage {
public:
    explicit FlakyStorage(QString directory) : files(std::move(directory)) {}

    // Names of operations that throw EIO: "read", "readBackup", "write",
    // "quarantine", "removeBackup", "readCopy", "writeCopy", "removeCopy",
    // "listCopies".
    std::set<std::string> failing;
    // Counts attempts, failed ones included, as it is raised before the check. Zero therefore
    // means that the store did not even try.
    int writes = 0;
    int copyWrites = 0;
    int copyReads = 0;

    // The comma operator runs check first and returns the right-hand value; a throw leaves the
    // files unread.
    std::optional<QByteArray> read() override { return check("read"), files.read(); }
    std::optional<QByteArray> readBackup() override { return check("readBackup"), files.readBackup(); }
    void write(const QByteArray& data) override
    {
        ++writes;
        check("write");
        files.write(data);
    }
    void quarantine() override { check("quarantine"), files.quarantine(); }
    void removeBackup() override { check("removeBackup"), files.removeBackup(); }
    std::optional<QByteArray> readCopy(const QString& name) override
    {
        ++copyReads;
        return check("readCopy"), files.readCopy(name);
    }
    std::optional<CopySignature> copySignature(const QString& name) override { return files.copySignature(name); }
    void writeCopy(const QByteArray& data, const QString& name) override
    {
        ++copyWrites;
        check("writeCopy");
        files.writeCopy(data, name);
    }
    void removeCopy(const QString& name) override { check("removeCopy"), files.removeCopy(name); }
    std::vector<QString> listCopies() override { return check("listCopies"), files.listCopies(); }

private:
    void check(const char* operation) const
    {
        if (failing.count(operation))
            throw std::system_error(EIO, std::generic_category(), operation);
    }

    FileHistoryStorage files;
};

struct StoreFixture {
    // Declared first because dir is built from it, and so that the folder outlives the store, as
    // members are destroyed in reverse order.
    std::unique_ptr<QTemporaryDir> scratch = history_fixtures::scratch();
    QString dir = scratch->path() + "/History";
    FlakyStorage* storage = nullptr;  // owned by `store`
    std::unique_ptr<HistoryStoreCore> store;
    std::vector<HistoryHealth> healthCalls;

    explicit StoreFixture(HistoryStoreCore::Limits limits = {}) { reopen(limits); }

    // A fresh store over the same folder.
    void reopen(HistoryStoreCore::Limits limits = {})
    {
        auto files = std::make_unique<FlakyStorage>(dir);
        storage = files.get();
        store = std::make_unique<HistoryStoreCore>(std::move(files), HistoryMigrations::standard(), limits);
        healthCalls.clear();
        // The observer holds this fixture's address, so the fixture must not be moved while the
        // store lives.
        store->setHealthObserver([this](HistoryHealth health) { healthCalls.push_back(health); });
    }

    QString at(const QString& name) const { return dir + "/" + name; }
    QString copyPath(const QString& key) const { return dir + "/Torrents/" + HistoryStoreCore::copyName(key); }

    QByteArray bytes(const QString& name) const
    {
        // A missing file and an empty one both give empty bytes; tests that must tell them apart
        // ask QFile::exists.
        QFile file(at(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void put(const QString& name, const QByteArray& data) const
    {
        QDir().mkpath(QFileInfo(at(name)).path());
        QFile file(at(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(data);
    }
};

} // namespace history_fixtures
