// What a backup or a restore does when the pedal or the archive is not as it should be: a file
// that cannot be read fails the backup, a pedal this user cannot write to is backed up all the
// same, a FIFO is refused without waiting, a swap beside a backup never shows in it, a full
// pedal is said as such, names from an archive reach the terminal cleaned, and a backup never
// lands among the banks it backs up.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::readAll;
using testsupport::runBrumoctl;
using testsupport::writeAll;

constexpr int kCommandTimeoutMs = 30000;

// The content of one file of an archive, as any tar tool reads it; empty when it is not there.
QByteArray entryOf(const QString& archive, const QString& name)
{
    const auto r = testsupport::runProcess(QStringLiteral("tar"), { QStringLiteral("-xOf"), archive, name });
    return r.exitCode == 0 ? r.out : QByteArray();
}

// What a command said, without its progress lines ("35%").
QString saidOf(const QByteArray& err)
{
    static const QRegularExpression progress(QStringLiteral("^[0-9]+%\\n"), QRegularExpression::MultilineOption);
    return QString::fromUtf8(err).remove(progress);
}

bool onlyPrintable(const QByteArray& text)
{
    for (const char c : text) {
        if (c != '\n' && static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

class BackupFaultsCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK0")), 0.3, 440));
        ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK1")), 0.2, 660));
        archive = files.filePath(QStringLiteral("pedal.tar"));
    }
    QStringList args(const QStringList& rest) const
    {
        return QStringList { QStringLiteral("--volume"), vol.root() } + rest;
    }
    testsupport::ProcessResult run(const QStringList& rest) const
    {
        return testsupport::runProcess(testsupport::brumoctlPath(), args(rest), {}, kCommandTimeoutMs);
    }
    VolumeFixture vol;
    QTemporaryDir files;
    const QString bank0 = vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Intro"), -1, 0);
    const QString bank1 = vol.addBank(QStringLiteral("BANK1"), QStringLiteral("Verse"), -1, 1);
    QString archive;
};

// A record longer than the pedal's 51 bytes is backed up whole, and the backup restores.
TEST_F(BackupFaultsCliTest, ALongerRecordIsBackedUpWhole)
{
    const QByteArray longer = vol.record(QStringLiteral("BANK1")) + QByteArray(200, 'x');
    ASSERT_TRUE(vol.writeRecord(QStringLiteral("BANK1"), longer));
    const auto made = run({ QStringLiteral("backup"), archive });
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_EQ(entryOf(archive, QStringLiteral("BANK1/BANK1.INF")), longer);
    const auto restored = run({ QStringLiteral("restore"), archive });
    EXPECT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    EXPECT_EQ(vol.record(QStringLiteral("BANK1")).left(51), longer.left(51));
}

// A bank named twice is restored once.
TEST_F(BackupFaultsCliTest, ABankNamedTwiceIsRestoredOnce)
{
    const QByteArray loop = readAll(vol.loopPath(QStringLiteral("BANK0")));
    ASSERT_EQ(run({ QStringLiteral("backup"), archive }).exitCode, 0);
    ASSERT_TRUE(QFile::remove(vol.loopPath(QStringLiteral("BANK0"))));
    const auto r = run({ QStringLiteral("restore"), archive, QStringLiteral("BANK0"), QStringLiteral("BANK0") });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readAll(vol.loopPath(QStringLiteral("BANK0"))), loop);
}

