// brumoctl's library commands end to end: a swap, a clear or a restore killed at every step of its bank
// writes leaves each bank old or new and the next command sweeps what is left; a batch import
// names the file that failed and goes on; the demo pedal survives a backup and a restore.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using testsupport::bankFiles;
using testsupport::readAll;
using testsupport::runBrumoctl;

// A bank's three files; the record without its `pos`, which depends on the bank it is in.
struct BankState {
    QByteArray recordTail;
    QByteArray blockMap;
    QByteArray loop;
    bool operator==(const BankState&) const = default;
};

BankState stateOf(const VolumeFixture& v, const QString& code)
{
    const QString folder = v.bank(code);
    return BankState { readAll(folder + QLatin1Char('/') + code + QStringLiteral(".INF")).mid(5),
        readAll(folder + QStringLiteral("/SYS.SYS")), readAll(folder + QStringLiteral("/LOOPER.WAV")) };
}

void makeBank(const VolumeFixture& v, const QString& code, int row, const QString& name, double seconds, double freq)
{
    v.addBank(code);
    const QString loop = v.loopPath(code);
    ASSERT_TRUE(testsupport::writePedalWav(loop, seconds, freq));
    const auto audioBytes = static_cast<std::uint32_t>(QFileInfo(loop).size() - 44);
    ASSERT_TRUE(v.writeRecord(code, TrackRecord::forImport(row, audioBytes, name).toBytes()));
    ASSERT_TRUE(testsupport::writeAll(v.bank(code) + QStringLiteral("/SYS.SYS"), QByteArray(7 + row, '\x01')));
}

enum class Then { Old, New };

struct KillPoint {
    const char* step; // BRUMOCTL_TEST_WRITER_STEP's point, "RecordInPlace#2"
    Then first; // the first bank written
    Then second;
};

void PrintTo(const KillPoint& k, std::ostream* os)
{
    *os << k.step;
}

std::string stepTestName(const ::testing::TestParamInfo<KillPoint>& info)
{
    std::string name = info.param.step;
    std::replace(name.begin(), name.end(), '#', '_');
    return name;
}

class InterruptedSwapCliTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK0"));
        makeBank(vol, QStringLiteral("BANK1"), 1, QStringLiteral("One"), 0.5, 440);
        makeBank(vol, QStringLiteral("BANK2"), 2, QStringLiteral("Two"), 0.3, 660);
        one = stateOf(vol, QStringLiteral("BANK1"));
        two = stateOf(vol, QStringLiteral("BANK2"));
    }
    QStringList args(const QStringList& rest) const
    {
        return QStringList { QStringLiteral("--volume"), vol.root() } + rest;
    }
    // Swaps a and b, killed at this case's step, then lists the pedal: each bank is as the case
    // says (old, or the other's), nothing hidden is left, and each record carries the pos of the
    // bank it is in.
    void killSwapThenList(const QString& a, const QString& b, const BankState& oldA, const BankState& oldB)
    {
        const auto killed = runBrumoctl(args({ QStringLiteral("swap"), a, b }),
            { QStringLiteral("BRUMOCTL_TEST_WRITER_STEP=%1:kill").arg(QLatin1String(GetParam().step)) });
        ASSERT_NE(killed.exitCode, 0) << killed.err.toStdString();

        const auto list = runBrumoctl(args({ QStringLiteral("list") }));
        ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
        EXPECT_EQ(testsupport::hiddenLeftovers(vol.root()), QStringList {});
        EXPECT_TRUE(stateOf(vol, a) == (GetParam().first == Then::Old ? oldA : oldB));
        EXPECT_TRUE(stateOf(vol, b) == (GetParam().second == Then::Old ? oldB : oldA));
        for (const QString& code : { a, b }) {
            const QByteArray pos = "0:" + code.mid(4).toLatin1() + QByteArray(2, '\0');
            EXPECT_EQ(readAll(vol.bank(code) + QLatin1Char('/') + code + QStringLiteral(".INF")).left(pos.size()), pos);
        }
    }
    VolumeFixture vol;
    BankState one;
    BankState two;
};

