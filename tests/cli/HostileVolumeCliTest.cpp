// A volume anyone could have labelled as the pedal: links out of it, hard links, FIFOs, device
// nodes, crafted commit notes and locks. Whatever brumoctl is asked to do there, nothing outside
// the volume changes, nothing outside gains a file, and each command ends with a message that
// names what it refused.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankCommit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using testsupport::readAll;
using testsupport::writeAll;

// Long enough for the sanitizer build; a command that hangs is killed and fails its case.
constexpr int kCommandTimeoutMs = 30000;

// Every entry below `dir` with its type, content digest and modification time.
QMap<QString, QString> outsideState(const QString& dir)
{
    QMap<QString, QString> state;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        struct stat st { };
        ::lstat(QFile::encodeName(p).constData(), &st);
        QString value = QString::number(st.st_mode, 8) + QLatin1Char(' ') + QString::number(st.st_mtim.tv_sec)
            + QLatin1Char('.') + QString::number(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode))
            value += QLatin1Char(' ')
                + QString::fromLatin1(QCryptographicHash::hash(readAll(p), QCryptographicHash::Sha1).toHex());
        state.insert(p, value);
    }
    return state;
}

struct World {
    VolumeFixture& vol;
    QString outside; // a folder standing for everything that is not the volume
    QString source; // an audio file to import
    QString exportTarget;
    QMap<QString, QByteArray> kept; // the banks' files as the test made them
    QString in(const QString& bankFile) const { return vol.root() + QLatin1Char('/') + bankFile; }
    QString out(const QString& name) const { return outside + QLatin1Char('/') + name; }
};

struct Hostile {
    const char* name;
    std::function<bool(const World&)> build; // false: the case cannot be built here (skipped)
    QStringList command; // %SOURCE and %TARGET are replaced
    int exitCode;
    const char* message; // part of stderr; empty: anything
    // Bank files that must end as the plain files they were ("BANK1/LOOPER.WAV").
    QStringList unchanged = {};
    std::function<void(const World&)> after = {};
};

void PrintTo(const Hostile& h, std::ostream* os)
{
    *os << h.name;
}

bool symlink(const QString& target, const QString& at)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

bool fifo(const QString& at)
{
    return ::mkfifo(QFile::encodeName(at).constData(), 0644) == 0;
}

// A private device node in the test's own folder: /dev/zero's numbers, reads never end.
bool zeroDevice(const QString& at)
{
    return ::mknod(QFile::encodeName(at).constData(), S_IFCHR | 0644, makedev(1, 5)) == 0;
}

bool hardLink(const QString& target, const QString& at)
{
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

class HostileVolumeCliTest : public ::testing::TestWithParam<Hostile> {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Zero"), 1.0, 0);
        vol.addBank(QStringLiteral("BANK1"), QStringLiteral("One"), 2.0, 1);
        ASSERT_TRUE(writeAll(world.in(QStringLiteral("BANK0/SYS.SYS")), QByteArray(3, '\x01')));
        ASSERT_TRUE(writeAll(world.out(QStringLiteral("secret.txt")), "outside bytes, not the pedal's\n"));
        ASSERT_TRUE(testsupport::writePedalWav(world.out(QStringLiteral("take.wav")), 0.25));
        world.source = files.filePath(QStringLiteral("New.wav"));
        world.exportTarget = files.filePath(QStringLiteral("exported.wav"));
        ASSERT_TRUE(testsupport::writePedalWav(world.source, 0.5));
        for (const QString& bank : { QStringLiteral("BANK0"), QStringLiteral("BANK1") })
            for (const QString& name :
                { bank + QStringLiteral(".INF"), QStringLiteral("SYS.SYS"), QStringLiteral("LOOPER.WAV") })
                world.kept.insert(bank + QLatin1Char('/') + name, readAll(world.in(bank + QLatin1Char('/') + name)));
    }
    VolumeFixture vol;
    QTemporaryDir outsideDir;
    QTemporaryDir files;
    World world { vol, outsideDir.path(), {}, {}, {} };
};

