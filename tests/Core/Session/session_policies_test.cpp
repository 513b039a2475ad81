// The three policies read through a real preferences file holding each
// stored form of their keys.

#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"
#include "Core/Session/SessionPolicies.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// One row's stored value with a label. The label is only for SCOPED_TRACE, so a failed expectation
// names the row; the value decides what goes into the file.
struct StoredForm {
    const char* name;
    std::optional<PreferenceValue> value; // absent: nothing stored
};

// Writes `value` under `key` through one store, then reads it back through
// a second store opened on the same file.
class Policies : public testing::Test {
protected:
    QString store(const QString& key, const std::optional<PreferenceValue>& value)
    {
        // The counter is raised before it is used, so the first file is preferences-1.json and the
        // next preferences-2.json. A fresh name for each call keeps a key written for one row out
        // of the rows after it.
        const QString path = m_dir.filePath(QStringLiteral("preferences-%1.json").arg(++m_files));
        UserDefaults writer(path);
        // Written for every row, so the store still holds something when the key under test is
        // absent. ReadEveryTimeAndNeverWrite relies on this being the single key present.
        writer.set(QStringLiteral("unrelated"), PreferenceValue(true));
        if (value) {
            // EXPECT and not ASSERT, because the fatal ASSERT macros need a function returning
            // void and this one returns the path.
            EXPECT_TRUE(writer.set(key, *value));
        }
        // The writer is destroyed on return, before the caller opens its own store on the path, so
        // the value can reach that store only through the file.
        return path;
    }

private:
    // googletest builds a new fixture for each test, so each test gets its own folder, and
    // QTemporaryDir removes it with the fixture.
    QTemporaryDir m_dir;
    int m_files = 0;
};

TEST_F(Policies, CacheBudget)
{
    // Only an integer equal to one of the offered sizes selects it; everything else gives 1 GiB.
    // For example 512 * 1024 * 1024 is 536870912 and selects 512 MiB, but the same amount stored
    // as a real number does not. 3 GiB is not moved to the nearest size, 2 GiB.
    const std::vector<std::pair<StoredForm, CacheBudget>> cases = {
        {{"512 MiB", PreferenceValue(std::int64_t(536870912))}, CacheBudget::mebibytes512},
        {{"1 GiB", PreferenceValue(std::int64_t(1073741824))}, CacheBudget::gibibytes1},
        {{"2 GiB", PreferenceValue(std::int64_t(2147483648))}, CacheBudget::gibibytes2},
        {{"another number", PreferenceValue(std::int64_t(123))}, CacheBudget::gibibytes1},
        {{"3 GiB", PreferenceValue(std::int64_t(3221225472))}, CacheBudget::gibibytes1},
        {{"a real number", PreferenceValue(536870912.0)}, CacheBudget::gibibytes1},
        {{"a text", PreferenceValue("2 GB")}, CacheBudget::gibibytes1},
        {{"a Boolean", PreferenceValue(true)}, CacheBudget::gibibytes1},
        {{"nothing", std::nullopt}, CacheBudget::gibibytes1},
    };
    for (const auto& [form, expected] : cases) {
        SCOPED_TRACE(form.name);
        UserDefaults defaults(store(Preferences::cacheBudget.key, form.value));
        EXPECT_EQ(defaults.storedObject(Preferences::cacheBudget.key), form.value); // the form survived the file
        EXPECT_EQ(CacheBudgetPolicy(defaults).selected(), expected);
    }
}

TEST_F(Policies, UploadRateLimit)
{
    // Zero is a real choice here, so it must stay distinct from an absent key and from a stored
    // false, which both give 1 MiB/s. 256 * 1024 is 262144 and is matched exactly, while 3000000
    // lies between two choices and falls back.
    const std::vector<std::pair<StoredForm, UploadRateLimit>> cases = {
        {{"0", PreferenceValue(std::int64_t(0))}, UploadRateLimit::unlimited},
        {{"256 KiB/s", PreferenceValue(std::int64_t(262144))}, UploadRateLimit::kibibytes256},
        {{"10 MiB/s", PreferenceValue(std::int64_t(10485760))}, UploadRateLimit::mebibytes10},
        {{"another number", PreferenceValue(std::int64_t(3000000))}, UploadRateLimit::mebibytes1},
        {{"negative", PreferenceValue(std::int64_t(-1))}, UploadRateLimit::mebibytes1},
        {{"a text", PreferenceValue("Unlimited")}, UploadRateLimit::mebibytes1},
        {{"a Boolean false", PreferenceValue(false)}, UploadRateLimit::mebibytes1},
        {{"nothing", std::nullopt}, UploadRateLimit::mebibytes1},
    };
    for (const auto& [form, expected] : cases) {
        SCOPED_TRACE(form.name);
        UserDefaults defaults(store(Preferences::uploadRateLimit.key, form.value));
        EXPECT_EQ(defaults.storedObject(Preferences::uploadRateLimit.key), form.value); // the form survived the file
        EXPECT_EQ(UploadRateLimitPolicy(defaults).selected(), expected);
    }
}

TEST_F(Policies, PauseUploads)
{
    // The stored type matters and not just its truth: the integer 1 and the text "true" both leave
    // the policy off, as an absent key does.
    const std::vector<std::pair<StoredForm, bool>> cases = {
        {{"true", PreferenceValue(true)}, true},
        {{"false", PreferenceValue(false)}, false},
        {{"the number 1", PreferenceValue(std::int64_t(1))}, false},
        {{"a text", PreferenceValue("true")}, false},
        {{"nothing", std::nullopt}, false},
    };
    for (const auto& [form, expected] : cases) {
        SCOPED_TRACE(form.name);
        UserDefaults defaults(store(Preferences::pauseUploadsWhilePaused.key, form.value));
        EXPECT_EQ(defaults.storedObject(Preferences::pauseUploadsWhilePaused.key), form.value); // the form survived the file
        EXPECT_EQ(PauseUploadsPolicy(defaults).isEnabled(), expected);
    }
}

// Every read goes to the store, and no read writes the key.
TEST_F(Policies, ReadEveryTimeAndNeverWrite)
{
    // The key name passed here is never stored because no value comes with it; the file holds just
    // the unrelated key.
    UserDefaults defaults(store(QStringLiteral("nothing"), std::nullopt));
    // The policies are built once, before any of their keys exist, and kept through the writes
    // below. A policy that took its value at construction would still give the fallback in the
    // second group of expectations.
    const CacheBudgetPolicy budget(defaults);
    const UploadRateLimitPolicy upload(defaults);
    const PauseUploadsPolicy pause(defaults);
    EXPECT_EQ(budget.selected(), CacheBudget::gibibytes1);
    EXPECT_EQ(upload.selected(), UploadRateLimit::mebibytes1);
    EXPECT_FALSE(pause.isEnabled());
    // Checked after all three reads: a policy that stored its fallback while reading would add its
    // key to this list.
    EXPECT_EQ(defaults.storedKeys(), QStringList{QStringLiteral("unrelated")});

    // These writes go to the same store object the policies were given, so the new values must
    // show without a reopen. 2147483648 is 2 GiB.
    defaults.set(Preferences::cacheBudget, 2147483648);
    defaults.set(Preferences::uploadRateLimit, 0);
    defaults.set(Preferences::pauseUploadsWhilePaused, true);
    EXPECT_EQ(budget.selected(), CacheBudget::gibibytes2);
    EXPECT_EQ(upload.selected(), UploadRateLimit::unlimited);
    EXPECT_TRUE(pause.isEnabled());
}

} // namespace
