// One refusal of the bank write, met by every core that writes a bank (an import, a batch
// import, a copy, a restore): each reports it as the same kind, with a cause, and leaves the
// bank as it was.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankLock.h"
#include "device/BankScan.h"
#include "library/BankLibrary.h"
#include "transfer/TransferCore.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using BankWork::Failure;

const QString kTarget = QStringLiteral("BANK3");

// The name is more than a label: SetUp compares it to choose which obstacle to build. A case
// renamed here but not there would run with no obstacle and get no refusal.
struct Refusal {
    const char* name;
    Failure expected;
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class RefusedWriteTest : public ::testing::TestWithParam<Refusal> {
protected:
    void SetUp() override
    {
        // The backup is made first, from another volume, before any obstacle is in place, so it
        // can't be refused itself.
        source = files.filePath(QStringLiteral("Song.wav"));
        ASSERT_TRUE(testsupport::writePedalWav(source, 0.2));
        // A backup whose BANK3 holds a loop, for the restore.
        VolumeFixture other;
        other.addBank(kTarget, QStringLiteral("Backed up"), 0.3, 0);
        archive = files.filePath(QStringLiteral("pedal.tar"));
        ASSERT_TRUE(BankLibrary::backup(other.root(), archive).ok());

        // BANK1 is the copy's source and never an obstacle. It also puts the target second in the
        // scan, which the test relies on when it takes banks[1].
        vol.addBank(QStringLiteral("BANK1"), QStringLiteral("Source"), 0.5, 0);
        const QString name = GetParam().name;
        if (name == QLatin1String("TheBankFolderIsALink")) {
            ASSERT_TRUE(outside.isValid());
            // The link stands where the bank folder would be, so addBank must not run for the
            // target in this case. Its destination is an empty folder, which lets the test see
            // anything written through the link.
            ASSERT_TRUE(QFile::link(outside.path(), vol.bank(kTarget)));
        } else {
            vol.addBank(kTarget, QStringLiteral("Old"), 1.0, 1);
        }
        if (name == QLatin1String("AnotherWriterHoldsTheBank")) {
            ASSERT_TRUE(holder.acquire(0));
            qputenv("BRUMO_BANK_LOCK_WAIT_MS", "0");
        }
        if (name == QLatin1String("TheVolumeIsFull"))
            noRoom = [](const QString&) { return qint64 { 1000 }; };
    }
    void TearDown() override { qunsetenv("BRUMO_BANK_LOCK_WAIT_MS"); }

    // Every file of the volume but the other writer's lock.
    QStringList volumeFiles() const
    {
        // Only paths are listed, not contents, so the test compares the target's loop separately.
        QStringList names = vol.snapshot().keys();
        names.removeAll(BankLock::lockPath(vol.root(), kTarget));
        return names;
    }

    VolumeFixture vol;
    QTemporaryDir files;
    QTemporaryDir outside;
    QString source;
    QString archive;
    BankLock holder { vol.root(), kTarget };
    // Left unset except in the full-volume case; the test passes it on either way.
    BankWriter::FreeSpaceQuery noRoom;
};

TEST_P(RefusedWriteTest, EveryCoreReportsTheSameKind)
{
    const std::vector<BrumoModel> banks = BankScan::scanVolume(vol.root()).value();
    ASSERT_EQ(banks.size(), 2u);
    // Read after SetUp has built the obstacle, so the obstacle itself is part of the expected
    // state.
    const auto before = volumeFiles();
    const QByteArray loop = testsupport::readAll(vol.loopPath(kTarget));
    BankLibrary::Options options;
    options.freeSpace = noRoom;

    struct Outcome {
        const char* core;
        Failure failure;
        QString cause;
    };
    // The four cores run one after another on the same volume with nothing reset between them.
    // Each meets the same refusal only because the one before changed nothing, and the checks at
    // the end cover all four together.
    std::vector<Outcome> outcomes;
    TransferCore::ImportOptions one;
    one.freeSpace = noRoom;
    const TransferCore::Result imported = TransferCore::importFile(source, banks[1], 1, one);
    outcomes.push_back({ "import", imported.failure, imported.cause });
    const BankLibrary::BatchResult batch = BankLibrary::importBatch(vol.root(), kTarget, { source }, options);
    // One source file must give one failure; the assertion also guards the index 0 used next.
    ASSERT_EQ(batch.failures.size(), 1);
    outcomes.push_back({ "batch import", batch.failures[0].result.failure, batch.failures[0].result.cause });
    const BankLibrary::Result copied = BankLibrary::copy(vol.root(), QStringLiteral("BANK1"), kTarget, options);
    outcomes.push_back({ "copy", copied.failure, copied.cause });
    const BankLibrary::Result restored = BankLibrary::restore(vol.root(), archive, { kTarget }, options);
    outcomes.push_back({ "restore", restored.failure, restored.cause });

    for (const Outcome& o : outcomes) {
        // Adds the core's name to any failure in this round, since the expectations are the same
        // for all four.
        SCOPED_TRACE(o.core);
        EXPECT_EQ(o.failure, GetParam().expected) << o.cause.toStdString();
        EXPECT_FALSE(o.cause.isEmpty());
    }
    EXPECT_EQ(volumeFiles(), before);
    EXPECT_EQ(testsupport::readAll(vol.loopPath(kTarget)), loop);
    // Nothing may have reached the folder behind the link, hidden temporaries included. In the
    // other two cases it is simply unused and empty.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList {});
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedWriteTest,
    ::testing::Values(Refusal { "AnotherWriterHoldsTheBank", Failure::BankBusy },
        Refusal { "TheVolumeIsFull", Failure::NoSpace }, Refusal { "TheBankFolderIsALink", Failure::WriteFailed }),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