TEST_P(HostileVolumeCliTest, NothingOutsideTheVolumeIsTouched)
{
    const Hostile& h = GetParam();
    if (!h.build(world))
        GTEST_SKIP() << "this system does not let the test build that volume";
    const QMap<QString, QString> before = outsideState(world.outside);

    QStringList args { QStringLiteral("--volume"), vol.root() };
    for (QString a : h.command)
        args << a.replace(QStringLiteral("%SOURCE"), world.source)
                    .replace(QStringLiteral("%TARGET"), world.exportTarget);
    const auto r = testsupport::runProcess(testsupport::brumoctlPath(), args, {}, kCommandTimeoutMs);

    EXPECT_EQ(r.exitCode, h.exitCode) << r.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QLatin1String(h.message))) << r.err.toStdString();
    EXPECT_EQ(outsideState(world.outside), before);
    EXPECT_FALSE(QFileInfo::exists(world.in(QStringLiteral("BANK0/.BRUMO-COMMIT")))
        || QFileInfo(world.in(QStringLiteral("BANK0/.BRUMO-COMMIT"))).isSymLink());
    for (const QString& name : h.unchanged) {
        const QFileInfo info(world.in(name));
        EXPECT_TRUE(info.isFile() && !info.isSymLink()) << name.toStdString();
        EXPECT_EQ(readAll(world.in(name)), world.kept.value(name)) << name.toStdString();
    }
    if (h.after)
        h.after(world);
}

// A commit note as the writer writes it, naming temporaries of BANK0 by these bare names.
QByteArray note(const char* direction, const char* oldRecord, const char* oldBlockMap,
    const QByteArray& loopPrint = "1:ab", const char* loop = ".LOOPER.WAV.cccccc")
{
    return QByteArray("brumo-commit 1\ndirection ") + direction
        + "\nrecord .BANK0.INF.aaaaaa\nblockmap .SYS.SYS.bbbbbb\nloop " + loop + "\nold-record " + oldRecord
        + "\nold-blockmap " + oldBlockMap + "\nloop-print " + loopPrint + "\n";
}

bool putNote(const World& w, const QByteArray& text)
{
    return writeAll(w.in("BANK0/.BRUMO-COMMIT"), text);
}