// Killed anywhere (the pedal pulled at that point): after the next `list`, each bank holds its
// own loop or the other's, with no leftovers, and never the same loop twice: no loop is lost.
TEST_P(InterruptedSwapCliTest, EachBankIsOldOrNewAfterTheNextList)
{
    killSwapThenList(QStringLiteral("BANK1"), QStringLiteral("BANK2"), one, two);
}

// The second bank's note (#1) is written first, the first bank's (#2) last: that one commits
// the pair, and every stop before it is in place leaves both banks old. From it on the next
// visitor finishes both, and the second bank's note is removed before the first's.
const KillPoint kSwapKillPoints[] = {
    { "Prepared", Then::Old, Then::Old },
    { "RecordStaged", Then::Old, Then::Old },
    { "BlockMapStaged", Then::Old, Then::Old },
    { "NoteCreated#1", Then::Old, Then::Old },
    { "NoteWritten#1", Then::Old, Then::Old },
    { "NoteSynced#1", Then::Old, Then::Old },
    { "NoteInPlace#1", Then::Old, Then::Old },
    { "NoteCreated#2", Then::Old, Then::Old },
    { "NoteWritten#2", Then::Old, Then::Old },
    { "NoteSynced#2", Then::Old, Then::Old },
    { "NoteInPlace#2", Then::New, Then::New },
    { "Synced", Then::New, Then::New },
    { "RecordInPlace#1", Then::New, Then::New },
    { "BlockMapInPlace#1", Then::New, Then::New },
    { "LoopInPlace#1", Then::New, Then::New },
    { "RecordInPlace#2", Then::New, Then::New },
    { "BlockMapInPlace#2", Then::New, Then::New },
    { "LoopInPlace#2", Then::New, Then::New },
    { "NoteRemoved#1", Then::New, Then::New },
    { "NoteRemoved#2", Then::New, Then::New },
};
INSTANTIATE_TEST_SUITE_P(Steps, InterruptedSwapCliTest, ::testing::ValuesIn(kSwapKillPoints), stepTestName);

// A swap of a loop with a bank that has a record and block map but no loop: the target's write
// and the source's emptying commit as one pair, the emptying's note first. Stopped anywhere,
// the next `list` leaves both banks old or both new: never the loop twice, never a record lost.
class InterruptedMoveCliTest : public InterruptedSwapCliTest {
protected:
    void SetUp() override
    {
        InterruptedSwapCliTest::SetUp();
        makeBank(vol, QStringLiteral("BANK3"), 3, QStringLiteral("Empty"), 0.1, 110);
        ASSERT_TRUE(QFile::remove(vol.loopPath(QStringLiteral("BANK3"))));
        three = stateOf(vol, QStringLiteral("BANK3"));
    }
    BankState three;
};

TEST_P(InterruptedMoveCliTest, BothBanksAreOldOrBothNewAfterTheNextList)
{
    killSwapThenList(QStringLiteral("BANK1"), QStringLiteral("BANK3"), one, three);
}

// BANK3 takes the loop (#1 for its steps), BANK1 is emptied (#2 for its staging and renames);
// BANK1's note (#1) follows, BANK3's (#2) leads.
const KillPoint kMoveKillPoints[] = {
    { "Prepared", Then::Old, Then::Old },
    { "RecordStaged#1", Then::Old, Then::Old },
    { "BlockMapStaged#1", Then::Old, Then::Old },
    { "RecordStaged#2", Then::Old, Then::Old },
    { "BlockMapStaged#2", Then::Old, Then::Old },
    { "NoteCreated#1", Then::Old, Then::Old },
    { "NoteWritten#1", Then::Old, Then::Old },
    { "NoteSynced#1", Then::Old, Then::Old },
    { "NoteInPlace#1", Then::Old, Then::Old },
    { "NoteCreated#2", Then::Old, Then::Old },
    { "NoteWritten#2", Then::Old, Then::Old },
    { "NoteSynced#2", Then::Old, Then::Old },
    { "NoteInPlace#2", Then::New, Then::New },
    { "Synced", Then::New, Then::New },
    { "RecordInPlace#1", Then::New, Then::New },
    { "BlockMapInPlace#1", Then::New, Then::New },
    { "LoopInPlace#1", Then::New, Then::New },
    { "RecordInPlace#2", Then::New, Then::New },
    { "BlockMapInPlace#2", Then::New, Then::New },
    { "LoopInPlace#2", Then::New, Then::New },
    { "NoteRemoved#1", Then::New, Then::New },
    { "NoteRemoved#2", Then::New, Then::New },
};
INSTANTIATE_TEST_SUITE_P(Steps, InterruptedMoveCliTest, ::testing::ValuesIn(kMoveKillPoints), stepTestName);

