/*
 * Runs one test body over several entries that can sit at BANK3 without being a plain folder:
 * links and a file. For each, inspect() must say Foreign, the scan must still list the bank with a
 * zeroed record and no loop, and both BankWriter and writeName() must refuse. A snapshot taken
 * before these attempts is compared after them. A separate test covers the cases that are not
 * foreign: a real folder, a missing one, and a bank below a linked volume root.
 */
#include "device/BankFolder.h"

#include "../device/VolumeFixture.h"
#include "device/BankScan.h"
#include "device/BankWriter.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Entries under a bank's name that are not a folder of the pedal: each would let a write to
// BANK3 land somewhere else.
struct Foreign {
    const char* name;
    // Creates the entry at the given path and returns whether that worked. SetUp() asserts on the
    // result, so a link that could not be made fails there instead of leaving BANK3 merely
    // missing.
    std::function<bool(const VolumeFixture&, const QString& bank3)> make;
};

// GoogleTest finds this through argument-dependent lookup and prints the name in failure messages;
// without it the parameter would appear as raw bytes.
void PrintTo(const Foreign& f, std::ostream* os)
{
    *os << f.name;
}

class BankFolderTest : public ::testing::TestWithParam<Foreign> {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Zero"), 1.0, 0);
        ASSERT_TRUE(testsupport::writeAll(vol.bank(QStringLiteral("BANK0")) + QStringLiteral("/SYS.SYS"), "\x01"));
        ASSERT_TRUE(outside.isValid());
        ASSERT_TRUE(GetParam().make(vol, vol.root() + QStringLiteral("/BANK3")));
    }
    VolumeFixture vol;
    QTemporaryDir outside;
};

TEST_P(BankFolderTest, IsListedEmptyAndNeverWritten)
{
    const QString bank3 = vol.root() + QStringLiteral("/BANK3");
    EXPECT_EQ(BankFolder::inspect(bank3), BankFolder::Kind::Foreign);
    const auto before = vol.snapshot();

    const auto banks = BankScan::scanVolume(vol.root());
    ASSERT_TRUE(banks.has_value());
    ASSERT_EQ(banks->size(), 2u);
    // BANK0 sorts first, so the foreign BANK3 is at index 1.
    const BrumoModel& listed = (*banks)[1];
    EXPECT_EQ(listed.FolderMusicName, QStringLiteral("BANK3"));
    EXPECT_EQ(listed.infor.toBytes(), QByteArray(TrackRecord::kSize, '\0'));
    EXPECT_FALSE(listed.musicDicInfor.has_value());

    BankWriter writer(bank3, QStringLiteral("BANK3"));
    BankWriter::Error refused;
    EXPECT_FALSE(writer.prepare(1000, &refused));
    EXPECT_EQ(refused.code, BankWriter::Failure::Foreign);
    EXPECT_FALSE(refused.text.isEmpty());
    // Discarding after a refused prepare() must leave the volume alone too; the snapshot
    // comparison below comes after it.
    writer.discard();

    QString why;
    BrumoModel renamed = listed;
    EXPECT_FALSE(renamed.writeName(QStringLiteral("Hijack"), &why));

    EXPECT_EQ(vol.snapshot(), before);
    EXPECT_TRUE(outside.isValid());
    EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// The first link's target is relative, so it resolves from the volume root, where the link itself
// sits. The names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Entries, BankFolderTest,
    ::testing::Values(
        Foreign { "LinkToAnotherBank",
            [](const VolumeFixture&, const QString& bank3) { return QFile::link(QStringLiteral("BANK0"), bank3); } },
        Foreign { "LinkOffTheVolume",
            [](const VolumeFixture&, const QString& bank3) {
                // Static so that the folder outlives this call. A plain local would be removed on
                // return, and the link would dangle like the next case.
                static QTemporaryDir elsewhere;
                return QFile::link(elsewhere.path(), bank3);
            } },
        Foreign { "DanglingLink",
            [](const VolumeFixture&, const QString& bank3) {
                // QFileInfo::exists() follows links and answers false here, so a check built on it
                // alone would take this entry for a missing bank.
                return QFile::link(QStringLiteral("/nonexistent/brumo/bank"), bank3);
            } },
        Foreign { "PlainFile",
            [](const VolumeFixture&, const QString& bank3) { return testsupport::writeAll(bank3, "not a folder"); } }),
    [](const ::testing::TestParamInfo<Foreign>& info) { return std::string(info.param.name); });

TEST(BankFolder, RealAndMissingFolders)
{
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK1"));
    EXPECT_EQ(BankFolder::inspect(vol.bank(QStringLiteral("BANK1"))), BankFolder::Kind::Real);
    EXPECT_EQ(BankFolder::inspect(vol.bank(QStringLiteral("BANK2"))), BankFolder::Kind::Missing);

    // A volume root reached through a link is still the volume: its banks are real.
    QTemporaryDir links;
    const QString linkedRoot = links.filePath(QStringLiteral("pedal"));
    ASSERT_TRUE(QFile::link(vol.root(), linkedRoot));
    EXPECT_EQ(BankFolder::inspect(linkedRoot + QStringLiteral("/BANK1")), BankFolder::Kind::Real);

    // A missing bank is made by the writer, as a real folder.
    BankWriter writer(vol.bank(QStringLiteral("BANK2")), QStringLiteral("BANK2"));
    ASSERT_TRUE(writer.prepare(1000));
    EXPECT_EQ(BankFolder::inspect(vol.bank(QStringLiteral("BANK2"))), BankFolder::Kind::Real);
}

} // namespace