const Hostile kCases[] = {
    { "RenameThroughARecordLinkedOutside",
        [](const World& w) {
            return QFile::remove(w.in("BANK0/BANK0.INF")) && symlink(w.out("secret.txt"), w.in("BANK0/BANK0.INF"));
        },
        { "rename", "BANK0", "Hi" }, 1, "BANK0.INF is a symbolic link" },
    { "RenameThroughADanglingRecordLink",
        [](const World& w) {
            return QFile::remove(w.in("BANK0/BANK0.INF")) && symlink(w.out("new.txt"), w.in("BANK0/BANK0.INF"));
        },
        { "rename", "BANK0", "Hi" }, 1, "BANK0.INF is a symbolic link" },
    { "RenameOverAFifoRecord",
        [](const World& w) { return QFile::remove(w.in("BANK0/BANK0.INF")) && fifo(w.in("BANK0/BANK0.INF")); },
        { "rename", "BANK0", "Hi" }, 1, "BANK0.INF is a FIFO" },
    { "RenameOverAHardLinkedRecord",
        [](const World& w) {
            return QFile::remove(w.in("BANK0/BANK0.INF")) && hardLink(w.out("secret.txt"), w.in("BANK0/BANK0.INF"));
        },
        { "rename", "BANK0", "Hi" }, 1, "BANK0.INF has 2 hard links" },
    // A note whose saved copies are links out of the volume: rolling back would copy what they
    // name into the bank.
    { "ListWithANoteCopyingOutsideFilesBack",
        [](const World& w) {
            return symlink(w.out("secret.txt"), w.in("BANK0/.BANK0.INF.dddddd"))
                && symlink(w.out("secret.txt"), w.in("BANK0/.SYS.SYS.eeeeee"))
                && writeAll(w.in("BANK0/.LOOPER.WAV.cccccc"), "staged")
                && putNote(w, note("back", ".BANK0.INF.dddddd", ".SYS.SYS.eeeeee"));
        },
        { "list" }, 0, "", { "BANK0/BANK0.INF", "BANK0/SYS.SYS", "BANK0/LOOPER.WAV" } },
    // Rolling forward would rename links out of the volume into the bank's names.
    { "ListWithANoteRollingLinksForward",
        [](const World& w) {
            return symlink(w.out("secret.txt"), w.in("BANK0/.BANK0.INF.aaaaaa"))
                && symlink(w.out("secret.txt"), w.in("BANK0/.SYS.SYS.bbbbbb"))
                && symlink(w.out("take.wav"), w.in("BANK0/.LOOPER.WAV.cccccc"))
                && putNote(w, note("forward", "-", "-"));
        },
        { "list" }, 0, "", { "BANK0/BANK0.INF", "BANK0/SYS.SYS", "BANK0/LOOPER.WAV" } },
    { "ImportWithTheLockHardLinkedToAnotherBanksLoop",
        [](const World& w) { return hardLink(w.in("BANK1/LOOPER.WAV"), w.in(".BANK0.lock")); },
        { "import", "BANK0", "%SOURCE" }, 0, "", { "BANK1/LOOPER.WAV" } },
    { "ImportWithTheLockLinkedOutside",
        [](const World& w) { return symlink(w.out("secret.txt"), w.in(".BANK0.lock")); },
        { "import", "BANK0", "%SOURCE" }, 0, "", { "BANK1/LOOPER.WAV" } },
    // The pedal recorded over BANK0 after a write was cut off: no temporary is left, the loop is
    // not the one the note wrote. Rolling back would put the old record beside the new take.
    { "ListWithAStaleNoteAfterANewTake",
        [](const World& w) {
            return writeAll(w.in("BANK0/.BANK0.INF.dddddd"), QByteArray(51, 'o'))
                && writeAll(w.in("BANK0/.SYS.SYS.eeeeee"), QByteArray(9, '\x01'))
                && putNote(w, note("back", ".BANK0.INF.dddddd", ".SYS.SYS.eeeeee"));
        },
        { "list" }, 0, "", { "BANK0/BANK0.INF", "BANK0/SYS.SYS", "BANK0/LOOPER.WAV" } },
    // The same in a bank that was empty before the write: rolling back would delete the take's
    // record and block map.
    { "ListWithAStaleNoteOfABankEmptyBefore", [](const World& w) { return putNote(w, note("forward", "-", "-")); },
        { "list" }, 0, "", { "BANK0/BANK0.INF", "BANK0/SYS.SYS", "BANK0/LOOPER.WAV" } },
    // The saved copies are gone: the note can never be followed and must not block the bank.
    { "ImportWithANoteWhoseSavedCopiesAreGone",
        [](const World& w) {
            return writeAll(w.in("BANK0/.LOOPER.WAV.cccccc"), "staged")
                && putNote(w, note("back", ".BANK0.INF.dddddd", ".SYS.SYS.eeeeee"));
        },
        { "import", "BANK0", "%SOURCE" }, 0, "", { "BANK1/LOOPER.WAV" },
        [](const World& w) { EXPECT_EQ(readAll(w.in("BANK0/LOOPER.WAV")), readAll(w.source)); } },
    { "ListWithAFifoNote", [](const World& w) { return fifo(w.in("BANK0/.BRUMO-COMMIT")); }, { "list" }, 0, "",
        { "BANK0/BANK0.INF", "BANK0/LOOPER.WAV" } },
    { "ImportWithAFifoNote", [](const World& w) { return fifo(w.in("BANK0/.BRUMO-COMMIT")); },
        { "import", "BANK0", "%SOURCE" }, 0, "", { "BANK1/LOOPER.WAV" } },
    { "RenameWithAFifoNote", [](const World& w) { return fifo(w.in("BANK0/.BRUMO-COMMIT")); },
        { "rename", "BANK0", "Hi" }, 0, "", { "BANK0/LOOPER.WAV" } },
    { "ListWithADeviceNodeNote", [](const World& w) { return zeroDevice(w.in("BANK0/.BRUMO-COMMIT")); }, { "list" }, 0,
        "", { "BANK0/BANK0.INF", "BANK0/LOOPER.WAV" } },
    { "ListWithAFifoLoopAndANote",
        [](const World& w) {
            return QFile::remove(w.in("BANK0/LOOPER.WAV")) && fifo(w.in("BANK0/LOOPER.WAV"))
                && putNote(w, note("forward", "-", "-"));
        },
        { "list" }, 0, "", { "BANK0/BANK0.INF", "BANK0/SYS.SYS" } },
    { "ImportOverAFifoLoop",
        [](const World& w) { return QFile::remove(w.in("BANK0/LOOPER.WAV")) && fifo(w.in("BANK0/LOOPER.WAV")); },
        { "import", "BANK0", "%SOURCE" }, 1, "LOOPER.WAV is a FIFO", { "BANK0/BANK0.INF", "BANK0/SYS.SYS" } },
    // An old SYS.SYS far larger than any block map: not read whole, not copied.
    { "ImportOverAHugeSparseBlockMap",
        [](const World& w) {
            QFile f(w.in("BANK0/SYS.SYS"));
            return f.open(QIODevice::ReadWrite) && f.resize(qint64(1536) << 20);
        },
        { "import", "BANK0", "%SOURCE" }, 0, "", { "BANK1/LOOPER.WAV" } },
    { "ExportThroughALinkedBankFolder",
        [](const World& w) {
            return QDir().mkpath(w.out("fake")) && QFile::copy(w.out("take.wav"), w.out("fake/LOOPER.WAV"))
                && symlink(w.out("fake"), w.in("BANK2"));
        },
        { "export", "BANK2", "%TARGET" }, 1, "BANK2 is a symbolic link", {},
        [](const World& w) { EXPECT_FALSE(QFileInfo::exists(w.exportTarget)); } },
    { "ExportOfALoopLinkedOutside",
        [](const World& w) {
            return QFile::remove(w.in("BANK0/LOOPER.WAV")) && symlink(w.out("take.wav"), w.in("BANK0/LOOPER.WAV"));
        },
        { "export", "BANK0", "%TARGET" }, 1, "LOOPER.WAV is a symbolic link", {},
        [](const World& w) { EXPECT_FALSE(QFileInfo::exists(w.exportTarget)); } },
};

