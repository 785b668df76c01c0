// Clearing a bank through the library: the bank ends as the pedal's own empty bank is (the
// demo pedal's unused banks, an empty folder), whatever it held before; an empty bank stays
// as it is; a bank that is not a plain folder of the volume is refused and left alone.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankScan.h"
#include "formats/VolumeLayout.h"
#include "library/BankLibrary.h"
#include "platform/sim/SimPedalVolume.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// A folder's entries, hidden ones included, by name (without locks, which outlive any write).
QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeIf([](const QString& n) { return n.endsWith(QStringLiteral(".lock")); });
    return names;
}

// Every demo bank that holds a loop, cleared, is what the demo pedal's empty banks are.
TEST(ClearTest, ADemoBankClearedIsAsThePedalsOwnEmptyBank)
{
    QTemporaryDir dir;
    const SimPedalVolume demo(dir.filePath(QStringLiteral("pedal")));
    ASSERT_TRUE(demo.ensureCreated());
    const QString emptyBank = VolumeLayout::bankFolderPath(demo.root(), QStringLiteral("BANK3"));
    const QStringList pedalsEmpty = entries(emptyBank);
    for (const SimPedalVolume::DemoLoop& loop : SimPedalVolume::demoLoops()) {
        const QString code = VolumeLayout::bankCodes().at(loop.bank);
        SCOPED_TRACE(code.toStdString());
        const QString folder = VolumeLayout::bankFolderPath(demo.root(), code);
        ASSERT_FALSE(entries(folder).isEmpty());
        bool changed = false;
        const BankLibrary::Result r = BankLibrary::clear(demo.root(), code, {}, &changed);
        ASSERT_TRUE(r.ok()) << r.cause.toStdString();
        EXPECT_TRUE(changed);
        EXPECT_EQ(entries(folder), pedalsEmpty);
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    // The scan shows them as it shows the pedal's own empty banks: no name, no loop.
    const auto banks = BankScan::scanVolume(demo.root());
    ASSERT_TRUE(banks);
    for (const BrumoModel& bank : *banks) {
        EXPECT_FALSE(bank.musicDicInfor.has_value()) << bank.FolderMusicName.toStdString();
        EXPECT_EQ(bank.infor.name().value_or(QString()), QString()) << bank.FolderMusicName.toStdString();
    }
    EXPECT_EQ(testsupport::hiddenLeftovers(demo.root()), QStringList {});
}

struct Held {
    const char* name;
    bool record;
    bool blockMap;
    bool loop;
};

class ClearHeldTest : public ::testing::TestWithParam<Held> { };

// Whatever mix of the three files a bank holds, it ends with none; the other banks are untouched.
TEST_P(ClearHeldTest, LeavesNoFileOfTheBank)
{
    const Held& h = GetParam();
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Neighbour"), 0.2, 0);
    vol.addBank(QStringLiteral("BANK1"));
    if (h.record) {
        ASSERT_TRUE(vol.writeRecord(QStringLiteral("BANK1"), TrackRecord::forImport(1, 200, "Gone").toBytes()));
    }
    if (h.blockMap) {
        ASSERT_TRUE(testsupport::writeAll(vol.bank(QStringLiteral("BANK1")) + QStringLiteral("/SYS.SYS"), "\x01"));
    }
    if (h.loop) {
        ASSERT_TRUE(vol.writeLoop(QStringLiteral("BANK1"), 0.3));
    }
    const QByteArray neighbour
        = vol.record(QStringLiteral("BANK0")) + testsupport::readAll(vol.loopPath(QStringLiteral("BANK0")));
    bool changed = false;
    const BankLibrary::Result r = BankLibrary::clear(vol.root(), QStringLiteral("BANK1"), {}, &changed);
    ASSERT_TRUE(r.ok()) << r.cause.toStdString();
    EXPECT_EQ(changed, h.record || h.blockMap || h.loop);
    EXPECT_EQ(entries(vol.bank(QStringLiteral("BANK1"))), QStringList {});
    EXPECT_EQ(
        vol.record(QStringLiteral("BANK0")) + testsupport::readAll(vol.loopPath(QStringLiteral("BANK0"))), neighbour);
}

INSTANTIATE_TEST_SUITE_P(Files, ClearHeldTest,
    ::testing::Values(Held { "Everything", true, true, true }, Held { "LoopOnly", false, false, true },
        Held { "RecordWithoutLoop", true, true, false }, Held { "NothingAtAll", false, false, false }),
    [](const ::testing::TestParamInfo<Held>& info) { return std::string(info.param.name); });

// What the caller is told when the bank cannot be cleared; the volume stays as it was.
TEST(ClearTest, RefusalsLeaveTheVolumeAsItWas)
{
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Kept"), 0.2, 0);
    QTemporaryDir elsewhere;
    ASSERT_TRUE(testsupport::writeAll(elsewhere.filePath(QStringLiteral("LOOPER.WAV")), "not the pedal's"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), vol.bank(QStringLiteral("BANK2"))));
    const auto before = vol.snapshot();

    const BankLibrary::Result missing = BankLibrary::clear(vol.root(), QStringLiteral("BANK5"));
    EXPECT_EQ(missing.failure, BankLibrary::Failure::NoSuchBank);
    EXPECT_EQ(missing.cause, QStringLiteral("BANK5 is not a bank on this pedal."));

    const BankLibrary::Result linked = BankLibrary::clear(vol.root(), QStringLiteral("BANK2"));
    EXPECT_FALSE(linked.ok());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("LOOPER.WAV"))));

    const BankLibrary::Result gone
        = BankLibrary::clear(vol.root() + QStringLiteral("/nowhere"), QStringLiteral("BANK0"));
    EXPECT_EQ(gone.failure, BankLibrary::Failure::ReadFailed);
    EXPECT_EQ(vol.snapshot(), before);
}

} // namespace
