/*
 * Checks what a launch does to the stored preferences, to the product folder under Documents and
 * to the writable copy of the shipped resources. Everything but the last test works in temporary
 * folders, with preferences in an INI file instead of the user's own. The launch tests prepare a
 * Fixture, call run() and then read the preferences back through a second QSettings on the same
 * file. The seeding tests need no Fixture: they call seedResourceDir on two folders, more than
 * once where a later start matters. The last test reads the resources the application really
 * ships.
 */
#include "online/FirstRun.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Not a real image, just bytes that can be recognised: finding them in the product folder shows
// that the file was copied from the resources.
const QByteArray kShippedLogo = "shipped-logo";

// The folders and preferences of one imagined user. The temporary folder is declared first and so
// destroyed last, which lets QSettings write out its pending changes while the folder still
// exists.
struct Fixture {
    QTemporaryDir tmp;
    QString documents;
    QString resources;
    std::unique_ptr<QSettings> settings;

    Fixture()
    {
        documents = tmp.filePath(QStringLiteral("home/Documents"));
        resources = tmp.filePath(QStringLiteral("appdata"));
        // Documents is made but not the product folder in it, so a case starts without one unless
        // it creates it.
        QDir().mkpath(documents);
        QDir().mkpath(resources + QStringLiteral("/device/Brumo+"));
        testsupport::writeAll(resources + QStringLiteral("/device/Brumo+/Logo.png"), kShippedLogo);
        settings = std::make_unique<QSettings>(tmp.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    }
    // Builds a new FirstRun on the same settings each time, so calling it twice stands for two
    // launches.
    bool run() { return FirstRun(*settings, { documents, resources }).isAppFirstRun(); }
    QString productFolder() const { return documents + QStringLiteral("/Brumo+"); }
    // The copy ends in ".Png" and the shipped file in ".png". On a case-sensitive file system
    // these are different names, so the spelling matters.
    QString logoCopy() const { return documents + QStringLiteral("/Brumo+/Logo.Png"); }
    // The store as the next launch sees it.
    QVariant stored(const QString& key)
    {
        // Changes may wait in memory before they reach the file, so they are flushed before it is
        // read again.
        settings->sync();
        QSettings reread(settings->fileName(), QSettings::IniFormat);
        return reread.value(key);
    }
};

struct Case {
    const char* name;
    // A QVariant and not a string, so that a case can store a value of the wrong type.
    std::optional<QVariant> lastVersion; // none: never run
    std::optional<QString> imageVersion;
    bool productFolderExists;
    bool documentsUnwritable;
    bool expectSetUp;
    bool expectLogoCopied;
};

class FirstRunCases : public ::testing::TestWithParam<Case> { };

TEST_P(FirstRunCases, WritesPreferencesAndProductFolderAsExpected)
{
    const Case c = GetParam();
    Fixture f;
    if (c.lastVersion)
        f.settings->setValue(FirstRun::LastRunVersionKey, *c.lastVersion);
    if (c.imageVersion)
        f.settings->setValue(FirstRun::ImageVersionKey, *c.imageVersion);
    // A marker: it becomes "Brumo+" if the set-up ran and stays "Other" if it didn't.
    f.settings->setValue(FirstRun::DeviceArrayKey, QStringList { QStringLiteral("Other") });
    if (c.productFolderExists)
        QDir().mkpath(f.productFolder());
    if (c.documentsUnwritable) {
        // A plain file where the Documents folder should be: nothing can be created below it,
        // whoever runs the test.
        QDir(f.documents).removeRecursively();
        ASSERT_TRUE(testsupport::writeAll(f.documents, "not a folder"));
    }

    EXPECT_EQ(f.run(), c.expectSetUp);

    if (c.expectSetUp) {
        EXPECT_EQ(f.stored(FirstRun::LastRunVersionKey).toString(), QStringLiteral("1.0.0"));
        EXPECT_EQ(f.stored(FirstRun::DeviceArrayKey).toStringList(), QStringList { QStringLiteral("Brumo+") });
        // The image version goes back to "@" whatever was held before, be it "A", "B" or nothing.
        EXPECT_EQ(f.stored(FirstRun::ImageVersionKey).toString(), QStringLiteral("@"));
    } else {
        EXPECT_EQ(f.stored(FirstRun::DeviceArrayKey).toStringList(), QStringList { QStringLiteral("Other") });
        EXPECT_EQ(f.stored(FirstRun::ImageVersionKey), c.imageVersion ? QVariant(*c.imageVersion) : QVariant());
    }
    // Separate from expectSetUp, because a product folder that already exists is left as it is:
    // the preferences are set up but no logo is copied.
    EXPECT_EQ(QFileInfo::exists(f.logoCopy()), c.expectLogoCopied);
    if (c.expectLogoCopied) {
        EXPECT_EQ(testsupport::readAll(f.logoCopy()), kShippedLogo);
    }
    if (c.documentsUnwritable) {
        EXPECT_FALSE(QFileInfo(f.productFolder()).isDir());
    }
}

// The list case holds a single "1.0.0". Qt turns a one-element string list into that very string,
// so comparing by toString() alone would take it for the current version; the case expects set-up
// to run.
INSTANTIATE_TEST_SUITE_P(Launches, FirstRunCases,
    ::testing::Values(Case { "FirstLaunchEver", std::nullopt, std::nullopt, false, false, true, true },
        Case { "SameVersionAgain", QVariant(QStringLiteral("1.0.0")), QStringLiteral("C"), false, false, false, false },
        Case { "OtherVersionKeepsExistingFolder", QVariant(QStringLiteral("0.9")), QStringLiteral("A"), true, false,
            true, false },
        Case { "OtherVersionWithoutFolder", QVariant(QStringLiteral("0.9")), std::nullopt, false, false, true, true },
        Case {
            "StaleImageVersionReset", QVariant(QStringLiteral("0.9")), QStringLiteral("B"), false, false, true, true },
        Case { "VersionOfAnotherTypeCountsAsOther", QVariant(QStringList { QStringLiteral("1.0.0") }), std::nullopt,
            true, false, true, false },
        Case { "DocumentsNotWritable", std::nullopt, QStringLiteral("B"), false, true, true, false }),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(FirstRun, SecondLaunchChangesNothingEvenAfterTheProductFolderWasDeleted)
{
    Fixture f;
    ASSERT_TRUE(f.run());
    ASSERT_TRUE(QDir(f.productFolder()).removeRecursively());
    // Any value but "@" would do: if the second launch ran the set-up again, it would be reset and
    // the last check would see it.
    f.settings->setValue(FirstRun::ImageVersionKey, QStringLiteral("D"));

    EXPECT_FALSE(f.run());
    EXPECT_FALSE(QFileInfo::exists(f.productFolder()));
    EXPECT_EQ(f.stored(FirstRun::ImageVersionKey).toString(), QStringLiteral("D"));
}

TEST(FirstRun, SeedingCopiesMissingFilesAndKeepsDownloadedOnes)
{
    QTemporaryDir tmp;
    const QString shipped = tmp.filePath(QStringLiteral("shipped"));
    const QString writable = tmp.filePath(QStringLiteral("writable"));
    QDir().mkpath(shipped + QStringLiteral("/device/Brumo+"));
    testsupport::writeAll(shipped + QStringLiteral("/device/AllImageLogo.png"), "generic");
    testsupport::writeAll(shipped + QStringLiteral("/device/Brumo+/Logo.png"), "shipped");
    // A file copy in Qt carries the permissions over, so a read-only source would give a copy that
    // a later download couldn't overwrite. The check on WriteOwner below holds the seeding to
    // making it writable.
    QFile::setPermissions(shipped + QStringLiteral("/device/Brumo+/Logo.png"), QFileDevice::ReadOwner);

    ASSERT_TRUE(FirstRun::seedResourceDir(shipped, writable));
    EXPECT_EQ(testsupport::readAll(writable + QStringLiteral("/device/AllImageLogo.png")), "generic");
    EXPECT_EQ(testsupport::readAll(writable + QStringLiteral("/device/Brumo+/Logo.png")), "shipped");
    EXPECT_TRUE(
        QFileInfo(writable + QStringLiteral("/device/Brumo+/Logo.png")).permissions() & QFileDevice::WriteOwner);

    // A logo downloaded later must survive the next start's seeding.
    testsupport::writeAll(writable + QStringLiteral("/device/Brumo+/Logo.png"), "downloaded");
    ASSERT_TRUE(FirstRun::seedResourceDir(shipped, writable));
    EXPECT_EQ(testsupport::readAll(writable + QStringLiteral("/device/Brumo+/Logo.png")), "downloaded");
}

// The logo of a model was downloaded (its version is held) and later deleted: the next launch
// must leave it missing, so that the next check (held A, server A, no logo) downloads it again
// instead of taking the shipped one for version A.
TEST(FirstRun, SeedingLeavesADeletedDownloadedLogoMissing)
{
    struct Held {
        const char* name;
        QString version;
        bool logoSeeded;
    };
    // No version and "@" both mean that no logo was downloaded, so a missing one is seeded again.
    // A letter in either case means a download, and the gap must stay.
    const Held cases[] = {
        { "never run", QString(), true },
        { "shipped version", QStringLiteral("@"), true },
        { "downloaded A", QStringLiteral("A"), false },
        { "downloaded lower case", QStringLiteral("b"), false },
    };
    for (const Held& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString shipped = tmp.filePath(QStringLiteral("shipped"));
        const QString writable = tmp.filePath(QStringLiteral("writable"));
        const QString logo = writable + QStringLiteral("/device/Brumo+/Logo.png");
        QDir().mkpath(shipped + QStringLiteral("/device/Brumo+"));
        testsupport::writeAll(shipped + QStringLiteral("/device/AllImageLogo.png"), "generic");
        testsupport::writeAll(shipped + QStringLiteral("/device/Brumo+/Logo.png"), "shipped");
        ASSERT_TRUE(FirstRun::seedResourceDir(shipped, writable));
        ASSERT_TRUE(QFile::remove(logo));
        // The generic logo is removed in every case as a control: its return shows that the
        // seeding ran, even where the model's logo stays away.
        ASSERT_TRUE(QFile::remove(writable + QStringLiteral("/device/AllImageLogo.png")));

        // Two launches: the first must not bring it back, nor may any later one.
        for (int launch = 0; launch < 2; ++launch) {
            ASSERT_TRUE(FirstRun::seedResourceDir(shipped, writable, c.version));
            EXPECT_EQ(QFileInfo::exists(logo), c.logoSeeded);
            EXPECT_EQ(testsupport::readAll(writable + QStringLiteral("/device/AllImageLogo.png")), "generic")
                << "only a model's logo is left out";
        }
    }
}

// A source folder that doesn't exist is reported as false, not taken as having nothing to copy.
TEST(FirstRun, SeedingReportsAMissingShippedFolder)
{
    QTemporaryDir tmp;
    EXPECT_FALSE(FirstRun::seedResourceDir(tmp.filePath(QStringLiteral("nothing")), tmp.filePath(QStringLiteral("w"))));
}

TEST(FirstRun, TheApplicationShipsBothLogos)
{
    const QString shipped = FirstRun::shippedResourceDir();
    // QImage is null both when the file is missing and when it can't be decoded, so this covers a
    // damaged image too.
    EXPECT_FALSE(QImage(shipped + QStringLiteral("/device/AllImageLogo.png")).isNull());
    EXPECT_FALSE(QImage(shipped + QStringLiteral("/device/Brumo+/Logo.png")).isNull());
}

} // namespace
