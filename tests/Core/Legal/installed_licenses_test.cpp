// The licence directory this build ships (staged in the build tree): it
// loads, the agreement's version parses, every file it names lies inside and
// exists, and every LGPL entry ships replacement instructions.
#include "Core/Legal/LicenseCatalog.h"
#include "Core/Legal/LicenseGate.h"
#include "Core/Legal/LicenseVersion.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

TEST(InstalledLicenses, CatalogIsCompleteAndContained) {
    const auto catalog = LicenseCatalog::read(QStringLiteral(KESTRIN_LICENSES_DIR));
    ASSERT_TRUE(catalog) << KESTRIN_LICENSES_DIR;

    const auto agreement = catalog->agreement();
    ASSERT_TRUE(agreement);
    EXPECT_TRUE(LicenseVersion::parse(agreement->version)) << agreement->version.toStdString();
    EXPECT_EQ(LicenseGate::shippedVersion(QStringLiteral(KESTRIN_LICENSES_DIR)), agreement->version);

    QSet<QString> ids;
    for (const LicenseComponent& entry : catalog->components) {
        const std::string id = entry.id.toStdString();
        EXPECT_FALSE(ids.contains(entry.id)) << "duplicate id " << id;
        ids.insert(entry.id);
        std::vector<QString> files = {entry.textFile};
        if (entry.plainTextFile) files.push_back(*entry.plainTextFile);
        if (entry.instructionsFile) files.push_back(*entry.instructionsFile);
        for (const QString& name : files) {
            const std::optional<QUrl> url = catalog->fileURL(name);
            ASSERT_TRUE(url) << id << ": " << name.toStdString();
            const QFileInfo info(url->toLocalFile());
            EXPECT_TRUE(info.isFile() && info.size() > 0) << id << ": " << name.toStdString();
        }
        if (entry.lgpl) {
            EXPECT_TRUE(entry.instructionsFile) << id << " is under the LGPL without replacement instructions";
            EXPECT_FALSE(entry.sourceArchive) << id;  // the library comes from the system
        }
        if (!entry.isAgreement()) {
            EXPECT_FALSE(entry.version.isEmpty()) << id;
        }
    }
    // Every group but the updater's has entries.
    for (LicenseGroup group : kLicenseGroups) {
        const bool present = std::any_of(catalog->components.begin(), catalog->components.end(),
                                         [group](const LicenseComponent& c) { return c.group == group; });
        EXPECT_EQ(present, group != LicenseGroup::updater) << rawValue(group).toStdString();
    }
}

} // namespace
