// A swap whose rename fails (something stands in the way of a bank file) at each point of the
// two-bank commit: before the first loop has moved both banks go back; after it both go
// forward, now or, when the obstacle stays, at the next scan once it is gone.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankScan.h"
#include "device/BankWriter.h"
#include "library/BankLibrary.h"

#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>

namespace {

using testsupport::readAll;

struct BankState {
    QByteArray recordTail;
    QByteArray blockMap;
    QByteArray loop;
    bool operator==(const BankState&) const = default;
};

struct Obstacle {
    const char* name;
    BankWriter::Step at;
    int nth; // the n-th time the step comes: 1 for the first bank, 2 for the second
    const char* bank; // whose file is blocked
    const char* file;
    bool swapped; // the banks end swapped (forward) rather than as they were
};

void PrintTo(const Obstacle& o, std::ostream* os)
{
    *os << o.name;
}

class SwapFaultTest : public ::testing::TestWithParam<Obstacle> {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK0")); // so that rows are bank numbers
        for (const auto& [code, seconds, row] : { std::tuple { "BANK1", 0.4, 1 }, std::tuple { "BANK2", 0.2, 2 } }) {
            const QString c = QLatin1String(code);
            vol.addBank(c);
            ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(c), seconds, 300 * row));
            ASSERT_TRUE(
                vol.writeRecord(c, TrackRecord::forImport(row, 1000 * row, c + QStringLiteral(" song")).toBytes()));
            ASSERT_TRUE(testsupport::writeAll(file(c, QStringLiteral("SYS.SYS")), QByteArray(row + 2, '\x01')));
        }
        one = state(QStringLiteral("BANK1"));
        two = state(QStringLiteral("BANK2"));
    }
    QString file(const QString& code, const QString& name) const { return vol.bank(code) + QLatin1Char('/') + name; }
    BankState state(const QString& code) const
    {
        return BankState { readAll(file(code, code + QStringLiteral(".INF"))).mid(5),
            readAll(file(code, QStringLiteral("SYS.SYS"))), readAll(vol.loopPath(code)) };
    }
    QStringList hidden() const
    {
        QStringList found;
        QDirIterator it(vol.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            if (QFileInfo(p).fileName().startsWith(QLatin1Char('.')) && !p.endsWith(QStringLiteral(".lock")))
                found.append(p);
        }
        return found;
    }
    VolumeFixture vol;
    BankState one;
    BankState two;
};

TEST_P(SwapFaultTest, EachBankIsOldOrNewAndTheNextScanFinishes)
{
    const Obstacle& o = GetParam();
    const QString blocked = file(QLatin1String(o.bank), QLatin1String(o.file));
    const QString parked = vol.root() + QStringLiteral("/parked");
    int seen = 0;
    BankLibrary::Options options;
    options.writerHook = [&](BankWriter::Step s) {
        if (s != o.at || ++seen != o.nth)
            return;
        // A non-empty folder where the file goes: its rename cannot replace it.
        ASSERT_TRUE(QFile::rename(blocked, parked));
        ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/busy")));
    };
    const BankLibrary::Result r
        = BankLibrary::swap(vol.root(), QStringLiteral("BANK1"), QStringLiteral("BANK2"), options);
    EXPECT_EQ(r.failure, BankLibrary::Failure::WriteFailed) << r.cause.toStdString();
    EXPECT_TRUE(r.cause.contains(QLatin1String(o.bank))) << r.cause.toStdString();

    // The obstacle goes (the pedal is plugged in again); the next scan settles both banks.
    ASSERT_TRUE(QDir(blocked).removeRecursively());
    ASSERT_TRUE(QFile::rename(parked, blocked));
    ASSERT_TRUE(BankScan::scanVolume(vol.root()).has_value());
    EXPECT_EQ(hidden(), QStringList {});
    EXPECT_TRUE(state(QStringLiteral("BANK1")) == (o.swapped ? two : one));
    EXPECT_TRUE(state(QStringLiteral("BANK2")) == (o.swapped ? one : two));
    EXPECT_EQ(readAll(file(QStringLiteral("BANK1"), QStringLiteral("BANK1.INF"))).left(5), QByteArray("0:1\0\0", 5));
    EXPECT_EQ(readAll(file(QStringLiteral("BANK2"), QStringLiteral("BANK2.INF"))).left(5), QByteArray("0:2\0\0", 5));
}

// BANK1 is finished but BANK2 cannot be (its record is blocked): BANK1's note commits BANK2's
// half until BANK2 is finished, so a new write of BANK1 waits rather than replace that note, and
// the next scan after the obstacle is gone finishes the swap.
TEST_F(SwapFaultTest, ABankWhosePartnerIsUnfinishedIsNotWrittenOver)
{
    const QString blocked = file(QStringLiteral("BANK2"), QStringLiteral("BANK2.INF"));
    const QString parked = vol.root() + QStringLiteral("/parked");
    BankLibrary::Options options;
    options.writerHook = [&](BankWriter::Step s) {
        if (s != BankWriter::Step::LoopInPlace)
            return;
        ASSERT_TRUE(QFile::rename(blocked, parked));
        ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/busy")));
    };
    ASSERT_FALSE(BankLibrary::swap(vol.root(), QStringLiteral("BANK1"), QStringLiteral("BANK2"), options).ok());

    BankWriter writer(vol.bank(QStringLiteral("BANK1")), QStringLiteral("BANK1"));
    BankWriter::Error why;
    EXPECT_FALSE(writer.prepare(1000, &why));
    EXPECT_EQ(why.code, BankWriter::Failure::Unfinished) << why.text.toStdString();
    writer.discard();

    ASSERT_TRUE(QDir(blocked).removeRecursively());
    ASSERT_TRUE(QFile::rename(parked, blocked));
    ASSERT_TRUE(BankScan::scanVolume(vol.root()).has_value());
    EXPECT_EQ(hidden(), QStringList {});
    EXPECT_TRUE(state(QStringLiteral("BANK1")) == two);
    EXPECT_TRUE(state(QStringLiteral("BANK2")) == one);
}

// The renames run BANK1's record, block map, loop, then BANK2's.
const Obstacle kObstacles[] = {
    { "FirstBlockMapBeforeAnyLoopMoved", BankWriter::Step::RecordInPlace, 1, "BANK1", "SYS.SYS", false },
    { "FirstLoopBeforeAnyLoopMoved", BankWriter::Step::BlockMapInPlace, 1, "BANK1", "LOOPER.WAV", false },
    { "SecondRecordAfterTheFirstLoopMoved", BankWriter::Step::LoopInPlace, 1, "BANK2", "BANK2.INF", true },
    { "SecondBlockMapAfterTheFirstLoopMoved", BankWriter::Step::RecordInPlace, 2, "BANK2", "SYS.SYS", true },
    { "SecondLoopAfterTheFirstLoopMoved", BankWriter::Step::BlockMapInPlace, 2, "BANK2", "LOOPER.WAV", true },
};

INSTANTIATE_TEST_SUITE_P(Renames, SwapFaultTest, ::testing::ValuesIn(kObstacles),
    [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

} // namespace