// Two banks with records and block maps but no loops: only those change places, through a
// pair of emptyings whose notes commit together. No record is lost or doubled at any stop.
class InterruptedRecordSwapCliTest : public InterruptedMoveCliTest {
protected:
    void SetUp() override
    {
        InterruptedMoveCliTest::SetUp();
        makeBank(vol, QStringLiteral("BANK4"), 4, QStringLiteral("Also empty"), 0.1, 120);
        ASSERT_TRUE(QFile::remove(vol.loopPath(QStringLiteral("BANK4"))));
        four = stateOf(vol, QStringLiteral("BANK4"));
    }
    BankState four;
};

TEST_P(InterruptedRecordSwapCliTest, BothBanksAreOldOrBothNewAfterTheNextList)
{
    killSwapThenList(QStringLiteral("BANK3"), QStringLiteral("BANK4"), three, four);
}

// BANK3's steps are #1, BANK4's #2; BANK4's note (#1) follows, BANK3's (#2) leads.
const KillPoint kRecordSwapKillPoints[] = {
    { "RecordStaged#1", Then::Old, Then::Old },
    { "BlockMapStaged#1", Then::Old, Then::Old },
    { "RecordStaged#2", Then::Old, Then::Old },
    { "BlockMapStaged#2", Then::Old, Then::Old },
    { "NoteCreated#1", Then::Old, Then::Old },
    { "NoteWritten#1", Then::Old, Then::Old },
    { "NoteSynced#1", Then::Old, Then::Old },
    { "NoteInPlace#1", Then::Old, Then::Old },
    { "NoteCreated#2", Then::Old, Then::Old },
    { "NoteWritten#2", Then::Old, Then::Old },
    { "NoteSynced#2", Then::Old, Then::Old },
    { "NoteInPlace#2", Then::New, Then::New },
    { "Synced", Then::New, Then::New },
    { "RecordInPlace#1", Then::New, Then::New },
    { "BlockMapInPlace#1", Then::New, Then::New },
    { "RecordInPlace#2", Then::New, Then::New },
    { "BlockMapInPlace#2", Then::New, Then::New },
    { "NoteRemoved#1", Then::New, Then::New },
    { "NoteRemoved#2", Then::New, Then::New },
};
INSTANTIATE_TEST_SUITE_P(Steps, InterruptedRecordSwapCliTest, ::testing::ValuesIn(kRecordSwapKillPoints), stepTestName);

// A clear killed at each step of its emptying: after the next `list` the bank holds its loop,
// record and block map as they were, or nothing at all (the pedal's own empty bank), and
// nothing hidden is left. The other banks are untouched.
class InterruptedClearCliTest : public InterruptedSwapCliTest { };

TEST_P(InterruptedClearCliTest, TheBankIsWholeOrEmptyAfterTheNextList)
{
    const auto killed = runBrumoctl(args({ QStringLiteral("clear"), QStringLiteral("BANK1") }),
        { QStringLiteral("BRUMOCTL_TEST_WRITER_STEP=%1:kill").arg(QLatin1String(GetParam().step)) });
    ASSERT_NE(killed.exitCode, 0) << killed.err.toStdString();

    const auto list = runBrumoctl(args({ QStringLiteral("list") }));
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_EQ(testsupport::hiddenLeftovers(vol.root()), QStringList {});
    const QStringList left = QDir(vol.bank(QStringLiteral("BANK1"))).entryList(QDir::Files | QDir::Hidden);
    if (GetParam().first == Then::Old)
        EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK1")) == one);
    else
        EXPECT_TRUE(left.filter(QRegularExpression(QStringLiteral("^[^.]"))).isEmpty())
            << left.join(u' ').toStdString();
    EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK2")) == two);
}

