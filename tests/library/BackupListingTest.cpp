// What a backup holds, as the restore's choice shows it (names, lengths, empty banks), read
// without reading the loops; and a restore onto a pedal that has no bank folders at all.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "formats/BlockMap.h"
#include "formats/WaveHeader.h"
#include "library/BankLibrary.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using testsupport::bankFiles;
using testsupport::readAll;

// A bank as an import leaves it: a record named `name`, its block map, and a loop of the
// pedal's format `seconds` long.
void pedalBank(const VolumeFixture& v, const QString& code, int row, const QString& name, double seconds)
{
    v.addBank(code);
    const QString loop = v.loopPath(code);
    ASSERT_TRUE(testsupport::writePedalWav(loop, seconds));
    const auto audio = static_cast<std::uint32_t>(QFileInfo(loop).size() - 44);
    ASSERT_TRUE(v.writeRecord(code, TrackRecord::forImport(row, audio, name).toBytes()));
    ASSERT_TRUE(testsupport::writeAll(v.bank(code) + QStringLiteral("/SYS.SYS"), BlockMap::forAudioBytes(audio)));
}

// Banks 0 "Intro" (6.5 s), 3 "Bridge140" (6 s), 5 empty with a record, 7 a loop without a name
// (2 s), 9 an empty folder; each record with the row its bank has on this pedal.
class BackupListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pedalBank(source, QStringLiteral("BANK0"), 0, QStringLiteral("Intro"), 6.5);
        pedalBank(source, QStringLiteral("BANK3"), 1, QStringLiteral("Bridge140"), 6.0);
        source.addBank(QStringLiteral("BANK5"));
        ASSERT_TRUE(source.writeRecord(QStringLiteral("BANK5"), TrackRecord::forImport(2, 0, QString()).toBytes()));
        pedalBank(source, QStringLiteral("BANK7"), 3, QString(), 2.0);
        source.addBank(QStringLiteral("BANK9"));
    }
    QString backup(const QString& name)
    {
        const QString archive = out.filePath(name);
        const BankLibrary::Result made = BankLibrary::backup(source.root(), archive);
        EXPECT_TRUE(made.ok()) << made.cause.toStdString();
        return archive;
    }
    VolumeFixture source;
    QTemporaryDir out;
};

TEST_F(BackupListingTest, ListsEveryBankWithItsNameLengthOrEmptiness)
{
    for (const QString& name : { QStringLiteral("pedal.tar"), QStringLiteral("pedal.zip") }) {
        BankLibrary::BackupContents contents;
        const BankLibrary::Result listed = BankLibrary::listBackup(backup(name), &contents);
        ASSERT_TRUE(listed.ok()) << listed.cause.toStdString();
        QStringList lines;
        for (const BankLibrary::BackupBank& bank : contents.banks)
            lines.append(BankLibrary::restoreLine(bank, {}));
        EXPECT_EQ(lines,
            QStringList({ QStringLiteral("BANK0: Intro (0:06) ← BANK0 is empty now"),
                QStringLiteral("BANK3: Bridge140 (0:06) ← BANK3 is empty now"),
                QStringLiteral("BANK5: empty in the backup ← BANK5 is empty now"),
                QStringLiteral("BANK7: a loop without a name (0:02) ← BANK7 is empty now"),
                QStringLiteral("BANK9: empty in the backup ← BANK9 is empty now") }))
            << name.toStdString();
        ASSERT_EQ(contents.banks.size(), 5);
        EXPECT_NEAR(contents.banks.at(0).seconds.value_or(-1), 6.5, 1e-6);
    }
}