INSTANTIATE_TEST_SUITE_P(Volumes, HostileVolumeCliTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

} // namespace

namespace {

class BankLockCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK0"), QStringLiteral("Old"), 1.0, 0);
        source = files.filePath(QStringLiteral("New.wav"));
        ASSERT_TRUE(testsupport::writePedalWav(source, 0.5));
    }
    void TearDown() override
    {
        if (held >= 0)
            ::close(held);
    }
    VolumeFixture vol;
    QTemporaryDir files;
    QString source;
    int held = -1;
};

// Whoever wrote the lock file, its text reaches the terminal only as printable characters.
TEST_F(BankLockCliTest, TheHolderIsPrintedWithoutControlCharacters)
{
    const QString lock = vol.root() + QStringLiteral("/.BANK0.lock");
    ASSERT_TRUE(writeAll(lock, "\x1b]0;owned\x07\x1b[2J brumoctl 4711 studio\r\nforged line\n"));
    held = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const auto r = testsupport::runProcess(testsupport::brumoctlPath(),
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("import"), QStringLiteral("BANK0"), source },
        { QStringLiteral("BRUMO_BANK_LOCK_WAIT_MS=100") }, kCommandTimeoutMs);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("BANK0 is in use by")) << r.err.toStdString();
    for (const char c : r.err)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c) << " in " << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 2) << r.err.toStdString(); // the message and its cause, nothing forged
}

// `list` while an import is between its renames waits for it and shows the whole new bank,
// never the new record beside the old loop.
TEST_F(BankLockCliTest, ListWaitsForAWriterBetweenItsRenames)
{
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRUMOCTL_TEST_WRITER_STEP"), QStringLiteral("RecordInPlace:pause=1500"));
    writer.setProcessEnvironment(env);
    writer.start(testsupport::brumoctlPath(),
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("import"), QStringLiteral("BANK0"), source });
    ASSERT_TRUE(writer.waitForStarted());
    QByteArray err;
    while (!err.contains("test hook: paused") && writer.state() == QProcess::Running) {
        writer.waitForReadyRead(200);
        err += writer.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("test hook: paused")) << err.toStdString();

    const auto list = testsupport::runProcess(testsupport::brumoctlPath(),
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("list") }, {}, kCommandTimeoutMs);
    ASSERT_TRUE(writer.waitForFinished(kCommandTimeoutMs));
    EXPECT_EQ(writer.exitCode(), 0);
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_EQ(list.out, "0\tBANK0\tNew\t00:00\n");
}

} // namespace