// The note is the one step that commits the clear: before it is in place the bank is whole,
// from it on the next visitor empties the bank, the loop last.
const KillPoint kClearKillPoints[] = {
    { "RecordStaged", Then::Old, Then::Old },
    { "BlockMapStaged", Then::Old, Then::Old },
    { "NoteCreated", Then::Old, Then::Old },
    { "NoteWritten", Then::Old, Then::Old },
    { "NoteSynced", Then::Old, Then::Old },
    { "NoteInPlace", Then::New, Then::Old },
    { "Synced", Then::New, Then::Old },
    { "RecordInPlace", Then::New, Then::Old },
    { "BlockMapInPlace", Then::New, Then::Old },
    { "LoopInPlace", Then::New, Then::Old },
    { "NoteRemoved", Then::New, Then::Old },
};
INSTANTIATE_TEST_SUITE_P(Steps, InterruptedClearCliTest, ::testing::ValuesIn(kClearKillPoints), stepTestName);

struct ClearCall {
    const char* name;
    QStringList args;
    int exitCode;
    QByteArray err; // stderr, whole, or its first lines when it ends in "…"
    bool bank1Cleared;
};

void PrintTo(const ClearCall& c, std::ostream* os)
{
    *os << c.name;
}

class ClearCliTest : public ::testing::TestWithParam<ClearCall> {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK0"));
        makeBank(vol, QStringLiteral("BANK1"), 1, QStringLiteral("One"), 0.5, 440);
        makeBank(vol, QStringLiteral("BANK2"), 2, QStringLiteral("Two"), 0.3, 660);
        two = stateOf(vol, QStringLiteral("BANK2"));
    }
    QStringList args(const QStringList& rest) const
    {
        return QStringList { QStringLiteral("--volume"), vol.root() } + rest;
    }
    VolumeFixture vol;
    BankState two;
};