// A FIFO named as the archive would block whoever opens it: it is refused at once.
TEST_F(BackupFaultsCliTest, AFifoIsRefusedWithoutWaiting)
{
    const QString fifo = files.filePath(QStringLiteral("pipe.tar"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const auto before = vol.snapshot();
    struct Case {
        const char* what;
        QString command;
        QString expected;
    };
    const Case cases[] = {
        { "restore from a FIFO", QStringLiteral("restore"),
            QStringLiteral("Failed to restore your device. Please try again.\n%1 is not a regular file\n").arg(fifo) },
        { "backup onto a FIFO", QStringLiteral("backup"),
            QStringLiteral("Failed to back up your device. Please try again.\n%1 is not a regular file\n").arg(fifo) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run({ c.command, fifo });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(QString::fromUtf8(r.err), c.expected);
    }
    EXPECT_EQ(vol.snapshot(), before);
}

// Names inside an archive are anyone's: escape sequences and line breaks do not reach the
// terminal, and the message stays two lines.
TEST_F(BackupFaultsCliTest, ArchiveNamesAreShownCleaned)
{
    QTemporaryDir packed;
    const QString name = QStringLiteral("\x1b]0;owned\x07\x1b[2J\nforged line");
    ASSERT_TRUE(writeAll(packed.filePath(name), "anything"));
    const QString bad = files.filePath(QStringLiteral("bad.tar"));
    ASSERT_EQ(testsupport::runProcess(
                  QStringLiteral("tar"), { QStringLiteral("-cf"), bad, QStringLiteral("-C"), packed.path(), name })
                  .exitCode,
        0);
    const auto before = vol.snapshot();
    const auto r = run({ QStringLiteral("restore"), bad });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("no file of a backup")) << r.err.toStdString();
    EXPECT_TRUE(onlyPrintable(r.err)) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 2) << r.err.toStdString();
    EXPECT_EQ(vol.snapshot(), before);
}

// The archive is renamed over its target: a target among the bank folders (by any spelling, or
// through a link) is refused and the bank keeps its files.
TEST_F(BackupFaultsCliTest, ABackupIsNeverWrittenAmongTheBanks)
{
    const QString loop = vol.loopPath(QStringLiteral("BANK0"));
    const QString link = files.filePath(QStringLiteral("link.tar"));
    ASSERT_TRUE(QFile::link(loop, link));
    const QString folderLink = files.filePath(QStringLiteral("bank"));
    ASSERT_TRUE(QFile::link(bank1, folderLink));
    struct Case {
        const char* what;
        QString target;
        const char* bank;
    };
    const Case cases[] = {
        { "the loop itself", loop, "BANK0" },
        { "the record", bank0 + QStringLiteral("/BANK0.INF"), "BANK0" },
        { "a new file in a bank folder", bank1 + QStringLiteral("/backup.tar"), "BANK1" },
        { "another spelling of the loop", vol.root() + QStringLiteral("/./BANK1/../BANK0/LOOPER.WAV"), "BANK0" },
        { "a link to the loop", link, "BANK0" },
        { "a file in a link to a bank folder", folderLink + QStringLiteral("/backup.tar"), "BANK1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = vol.snapshot();
        const auto r = run({ QStringLiteral("backup"), c.target });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(QString::fromUtf8(r.err),
            QStringLiteral("Failed to back up your device. Please try again.\n%1 is in %2 of the pedal: a backup "
                           "cannot be kept among the banks it backs up\n")
                .arg(c.target, QLatin1String(c.bank)));
        EXPECT_EQ(vol.snapshot(), before);
        EXPECT_EQ(testsupport::hiddenLeftovers(vol.root()), QStringList {});
    }
}

// A swap run beside a backup shows in it whole or not at all: each archive holds both loops,
// once each, whichever got the banks first.
TEST_F(BackupFaultsCliTest, ASwapBesideABackupNeverShowsHalfDone)
{
    // A larger first loop keeps the backup busy there while the swap starts.
    ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK0")), 30.0, 440));
    const QByteArray loopA = readAll(vol.loopPath(QStringLiteral("BANK0")));
    const QByteArray loopB = readAll(vol.loopPath(QStringLiteral("BANK1")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRUMO_BANK_LOCK_WAIT_MS"), QStringLiteral("60000"));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const QString out = files.filePath(QStringLiteral("round%1.tar").arg(round));
        QProcess backup;
        QProcess swap;
        backup.setProcessEnvironment(env);
        swap.setProcessEnvironment(env);
        backup.start(testsupport::brumoctlPath(), args({ QStringLiteral("backup"), out }));
        ASSERT_TRUE(backup.waitForStarted());
        swap.start(testsupport::brumoctlPath(),
            args({ QStringLiteral("swap"), QStringLiteral("BANK0"), QStringLiteral("BANK1") }));
        ASSERT_TRUE(swap.waitForStarted());
        ASSERT_TRUE(backup.waitForFinished(kCommandTimeoutMs));
        ASSERT_TRUE(swap.waitForFinished(kCommandTimeoutMs));
        ASSERT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().toStdString();
        ASSERT_EQ(swap.exitCode(), 0) << swap.readAllStandardError().toStdString();
        const QByteArray first = entryOf(out, QStringLiteral("BANK0/LOOPER.WAV"));
        const QByteArray second = entryOf(out, QStringLiteral("BANK1/LOOPER.WAV"));
        EXPECT_TRUE((first == loopA && second == loopB) || (first == loopB && second == loopA))
            << "BANK0 holds " << first.size() << " bytes, BANK1 " << second.size();
    }
}

// On a pedal too full for the backup's loop, the restore names the file and the room it lacks.
TEST_F(BackupFaultsCliTest, AFullPedalIsSaidAsSuch)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a small volume";
    // A loop larger than the whole small volume.
    ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK0")), 15.0, 440));
    ASSERT_EQ(run({ QStringLiteral("backup"), archive }).exitCode, 0);

    VolumeFixture small;
    if (::mount("tmpfs", QFile::encodeName(small.root()).constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "this system does not let the test mount a small volume";
    struct Unmount {
        QString at;
        ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
    } unmount { small.root() };
    small.addBank(QStringLiteral("BANK0"), QStringLiteral("Kept"), 0.2, 0);
    small.addBank(QStringLiteral("BANK1"), QStringLiteral("Kept"), 0.2, 1);
    const auto before = small.snapshot();
    const auto r = testsupport::runProcess(testsupport::brumoctlPath(),
        { QStringLiteral("--volume"), small.root(), QStringLiteral("restore"), archive }, {}, kCommandTimeoutMs);
    EXPECT_EQ(r.exitCode, 1);
    static const QRegularExpression said(QStringLiteral("^Failed to restore your device. Please try again.\ncannot "
                                                        "write BANK0's loop: no space left on the pedal: [1-9][0-9]* "
                                                        "MB more are needed\n$"));
    EXPECT_TRUE(said.match(saidOf(r.err)).hasMatch()) << r.err.toStdString();
    EXPECT_EQ(small.snapshot(), before);
    EXPECT_EQ(testsupport::hiddenLeftovers(small.root()), QStringList {});
}

// A pedal mounted read-only is backed up without the banks' locks, as `list` reads it.
TEST_F(BackupFaultsCliTest, AReadOnlyPedalIsBackedUp)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount the pedal read-only";
    QTemporaryDir mountPoint;
    const QByteArray at = QFile::encodeName(mountPoint.path());
    if (::mount(QFile::encodeName(vol.root()).constData(), at.constData(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "this system does not let the test mount the pedal";
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount { at };
    if (::mount(nullptr, at.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "this system does not let the test mount the pedal read-only";
    const auto r = testsupport::runProcess(testsupport::brumoctlPath(),
        { QStringLiteral("--volume"), mountPoint.path(), QStringLiteral("backup"), archive }, {}, kCommandTimeoutMs);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(entryOf(archive, QStringLiteral("BANK0/LOOPER.WAV")), readAll(vol.loopPath(QStringLiteral("BANK0"))));
    EXPECT_EQ(entryOf(archive, QStringLiteral("BANK1/LOOPER.WAV")), readAll(vol.loopPath(QStringLiteral("BANK1"))));
}

// Another user's pedal: root owns the files and brumoctl runs as "nobody". A pedal this user
// may read but not write is backed up; a file of it this user may not read fails the backup,
// named in the user's words with its cause, and no archive is left.
TEST_F(BackupFaultsCliTest, AnotherUsersPedalIsBackedUpOrTheUnreadableFileNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to stand for the owner of the files and run brumoctl as another user";
    QTemporaryDir home;
    for (const QString& dir : { vol.root(), files.path(), home.path() })
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), dir == vol.root() ? 0755 : 0777), 0);
    auto asNobody = [&](const QStringList& rest) {
        return testsupport::runProcess(QStringLiteral("setpriv"),
            QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), testsupport::brumoctlPath() }
                + args(rest),
            { QStringLiteral("HOME=") + home.path(), QStringLiteral("XDG_CACHE_HOME=") + home.filePath(".cache") },
            kCommandTimeoutMs);
    };
    struct Case {
        const char* what;
        QString keptToOwner; // a file only root may read; empty: none
        QString expected; // stderr, whole
    };
    const Case cases[] = {
        { "a pedal this user may not write to", QString(), QString() },
        { "a loop only its owner may read", vol.loopPath(QStringLiteral("BANK1")),
            QStringLiteral("Failed to back up your device. Please try again.\ncannot read BANK1's loop: Permission "
                           "denied\n") },
        { "a record only its owner may read", bank0 + QStringLiteral("/BANK0.INF"),
            QStringLiteral("Failed to back up your device. Please try again.\ncannot read BANK0's record: "
                           "Permission denied\n") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(archive);
        if (!c.keptToOwner.isEmpty()) {
            ASSERT_EQ(::chmod(QFile::encodeName(c.keptToOwner).constData(), 0600), 0);
        }
        const auto r = asNobody({ QStringLiteral("backup"), archive });
        if (!c.keptToOwner.isEmpty()) {
            ASSERT_EQ(::chmod(QFile::encodeName(c.keptToOwner).constData(), 0644), 0);
        }
        EXPECT_EQ(saidOf(r.err), c.expected);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(
                entryOf(archive, QStringLiteral("BANK1/LOOPER.WAV")), readAll(vol.loopPath(QStringLiteral("BANK1"))));
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_FALSE(QFile::exists(archive));
            EXPECT_EQ(QDir(files.path()).entryList(QDir::Files | QDir::Hidden), QStringList {});
        }
    }
}

// A pedal mounted at a path that is not UTF-8 (a label in Latin-1) is backed up and restored:
// its path travels as the bytes it is.
TEST_F(BackupFaultsCliTest, APedalAtAPathThatIsNotUtf8IsBackedUpAndRestored)
{
    const QByteArray root = QFile::encodeName(files.path()) + "/pedal\xff";
    ASSERT_EQ(testsupport::runProcess(QStringLiteral("sh"),
                  { QStringLiteral("-c"),
                      QStringLiteral("mkdir \"$(printf '%s/pedal\\377' \"$1\")\" && cp -R \"$2\"/. "
                                     "\"$(printf '%s/pedal\\377' \"$1\")\""),
                      QStringLiteral("sh"), files.path(), vol.root() })
                  .exitCode,
        0);
    // brumoctl gets the path's bytes from the shell, as a terminal would give them.
    auto onPedal = [&](const QString& command) {
        return testsupport::runProcess(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("exec \"$1\" --volume \"$(printf '%s/pedal\\377' \"$2\")\" \"$3\" \"$4\""),
                QStringLiteral("sh"), testsupport::brumoctlPath(), files.path(), command, archive },
            {}, kCommandTimeoutMs);
    };
    const auto made = onPedal(QStringLiteral("backup"));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    EXPECT_EQ(entryOf(archive, QStringLiteral("BANK1/LOOPER.WAV")), readAll(vol.loopPath(QStringLiteral("BANK1"))));
    ASSERT_EQ(::unlink((root + "/BANK1/LOOPER.WAV").constData()), 0);
    const auto restored = onPedal(QStringLiteral("restore"));
    ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    struct stat st { };
    ASSERT_EQ(::stat((root + "/BANK1/LOOPER.WAV").constData(), &st), 0);
    EXPECT_EQ(st.st_size, QFileInfo(vol.loopPath(QStringLiteral("BANK1"))).size());
}

} // namespace
