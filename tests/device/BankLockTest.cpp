/*
 * Checks that a bank has one lock holder at a time and that code changing a bank respects the
 * lock. The lock goes with a hidden file in the volume root, named after the bank. One BankLock
 * takes it, then a second BankLock, a BankWriter and BrumoModel::writeName() each try the same
 * bank and must be refused with a text naming the holder. The last test checks that a rename
 * starts from the record now on disk, not from the scanned copy.
 */
#include "device/BankLock.h"

#include "../device/VolumeFixture.h"
#include "device/BankScan.h"
#include "device/BankWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

TEST(BankLock, OneHolderAtATimeAndTheWaiterNamesIt)
{
    VolumeFixture vol;
    BankLock first(vol.root(), QStringLiteral("BANK3"));
    ASSERT_TRUE(first.acquire(0));
    EXPECT_TRUE(QFileInfo::exists(vol.root() + QStringLiteral("/.BANK3.lock")));

    // Both locks live in this process, so the lock must also exclude holders within one process. A
    // POSIX fcntl() lock alone would not, since it belongs to the whole process.
    BankLock second(vol.root(), QStringLiteral("BANK3"));
    EXPECT_FALSE(second.tryAcquire());
    BankLock::Error why;
    EXPECT_FALSE(second.acquire(100, &why));
    EXPECT_EQ(why.code, BankLock::Failure::Busy);
    // The holder is this test process, so the message must carry its own program name, process id
    // and host.
    const QString me = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_EQ(why.text,
        QStringLiteral("BANK3 is in use by %1 (process %2 on ").arg(me).arg(QCoreApplication::applicationPid())
            + QSysInfo::machineHostName() + QStringLiteral("); try again when it has finished"));

    // Another bank is not held.
    BankLock other(vol.root(), QStringLiteral("BANK4"));
    EXPECT_TRUE(other.tryAcquire());

    first.release();
    EXPECT_FALSE(QFileInfo::exists(vol.root() + QStringLiteral("/.BANK3.lock")));
    EXPECT_TRUE(second.acquire(0));
}

TEST(BankLock, ALeftoverLockFileOfADeadWriterDoesNotBlock)
{
    VolumeFixture vol;
    // The file's presence is not the lock. Nobody holds this one, so its text must not keep a new
    // holder out, even with a zero wait.
    ASSERT_TRUE(testsupport::writeAll(vol.root() + QStringLiteral("/.BANK3.lock"), "brumoctl 999999 elsewhere\n"));
    BankLock lock(vol.root(), QStringLiteral("BANK3"));
    EXPECT_TRUE(lock.acquire(0));
}

TEST(BankLock, WritersOfABankWaitForItsHolder)
{
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Old"), 1.0, 3);
    BankLock holder(vol.root(), QStringLiteral("BANK3"));
    ASSERT_TRUE(holder.acquire(0));
    // Taken once the lock is held, so that creating the lock file does not count as a change.
    const auto before = vol.snapshot();

    BankWriter writer(vol.bank(QStringLiteral("BANK3")), QStringLiteral("BANK3"));
    writer.setLockTimeout(50);
    BankWriter::Error refused;
    EXPECT_FALSE(writer.prepare(1000, &refused));
    EXPECT_EQ(refused.code, BankWriter::Failure::Locked);
    EXPECT_TRUE(refused.text.startsWith(QStringLiteral("BANK3 is in use by"))) << refused.text.toStdString();

    auto banks = BankScan::scanVolume(vol.root());
    ASSERT_TRUE(banks && banks->size() == 1);
    // writeName() takes no timeout here, so the wait is shortened through the environment. The
    // variable is unset right after the call because it would otherwise affect later tests in this
    // process.
    qputenv("BRUMO_BANK_LOCK_WAIT_MS", "50");
    QString why;
    EXPECT_FALSE((*banks)[0].writeName(QStringLiteral("New"), &why));
    qunsetenv("BRUMO_BANK_LOCK_WAIT_MS");
    EXPECT_TRUE(why.startsWith(QStringLiteral("BANK3 is in use by"))) << why.toStdString();
    EXPECT_EQ(vol.snapshot(), before);
}

TEST(BankLock, RenameKeepsWhatAnImportWroteSinceTheScan)
{
    VolumeFixture vol;
    vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Old"), 1.0, 3);
    auto banks = BankScan::scanVolume(vol.root());
    ASSERT_TRUE(banks && banks->size() == 1);
    // An import from elsewhere after the scan: a new record with its own length.
    const TrackRecord imported = TrackRecord::forImport(3, 123456, QStringLiteral("Imported"));
    ASSERT_TRUE(vol.writeRecord(QStringLiteral("BANK3"), imported.toBytes()));

    // The model still holds the record from the scan. Writing that one back with a new name would
    // lose the import's length, so finding 123456 next to "Renamed" shows that the file was read
    // again first.
    ASSERT_TRUE((*banks)[0].writeName(QStringLiteral("Renamed")));
    const auto written = TrackRecord::readFile(vol.bank(QStringLiteral("BANK3")) + QStringLiteral("/BANK3.INF"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->name(), QStringLiteral("Renamed"));
    EXPECT_EQ(written->totaltime(), 123456u);
}

} // namespace
