// brumoctl eject on the demo pedal: refused while another process works on a bank, then done.
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(EjectCli, RefusedWhileAnImportHoldsABankThenTheDemoPedalLeaves)
{
    QTemporaryDir home;
    // Both folders point into the temporary one, so the demo pedal is built there, apart from the
    // user's own, and is shared by the runs that get this environment.
    const QStringList env { "XDG_CACHE_HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() };
    const QString root = home.path() + "/VARNOK/Brumo/demo-pedal";
    const QString loop = home.filePath("Short.wav");
    ASSERT_TRUE(testsupport::writePedalWav(loop, 0.2));
    // Has to run before the import, which reaches the demo pedal's folder as a plain path through
    // --volume.
    ASSERT_EQ(testsupport::runBrumoctl({ "--demo", "list" }, env).exitCode, 0);

    // An import in another process, stopped with BANK3's lock held.
    QProcess importer;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // The value starts after the first equals sign, so the hook's own "pause=3000" stays in one
    // piece.
    for (const QString& kv : env + QStringList { "BRUMOCTL_TEST_WRITER_STEP=Synced:pause=3000" })
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    importer.setProcessEnvironment(e);
    importer.start(testsupport::brumoctlPath(), { "--volume", root, "import", "BANK3", loop });
    ASSERT_TRUE(importer.waitForStarted());
    QByteArray importErr;
    while (!importErr.contains("test hook: paused") && importer.state() == QProcess::Running) {
        importer.waitForReadyRead(200);
        importErr += importer.readAllStandardError();
    }
    ASSERT_TRUE(importErr.contains("test hook: paused")) << importErr.toStdString();

    // Runs within the 3000 ms pause. The import came in through --volume and this through --demo,
    // yet both must meet at the same bank lock.
    const auto refused = testsupport::runBrumoctl({ "--demo", "eject" }, env);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("The pedal is busy: BANK3 is in use by brumoctl (process %1 on ")
                                         .arg(importer.processId())
                                         .toUtf8()))
        << refused.err.toStdString();
    EXPECT_TRUE(QFileInfo(root).isDir());

    // The import has to end before the second eject, or that would be refused as well. Its exit
    // code 0 also shows that the refused eject did not pull the folder away from under it.
    ASSERT_TRUE(importer.waitForFinished(60000));
    EXPECT_EQ(importer.exitCode(), 0) << importer.readAllStandardError().toStdString();

    const auto ejected = testsupport::runBrumoctl({ "--demo", "eject" }, env);
    EXPECT_EQ(ejected.exitCode, 0) << ejected.err.toStdString();
    // The notice goes to stderr; stdout stays empty.
    EXPECT_EQ(ejected.err, "You can unplug the pedal now.\n");
    EXPECT_TRUE(ejected.out.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root));
    // The imported loop went along with the volume: renaming it back brings it all back.
    EXPECT_TRUE(QFileInfo(root + ".ejected/BANK3/LOOPER.WAV").isFile());
}

TEST(EjectCli, NeedsTheDetectedPedalNotAFolder)
{
    QTemporaryDir dir;
    const auto r = testsupport::runBrumoctl({ "--volume", dir.path(), "eject" });
    // The folder exists, but combining it with eject is a usage error, hence 2 and not 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("eject works on the detected pedal, not on --volume")) << r.err.toStdString();
}

} // namespace