// What `clear` answers: a result line on stderr and nothing on stdout; a name that is no bank
// is a usage error (2) and a bank this pedal lacks a failure (1), both before anything changes.
TEST_P(ClearCliTest, AnswersAndExitCodes)
{
    const ClearCall& c = GetParam();
    const auto before = vol.snapshot();
    const auto r = runBrumoctl(args(c.args));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    EXPECT_EQ(r.out, QByteArray());
    EXPECT_EQ(r.err, c.err);
    if (c.bank1Cleared) {
        EXPECT_EQ(QDir(vol.bank(QStringLiteral("BANK1"))).entryList(QDir::Files | QDir::Hidden), QStringList {});
        EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK2")) == two);
    } else if (c.exitCode != 0 || c.args.value(1) == QStringLiteral("BANK0")) {
        EXPECT_EQ(vol.snapshot(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, ClearCliTest,
    ::testing::Values(ClearCall { "ABankWithALoop", { QStringLiteral("clear"), QStringLiteral("BANK1") }, 0,
                          "Cleared BANK1.\n", true },
        ClearCall { "AnEmptyBank", { QStringLiteral("clear"), QStringLiteral("BANK0") }, 0, "BANK0 is already empty.\n",
            false },
        ClearCall { "ABankThePedalLacks", { QStringLiteral("clear"), QStringLiteral("BANK7") }, 1,
            "BANK7 is not a bank on this pedal.\n", false },
        ClearCall { "ANameThatIsNoBank", { QStringLiteral("clear"), QStringLiteral("bank1") }, 2,
            "brumoctl: bank1 is not a bank name: BANK0 to BANK10\nTry 'brumoctl --help'.\n", false },
        ClearCall { "TwoBanks", { QStringLiteral("clear"), QStringLiteral("BANK1"), QStringLiteral("BANK2") }, 2,
            "brumoctl: clear needs one BANK\nTry 'brumoctl --help'.\n", false }),
    [](const ::testing::TestParamInfo<ClearCall>& info) { return std::string(info.param.name); });

class InterruptedRestoreCliTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override
    {
        makeBank(source, QStringLiteral("BANK1"), 0, QStringLiteral("Backed up one"), 0.4, 220);
        makeBank(source, QStringLiteral("BANK2"), 1, QStringLiteral("Backed up two"), 0.2, 330);
        ASSERT_TRUE(QDir().mkpath(files.filePath(QStringLiteral("out"))));
        archive = files.filePath(QStringLiteral("out/pedal.tar"));
        const auto made = runBrumoctl({ QStringLiteral("--volume"), source.root(), QStringLiteral("backup"), archive });
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        vol.addBank(QStringLiteral("BANK0"));
        makeBank(vol, QStringLiteral("BANK1"), 1, QStringLiteral("Kept one"), 0.5, 440);
        makeBank(vol, QStringLiteral("BANK2"), 2, QStringLiteral("Kept two"), 0.3, 660);
        vol.addBank(QStringLiteral("BANK3"));
    }
    QStringList args(const QStringList& rest) const
    {
        return QStringList { QStringLiteral("--volume"), vol.root() } + rest;
    }
    VolumeFixture source;
    VolumeFixture vol;
    QTemporaryDir files;
    QString archive;
};

TEST_P(InterruptedRestoreCliTest, EachBankIsOldOrNewAndTheNextRestoreSweeps)
{
    const BankState old1 = stateOf(vol, QStringLiteral("BANK1"));
    const BankState old2 = stateOf(vol, QStringLiteral("BANK2"));
    const BankState new1 = stateOf(source, QStringLiteral("BANK1"));
    const BankState new2 = stateOf(source, QStringLiteral("BANK2"));
    const auto killed = runBrumoctl(args({ QStringLiteral("restore"), archive }),
        { QStringLiteral("BRUMOCTL_TEST_WRITER_STEP=%1:kill").arg(QLatin1String(GetParam().step)) });
    ASSERT_NE(killed.exitCode, 0) << killed.err.toStdString();

    const auto list = runBrumoctl(args({ QStringLiteral("list") }));
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK1")) == (GetParam().first == Then::Old ? old1 : new1));
    EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK2")) == (GetParam().second == Then::Old ? old2 : new2));

    // The next restore sweeps the staging folder the killed one left, and finishes the job.
    const auto again = runBrumoctl(args({ QStringLiteral("restore"), archive }));
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(testsupport::hiddenLeftovers(vol.root()), QStringList {});
    EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK1")) == new1);
    EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK2")) == new2);
    EXPECT_EQ(
        readAll(vol.bank(QStringLiteral("BANK2")) + QStringLiteral("/BANK2.INF")).left(5), QByteArray("0:2\0\0", 5));
}

INSTANTIATE_TEST_SUITE_P(Steps, InterruptedRestoreCliTest,
    ::testing::Values(KillPoint { "Prepared#1", Then::Old, Then::Old },
        KillPoint { "RecordStaged#1", Then::Old, Then::Old }, KillPoint { "BlockMapStaged#1", Then::Old, Then::Old },
        KillPoint { "NoteCreated#1", Then::Old, Then::Old }, KillPoint { "NoteWritten#1", Then::Old, Then::Old },
        KillPoint { "NoteSynced#1", Then::Old, Then::Old }, KillPoint { "NoteInPlace#1", Then::New, Then::Old },
        KillPoint { "Synced#1", Then::New, Then::Old }, KillPoint { "RecordInPlace#1", Then::New, Then::Old },
        KillPoint { "BlockMapInPlace#1", Then::New, Then::Old }, KillPoint { "LoopInPlace#1", Then::New, Then::Old },
        KillPoint { "Prepared#2", Then::New, Then::Old }, KillPoint { "NoteCreated#2", Then::New, Then::Old },
        KillPoint { "NoteWritten#2", Then::New, Then::Old }, KillPoint { "NoteSynced#2", Then::New, Then::Old },
        KillPoint { "NoteInPlace#2", Then::New, Then::New }, KillPoint { "Synced#2", Then::New, Then::New },
        KillPoint { "RecordInPlace#2", Then::New, Then::New }, KillPoint { "BlockMapInPlace#2", Then::New, Then::New },
        KillPoint { "LoopInPlace#2", Then::New, Then::New }),
    stepTestName);

// A swap whose rename fails for good (something stands in the way) rolls both banks back, and
// a damaged archive is refused with its file named, the pedal unchanged.
TEST_F(InterruptedSwapCliTest, MessagesNameTheBankOrTheFile)
{
    const auto unknown
        = runBrumoctl(args({ QStringLiteral("swap"), QStringLiteral("BANK1"), QStringLiteral("BANK9") }));
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "BANK9 is not a bank on this pedal.\n");
    const auto usage = runBrumoctl(args({ QStringLiteral("copy"), QStringLiteral("BANK1") }));
    EXPECT_EQ(usage.exitCode, 2);
    const auto empty = runBrumoctl(args({ QStringLiteral("copy"), QStringLiteral("BANK0"), QStringLiteral("BANK1") }));
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_TRUE(empty.err.startsWith("Failed to copy the bank. Please try again.\nBANK0 holds no loop\n"))
        << empty.err.toStdString();

    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.tar"));
    ASSERT_TRUE(testsupport::writeAll(bad, QByteArray(2048, '\0') + "not a backup"));
    const auto before = vol.snapshot();
    const auto refused = runBrumoctl(args({ QStringLiteral("restore"), bad }));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("Failed to restore your device. Please try again.\n"))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("BRUMO-BACKUP.txt") || refused.err.contains("bad.tar"))
        << refused.err.toStdString();
    EXPECT_EQ(vol.snapshot(), before);
}