TEST(BackupListing, TheLineSaysWhatThePedalsBankLoses)
{
    struct Case {
        const char* name;
        BankLibrary::BackupBank bank;
        BankLibrary::BankNow now;
        QString line;
    };
    const Case cases[] = {
        { "a loop over a named loop", { QStringLiteral("BANK3"), true, QStringLiteral("Bridge140"), 6.9 },
            { true, QStringLiteral("Arpeggio") }, QStringLiteral("BANK3: Bridge140 (0:06) ← replaces Arpeggio") },
        { "a loop over a nameless loop", { QStringLiteral("BANK2"), true, QStringLiteral("Pad"), 3725.9 },
            { true, QString() }, QStringLiteral("BANK2: Pad (62:05) ← replaces the loop in BANK2") },
        { "an empty bank over a loop", { QStringLiteral("BANK5"), false, QString(), std::nullopt },
            { true, QStringLiteral("Arpeggio") }, QStringLiteral("BANK5: empty in the backup ← replaces Arpeggio") },
        { "a loop whose length is unknown", { QStringLiteral("BANK1"), true, QStringLiteral("Odd"), std::nullopt },
            { false, QString() }, QStringLiteral("BANK1: Odd ← BANK1 is empty now") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BankLibrary::restoreLine(c.bank, c.now), c.line) << c.name;
}

// A loop of 20 MB: the listing reads the headers and small files and seeks over the rest.
TEST_F(BackupListingTest, PassesOverTheLoopsWithoutReadingThem)
{
    const QString big = source.loopPath(QStringLiteral("BANK3"));
    constexpr std::uint32_t kAudio = 20 * 176'400 * 6; // two minutes
    {
        QFile loop(big);
        ASSERT_TRUE(loop.open(QIODevice::WriteOnly | QIODevice::Truncate));
        loop.write(WaveHeader::pedalHeader(kAudio));
        ASSERT_TRUE(loop.resize(44 + kAudio)); // a hole: no disk cost
    }
    for (const QString& name : { QStringLiteral("big.tar"), QStringLiteral("big.zip") }) {
        const QString archive = backup(name);
        ASSERT_GT(QFileInfo(archive).size(), qint64 { kAudio });
        BankLibrary::BackupContents contents;
        ASSERT_TRUE(BankLibrary::listBackup(archive, &contents).ok());
        ASSERT_EQ(contents.banks.size(), 5);
        EXPECT_EQ(BankLibrary::restoreLine(contents.banks.at(1), {}),
            QStringLiteral("BANK3: Bridge140 (2:00) ← BANK3 is empty now"));
        EXPECT_GT(contents.bytesRead, 0);
        EXPECT_LT(contents.bytesRead, 1024 * 1024) << name.toStdString() << ": the loops were read";
    }
}

TEST(BackupListing, AFileThatIsNoBackupIsNamed)
{
    QTemporaryDir dir;
    const QString notes = dir.filePath(QStringLiteral("notes.tar"));
    ASSERT_TRUE(testsupport::writeAll(notes, "just some text, no archive"));
    BankLibrary::BackupContents contents;
    const BankLibrary::Result r = BankLibrary::listBackup(notes, &contents);
    EXPECT_EQ(r.failure, BankLibrary::Failure::BadArchive);
    EXPECT_TRUE(r.cause.contains(notes)) << r.cause.toStdString();
    EXPECT_EQ(BankLibrary::listBackup(dir.filePath(QStringLiteral("gone.tar")), &contents).failure,
        BankLibrary::Failure::ReadFailed);
}

// A freshly formatted pedal has no bank folders: the restore makes them, every bank or the
// ones chosen, byte for byte as backed up (every bank back: each has its old row again).
TEST_F(BackupListingTest, RestoreOntoAVolumeWithNoBankFoldersMakesTheBanks)
{
    const QString archive = backup(QStringLiteral("pedal.tar"));
    VolumeFixture blank;
    const BankLibrary::Result all = BankLibrary::restore(blank.root(), archive);
    ASSERT_TRUE(all.ok()) << all.cause.toStdString();
    EXPECT_EQ(bankFiles(blank.root()), bankFiles(source.root()));
    EXPECT_EQ(testsupport::hiddenLeftovers(blank.root()), QStringList {});

    VolumeFixture chosen;
    const BankLibrary::Result some = BankLibrary::restore(chosen.root(), archive, { QStringLiteral("BANK3") });
    ASSERT_TRUE(some.ok()) << some.cause.toStdString();
    EXPECT_EQ(
        QDir(chosen.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList { QStringLiteral("BANK3") });
    EXPECT_EQ(readAll(chosen.loopPath(QStringLiteral("BANK3"))), readAll(source.loopPath(QStringLiteral("BANK3"))));
}

} // namespace
