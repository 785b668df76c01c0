// Two brumoctl processes writing one bank at the same time.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "formats/LittleEndian.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

using testsupport::readAll;

// Starts brumoctl processes side by side on BANK3 of one volume and then checks that the bank is
// whole. A test hook set through the environment pauses or kills a writer at a named step, which
// makes the overlap repeatable.
class ConcurrentWritersCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // BANK3 starts out as "Old", a name neither source has, so an import that left the record
        // alone would be noticed. The two loops differ in length, which lets the size checks tell
        // a mixed bank from a whole one.
        vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Old"), 1.0, 0);
        shortLoop = files.filePath(QStringLiteral("Short.wav"));
        longLoop = files.filePath(QStringLiteral("Long.wav"));
        ASSERT_TRUE(testsupport::writePedalWav(shortLoop, 0.2));
        ASSERT_TRUE(testsupport::writePedalWav(longLoop, 0.5, 220.0));
    }

    // A brumoctl run in the background.
    std::unique_ptr<QProcess> start(const QStringList& args, const QStringList& env = {})
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Splits at the first equals sign only: BRUMOCTL_TEST_WRITER_STEP=Synced:pause=3000 gives
        // the value Synced:pause=3000, with its own equals sign kept.
        for (const QString& kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p->setProcessEnvironment(e);
        p->start(testsupport::brumoctlPath(), QStringList { QStringLiteral("--volume"), vol.root() } + args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
    static void waitForPause(QProcess& p)
    {
        // The text is collected across reads because the marker may arrive in pieces. Each wait
        // ends after 200 ms at the latest, and the loop also stops when the process exits, so a
        // writer that fails early cannot hang the test. What is read here is gone from the
        // process's stderr afterwards.
        QByteArray err;
        while (!err.contains("test hook: paused") && p.state() == QProcess::Running) {
            p.waitForReadyRead(200);
            err += p.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("test hook: paused")) << err.toStdString();
    }
    static int finish(QProcess& p, QByteArray* err = nullptr)
    {
        EXPECT_TRUE(p.waitForFinished(60000));
        if (err)
            *err = p.readAllStandardError();
        // A process ended by a signal has no exit code of its own; -1 cannot be confused with a
        // real one.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QStringList importArgs(const QString& file) const
    {
        return { QStringLiteral("import"), QStringLiteral("BANK3"), file };
    }

    // The bank's three files agree with each other and come from one of the two sources.
    void expectConsistentBank(const QString& expectedName = {})
    {
        const QByteArray record = vol.record(QStringLiteral("BANK3"));
        const QByteArray loop = readAll(vol.loopPath(QStringLiteral("BANK3")));
        // Must come before the span below, which reads 51 bytes from the record whatever its size.
        ASSERT_EQ(record.size(), 51);
        const QString name = QString::fromUtf8(VolumeFixture::nameField(record)).remove(QChar(0));
        // Any name but Short selects the long loop here; the next line then rejects names that are
        // neither.
        const QString source = name == QLatin1String("Short") ? shortLoop : longLoop;
        ASSERT_TRUE(name == QLatin1String("Short") || name == QLatin1String("Long")) << name.toStdString();
        if (!expectedName.isEmpty()) {
            EXPECT_EQ(name, expectedName);
        }
        EXPECT_EQ(loop, readAll(source));
        // The record holds the length of the sound data as a little-endian 32-bit number at offset
        // 5. It must equal the size of the loop file less 44.
        const auto totaltime = le::getU32(std::span(reinterpret_cast<const std::uint8_t*>(record.constData()), 51), 5);
        EXPECT_EQ(static_cast<qint64>(totaltime), loop.size() - 44);
        // SYS.SYS has one byte for each started block of 12288 bytes. Adding 12287 rounds the
        // division up: 12288 gives 1, 12289 gives 2.
        EXPECT_EQ(readAll(vol.bank(QStringLiteral("BANK3")) + QStringLiteral("/SYS.SYS")).size(),
            static_cast<int>((totaltime + 12287) / 12288));
    }

    VolumeFixture vol;
    QTemporaryDir files;
    QString shortLoop;
    QString longLoop;
};

TEST_F(ConcurrentWritersCliTest, ARenameDuringAnImportFailsAndNamesTheImport)
{
    // The import holds the bank for 3000 ms while the rename waits only 300, so the rename gives
    // up well before the lock is free.
    auto importer = start(importArgs(shortLoop), { QStringLiteral("BRUMOCTL_TEST_WRITER_STEP=Synced:pause=3000") });
    waitForPause(*importer);
    const auto rename = testsupport::runBrumoctl({ QStringLiteral("--volume"), vol.root(), QStringLiteral("rename"),
                                                     QStringLiteral("BANK3"), QStringLiteral("Mine") },
        { QStringLiteral("BRUMO_BANK_LOCK_WAIT_MS=300") });
    EXPECT_EQ(rename.exitCode, 1);
    EXPECT_TRUE(rename.err.contains(
        QStringLiteral("BANK3 is in use by brumoctl (process %1 on ").arg(importer->processId()).toUtf8()))
        << rename.err.toStdString();
    EXPECT_EQ(finish(*importer), 0);
    // The name is that of the import, so the refused rename left no trace in the record.
    expectConsistentBank(QStringLiteral("Short"));
}

TEST_F(ConcurrentWritersCliTest, ASecondImportWaitsForTheFirst)
{
    auto first = start(importArgs(shortLoop), { QStringLiteral("BRUMOCTL_TEST_WRITER_STEP=Synced:pause=700") });
    waitForPause(*first);
    // Starts while the first import is paused. It has to wait and not fail, and because it writes
    // last, the bank must end up as Long.
    auto second = start(importArgs(longLoop));
    EXPECT_EQ(finish(*first), 0);
    EXPECT_EQ(finish(*second), 0);
    expectConsistentBank(QStringLiteral("Long"));
}

TEST_F(ConcurrentWritersCliTest, ManyConcurrentImportsLeaveOneWholeBank)
{
    // Ten rounds in every run; BRUMO_STRESS_ROUNDS=100 repeats the fault campaign's count.
    const int rounds
        = qEnvironmentVariableIsSet("BRUMO_STRESS_ROUNDS") ? qEnvironmentVariableIntValue("BRUMO_STRESS_ROUNDS") : 10;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        auto a = start(importArgs(shortLoop));
        auto b = start(importArgs(longLoop));
        EXPECT_EQ(finish(*a), 0);
        EXPECT_EQ(finish(*b), 0);
        // Either import may win the race, so no name is expected, only a bank that comes whole
        // from one of them. The next round imports over that result.
        expectConsistentBank();
    }
}

TEST_F(ConcurrentWritersCliTest, AKilledWriterDoesNotBlockTheBank)
{
    auto killed = start(importArgs(shortLoop), { QStringLiteral("BRUMOCTL_TEST_WRITER_STEP=Prepared:kill") });
    // Killed by the hook, so finish() reports -1. The bank may be half done at this point.
    EXPECT_EQ(finish(*killed), -1);
    // With a wait of 0 ms the import cannot sit out the lock: it must see at once that the dead
    // process no longer holds it.
    const auto r = testsupport::runBrumoctl(
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("import"), QStringLiteral("BANK3"), longLoop },
        { QStringLiteral("BRUMO_BANK_LOCK_WAIT_MS=0") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectConsistentBank(QStringLiteral("Long"));
}

} // namespace