// Copy and the move of a loop into an empty bank (a swap with one loop).
TEST_F(InterruptedSwapCliTest, CopyAndMoveIntoAnEmptyBank)
{
    const auto copied = runBrumoctl(args({ QStringLiteral("copy"), QStringLiteral("BANK2"), QStringLiteral("BANK1") }));
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK1")) == two);
    EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK2")) == two);
    EXPECT_EQ(
        readAll(vol.bank(QStringLiteral("BANK1")) + QStringLiteral("/BANK1.INF")).left(5), QByteArray("0:1\0\0", 5));

    const auto moved = runBrumoctl(args({ QStringLiteral("swap"), QStringLiteral("BANK2"), QStringLiteral("BANK0") }));
    ASSERT_EQ(moved.exitCode, 0) << moved.err.toStdString();
    EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK0")) == two);
    EXPECT_EQ(
        readAll(vol.bank(QStringLiteral("BANK0")) + QStringLiteral("/BANK0.INF")).left(5), QByteArray("0:0\0\0", 5));
    EXPECT_FALSE(QFileInfo::exists(vol.loopPath(QStringLiteral("BANK2"))));
    EXPECT_EQ(testsupport::hiddenLeftovers(vol.root()), QStringList {});
}

// Several files into consecutive banks: the one that fails is named, the others go in, exit 1.
TEST_F(InterruptedSwapCliTest, BatchImportNamesTheFailingFileAndGoesOn)
{
    vol.addBank(QStringLiteral("BANK3"));
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("First.wav"));
    const QString text = dir.filePath(QStringLiteral("notes.wav"));
    const QString third = dir.filePath(QStringLiteral("Third.wav"));
    const QString extra = dir.filePath(QStringLiteral("Extra.wav"));
    ASSERT_TRUE(testsupport::writePedalWav(first, 0.2));
    ASSERT_TRUE(testsupport::writeAll(text, "just some text"));
    ASSERT_TRUE(testsupport::writePedalWav(third, 0.1));
    ASSERT_TRUE(testsupport::writePedalWav(extra, 0.1));
    const auto r = runBrumoctl(args({ QStringLiteral("import"), QStringLiteral("BANK1"), first, text, third, extra }));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Failed to Import audio file. Please try again.\n")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(text.toUtf8() + " is not audio that can be read\n")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(extra.toUtf8() + ": no bank is left for it after BANK3\n")) << r.err.toStdString();
    EXPECT_EQ(readAll(vol.loopPath(QStringLiteral("BANK1"))), readAll(first));
    EXPECT_TRUE(stateOf(vol, QStringLiteral("BANK2")) == two);
    EXPECT_EQ(readAll(vol.loopPath(QStringLiteral("BANK3"))), readAll(third));
    const auto list = runBrumoctl(args({ QStringLiteral("list") }));
    EXPECT_EQ(list.out, "0\tBANK0\t\t00:00\n1\tBANK1\tFirst\t00:00\n2\tBANK2\tTwo\t00:00\n3\tBANK3\tThird\t00:00\n");
}

// A pedal without bank folders (freshly formatted) gets the backup's banks back byte for byte;
// `restore --list` says what each bank would put there and what it replaces.
TEST(RestoreCliTest, AVolumeWithoutBankFoldersGetsTheBackupsBanks)
{
    VolumeFixture source;
    makeBank(source, QStringLiteral("BANK0"), 0, QStringLiteral("First"), 1.5, 440);
    makeBank(source, QStringLiteral("BANK2"), 1, QStringLiteral("Two"), 61.0, 660);
    source.addBank(QStringLiteral("BANK5"));
    QTemporaryDir out;
    const QString archive = out.filePath(QStringLiteral("pedal.tar"));
    const auto made = runBrumoctl({ QStringLiteral("--volume"), source.root(), QStringLiteral("backup"), archive });
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    VolumeFixture blank;
    auto onBlank = [&](const QStringList& rest) {
        return runBrumoctl(QStringList { QStringLiteral("--volume"), blank.root() } + rest);
    };
    const auto before = onBlank({ QStringLiteral("restore"), QStringLiteral("--list"), archive });
    EXPECT_EQ(before.exitCode, 0) << before.err.toStdString();
    EXPECT_EQ(before.out,
        "BANK0: First (0:01) ← BANK0 is empty now\n"
        "BANK2: Two (1:01) ← BANK2 is empty now\n"
        "BANK5: empty in the backup ← BANK5 is empty now\n");

    const auto restored = onBlank({ QStringLiteral("restore"), archive });
    ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
    EXPECT_EQ(bankFiles(blank.root()), bankFiles(source.root()));
    EXPECT_EQ(testsupport::hiddenLeftovers(blank.root()), QStringList {});

    const auto after = onBlank({ QStringLiteral("restore"), QStringLiteral("--list"), archive });
    EXPECT_EQ(after.out,
        "BANK0: First (0:01) ← replaces First\n"
        "BANK2: Two (1:01) ← replaces Two\n"
        "BANK5: empty in the backup ← BANK5 is empty now\n");
    const auto notABackup
        = onBlank({ QStringLiteral("restore"), QStringLiteral("--list"), source.loopPath(QStringLiteral("BANK0")) });
    EXPECT_EQ(notABackup.exitCode, 1);
    EXPECT_TRUE(notABackup.err.startsWith("Failed to restore your device. Please try again.\n"))
        << notABackup.err.toStdString();
}

// The acceptance of the backup: the demo pedal, backed up and restored, is byte for byte as it
// was, after a swap and a copy had changed it.
TEST(DemoBackupCliTest, BackupThenRestoreLeavesTheDemoPedalAsItWas)
{
    QTemporaryDir dir;
    const QStringList env { QStringLiteral("XDG_CACHE_HOME=") + dir.filePath(QStringLiteral("cache")) };
    const QString demo = dir.filePath(QStringLiteral("cache/VARNOK/Brumo/demo-pedal"));
    ASSERT_EQ(runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("list") }, env).exitCode, 0);
    auto files = [&] {
        QMap<QString, QByteArray> all;
        QDirIterator it(demo, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            if (!p.endsWith(QStringLiteral(".lock")))
                all.insert(p, QCryptographicHash::hash(readAll(p), QCryptographicHash::Sha1));
        }
        return all;
    };
    const auto before = files();
    ASSERT_FALSE(before.isEmpty());
    for (const char* name : { "backup.tar", "backup.zip" }) {
        const QString archive = dir.filePath(QLatin1String(name));
        const auto made = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("backup"), archive }, env);
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        EXPECT_TRUE(made.out.isEmpty());
        ASSERT_EQ(runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("swap"), QStringLiteral("BANK0"),
                                  QStringLiteral("BANK5") },
                      env)
                      .exitCode,
            0);
        ASSERT_EQ(runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("copy"), QStringLiteral("BANK1"),
                                  QStringLiteral("BANK2") },
                      env)
                      .exitCode,
            0);
        EXPECT_NE(files(), before);
        const auto restored = runBrumoctl({ QStringLiteral("--demo"), QStringLiteral("restore"), archive }, env);
        ASSERT_EQ(restored.exitCode, 0) << restored.err.toStdString();
        EXPECT_EQ(files(), before) << name;
    }
}

} // namespace
