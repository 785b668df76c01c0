// The history of replaced banks: every operation that changes a bank is undone byte for byte
// and redone, across a restart; Undo refuses another pedal's change and a bank changed behind
// Brumo's back; a history that cannot be written stops the change; the bounds; entries that are
// not ours are skipped.
#include "library/BankHistory.h"

#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankLock.h"
#include "device/BankScan.h"
#include "device/HistoryLog.h"
#include "device/HistoryRecorder.h"
#include "formats/VolumeLayout.h"
#include "library/BankLibrary.h"
#include "library/LibraryWork.h"
#include "transfer/TransferCore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::bankFiles;
using testsupport::readAll;
using testsupport::writeAll;

// The id also stands as plain text inside an entry file: AnotherPedalsEntryCopiedIn finds it there
// and swaps it for another. Tests that play a second pedal pass a different id to history() and
// leave this one alone.
const QString kPedal = QStringLiteral("serial-02026121609");

// A pedal with loops in BANK0 to BANK2 (each with its record and block map), a record without
// a loop in BANK3, and empty BANK4 and BANK5.
class HistoryFixture {
public:
    HistoryFixture()
        : bound(vol.root(), binding())
    {
        // No two banks hold the same bytes, so a swap or copy that mixes them up shows in a byte
        // comparison. For n = 2 the loop is made with 0.4 and 500, the record with 12000, and
        // SYS.SYS is three bytes long.
        for (int n = 0; n < 3; ++n) {
            const QString code = QStringLiteral("BANK%1").arg(n);
            vol.addBank(code);
            EXPECT_TRUE(testsupport::writePedalWav(vol.loopPath(code), 0.2 + 0.1 * n, 300 + 100 * n));
            EXPECT_TRUE(vol.writeRecord(
                code, TrackRecord::forImport(n, 4000 * (n + 1), code + QStringLiteral("song")).toBytes()));
            EXPECT_TRUE(writeAll(vol.bank(code) + QStringLiteral("/SYS.SYS"), QByteArray(n + 1, '\x01')));
        }
        vol.addBank(QStringLiteral("BANK3"));
        EXPECT_TRUE(
            vol.writeRecord(QStringLiteral("BANK3"), TrackRecord::forImport(3, 0, QStringLiteral("Ghost")).toBytes()));
        vol.addBank(QStringLiteral("BANK4"));
        vol.addBank(QStringLiteral("BANK5"));
    }
    // Returned by value so that a test can alter its own copy (enabled, maxBytes, freeSpace, root)
    // and bind the volume again with it, without touching the binding the fixture made.
    HistoryRecorder::Binding binding(const QString& pedal = kPedal) const
    {
        HistoryRecorder::Binding b;
        b.root = historyDir.path();
        b.pedalId = pedal;
        return b;
    }
    // Each call builds a new BankHistory, so the object carries nothing over from one step of a
    // test to the next. Another id gives the view a second pedal has of the same history folder
    // and volume.
    BankHistory history(const QString& pedal = kPedal) const
    {
        return BankHistory(historyDir.path(), pedal, vol.root());
    }
    QString source(const QString& name, double seconds, double freq) const
    {
        const QString path = sources.filePath(name);
        // EXPECT and not ASSERT: the fatal macros return without a value, which a function with a
        // return type cannot do. A failed write is reported here and the path is returned all the
        // same.
        EXPECT_TRUE(testsupport::writeSound(
            path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2, testsupport::sine(freq, 0.3, 22050, seconds, 2)));
        return path;
    }
    // Scans the volume anew on each call, so the model shows the bank as it is on disk now. Fetch
    // it again after a change instead of keeping an older one.
    BrumoModel bank(const QString& code) const
    {
        const auto banks = BankScan::scanVolume(vol.root());
        for (const BrumoModel& b : *banks)
            if (b.FolderMusicName == code)
                return b;
        ADD_FAILURE() << "no bank " << code.toStdString();
        return BrumoModel();
    }
    // A code without a bank number gives row 0, so a mistyped code would not be reported here;
    // bank() is what reports it.
    int rowOf(const QString& code) const { return VolumeLayout::bankNumber(code).value_or(0); }

    QTemporaryDir historyDir;
    QTemporaryDir sources;
    VolumeFixture vol;
    // Must stay below historyDir and vol: members are built in the order they are declared, and
    // the constructor hands this one vol.root() and binding(), which reads historyDir. Being last,
    // it is also destroyed first, while both folders still exist.
    HistoryRecorder::Bound bound;
};

// One operation the user can ask for; true when it went through.
struct Operation {
    // Also the last part of the test's name, so it has to be unique within the table and made of
    // letters, digits and underscores.
    const char* name;
    std::function<bool(HistoryFixture&)> run;
    // Compared with the banks that undo() reports, both sorted: the order here is free, but a bank
    // too many or too few fails the test.
    QStringList banks; // the banks it changes
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Operation.
// Without it a failure would show the parameter as raw bytes instead of its name.
void PrintTo(const Operation& o, std::ostream* os)
{
    *os << o.name;
}

// Goes through the same scan, row and options as a real import would need, and returns the outcome
// so that callers can stop with ASSERT_TRUE. Without lufs the option stays empty. Each call writes
// take.wav again with the same sound, so two imports differ by their bank and not by their source.
bool importInto(HistoryFixture& f, const QString& code, std::optional<double> lufs = std::nullopt)
{
    TransferCore::ImportOptions options;
    options.normalizeLufs = lufs;
    const TransferCore::Result r = TransferCore::importFile(
        f.source(QStringLiteral("take.wav"), 0.5, 523), f.bank(code), f.rowOf(code), options);
    EXPECT_TRUE(r.ok()) << r.cause.toStdString();
    return r.ok();
}

// Reports the cause at the point of failure and still hands back a bool, so a lambda can return it
// and the test itself decides to stop.
bool ok(const BankLibrary::Result& r)
{
    EXPECT_TRUE(r.ok()) << r.cause.toStdString();
    return r.ok();
}

// Each entry runs as a test of its own on a new HistoryFixture, so the entries may change the same
// banks without affecting one another.
const Operation kOperations[] = {
    { "ImportOverALoop", [](HistoryFixture& f) { return importInto(f, QStringLiteral("BANK1")); }, { "BANK1" } },
    { "ImportIntoAnEmptyBank", [](HistoryFixture& f) { return importInto(f, QStringLiteral("BANK4")); }, { "BANK4" } },
    { "ImportOverARecordWithoutLoop", [](HistoryFixture& f) { return importInto(f, QStringLiteral("BANK3")); },
        { "BANK3" } },
    { "NormalisedImport", [](HistoryFixture& f) { return importInto(f, QStringLiteral("BANK2"), -14.0); },
        { "BANK2" } },
    { "Rename",
        [](HistoryFixture& f) {
            // writeName() changes the bank on the pedal, not just this local model: the test
            // compares the files before and after.
            BrumoModel b = f.bank(QStringLiteral("BANK1"));
            return b.writeName(QStringLiteral("Chorus2"));
        },
        { "BANK1" } },
    { "BatchImportOfTwoFiles",
        [](HistoryFixture& f) {
            // Two files from BANK2 onwards land in BANK2 and BANK3. The test calls undo() once and
            // expects both banks back, so a batch has to be kept as one step, not as one step per
            // file.
            const QStringList files { f.source(QStringLiteral("one.wav"), 0.3, 330),
                f.source(QStringLiteral("two.wav"), 0.4, 440) };
            const BankLibrary::BatchResult r = BankLibrary::importBatch(f.vol.root(), QStringLiteral("BANK2"), files);
            EXPECT_TRUE(r.ok()) << r.cause().toStdString();
            return r.ok();
        },
        { "BANK2", "BANK3" } },
    { "SwapTwoLoops",
        [](HistoryFixture& f) {
            return ok(BankLibrary::swap(f.vol.root(), QStringLiteral("BANK0"), QStringLiteral("BANK2")));
        },
        { "BANK0", "BANK2" } },
    { "SwapALoopWithAnEmptyBank",
        [](HistoryFixture& f) {
            // BANK5 holds no files, so undoing has to take away what the swap put there as well as
            // bring back the loop of BANK1.
            return ok(BankLibrary::swap(f.vol.root(), QStringLiteral("BANK1"), QStringLiteral("BANK5")));
        },
        { "BANK1", "BANK5" } },
    { "CopyOntoALoop",
        [](HistoryFixture& f) {
            return ok(BankLibrary::copy(f.vol.root(), QStringLiteral("BANK0"), QStringLiteral("BANK1")));
        },
        { "BANK1" } },
    { "Clear",
        [](HistoryFixture& f) {
            // clearBank() is called directly here, so the test opens the scope that names the
            // operation. It has to be a named variable: a temporary would be gone before
            // clearBank() runs.
            const HistoryRecorder::Scope scope(QStringLiteral("clear"));
            return ok(
                BankLibrary::work::clearBank(f.vol.root(), QStringLiteral("BANK2"), std::nullopt, std::nullopt, {}));
        },
        { "BANK2" } },
    { "RestoreOfTwoBanks",
        [](HistoryFixture& f) {
            // A backup of another pedal, restored over two banks of this one.
            VolumeFixture other;
            // All six banks exist but BANK0 alone gets files. Restoring BANK0 and BANK1 therefore
            // covers two cases at once: a loop put over a loop, and an empty bank put over a loop.
            for (int n = 0; n < 6; ++n)
                other.addBank(QStringLiteral("BANK%1").arg(n));
            EXPECT_TRUE(testsupport::writePedalWav(other.loopPath(QStringLiteral("BANK0")), 0.3, 880));
            EXPECT_TRUE(other.writeRecord(
                QStringLiteral("BANK0"), TrackRecord::forImport(0, 1, QStringLiteral("Far")).toBytes()));
            // The archive lies in the fixture's folder, while the pedal it was made from is
            // destroyed when this lambda returns. Undo and Redo run after that.
            const QString archive = f.sources.filePath(QStringLiteral("other.tar"));
            if (!ok(BankLibrary::backup(other.root(), archive)))
                return false;
            return ok(
                BankLibrary::restore(f.vol.root(), archive, { QStringLiteral("BANK0"), QStringLiteral("BANK1") }));
        },
        { "BANK0", "BANK1" } },
};

class HistoryUndoTest : public ::testing::TestWithParam<Operation> { };

// The operation, Undo in a new BankHistory (as after a restart), Redo, and Undo once more.
TEST_P(HistoryUndoTest, UndoPutsEveryFileBackAndRedoMakesTheChangeAgain)
{
    HistoryFixture f;
    const std::string before = bankFiles(f.vol.root());
    ASSERT_TRUE(GetParam().run(f));
    const std::string after = bankFiles(f.vol.root());
    // Without this, an operation that did nothing would pass the rest of the test, since before
    // and after would be equal.
    ASSERT_NE(after, before);

    const BankHistory::Outcome undone = f.history().undo();
    ASSERT_TRUE(undone.ok()) << undone.cause.toStdString();
    // The order in which banks are reported is not part of what is tested, so both lists are
    // sorted before they are compared.
    QStringList changed = undone.banks;
    changed.sort();
    QStringList expected = GetParam().banks;
    expected.sort();
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(bankFiles(f.vol.root()), before);

    const BankHistory::Outcome redone = f.history().redo();
    ASSERT_TRUE(redone.ok()) << redone.cause.toStdString();
    EXPECT_EQ(bankFiles(f.vol.root()), after);
    // A second Undo shows that Redo leaves the entry usable again, rather than putting the files
    // in place and losing the way back.
    ASSERT_TRUE(f.history().undo().ok());
    EXPECT_EQ(bankFiles(f.vol.root()), before);
    // Undo and Redo write to the volume too, so none of the three passes may leave a hidden
    // working file behind.
    EXPECT_EQ(testsupport::hiddenLeftovers(f.vol.root()), QStringList {});
}

INSTANTIATE_TEST_SUITE_P(EveryChange, HistoryUndoTest, ::testing::ValuesIn(kOperations),
    [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

TEST(HistoryUndo, TwoChangesUndoNewestFirstAndANewChangeForgetsTheRedo)
{
    HistoryFixture f;
    const std::string start = bankFiles(f.vol.root());
    ASSERT_TRUE(importInto(f, QStringLiteral("BANK0")));
    const std::string afterImport = bankFiles(f.vol.root());
    ASSERT_TRUE(ok(BankLibrary::swap(f.vol.root(), QStringLiteral("BANK0"), QStringLiteral("BANK1"))));
    EXPECT_TRUE(f.history().undoText().startsWith(QStringLiteral("Undo swap of ")))
        << f.history().undoText().toStdString();

    ASSERT_TRUE(f.history().undo().ok());
    EXPECT_EQ(bankFiles(f.vol.root()), afterImport);
    ASSERT_TRUE(f.history().undo().ok());
    EXPECT_EQ(bankFiles(f.vol.root()), start);
    EXPECT_EQ(f.history().canUndo().refusal, BankHistory::Refusal::NothingToUndo);
    // Redo runs in the reverse order of Undo. The swap was undone first and the import last, so
    // the import is offered first.
    EXPECT_EQ(f.history().redoText(), QStringLiteral("Redo import of BANK0"));

    // Two undone changes are waiting for Redo here. A rename of a bank that neither of them
    // touched is enough to drop both.
    BrumoModel b = f.bank(QStringLiteral("BANK4"));
    ASSERT_TRUE(b.writeName(QStringLiteral("Fresh")));
    EXPECT_EQ(f.history().canRedo().refusal, BankHistory::Refusal::NothingToRedo);
}

// An entry is complete before its bank changes, so a change whose bank still looks as before is
// either one that never landed or one another writer is making right now (another brumoctl, the
// window). Asking whether Undo can run must not drop the second kind.
TEST(HistoryUndo, AChangeStillBeingMadeIsPassedOverNotDropped)
{
    HistoryFixture f;
    ASSERT_TRUE(importInto(f, QStringLiteral("BANK0")));
    const std::string afterFirst = bankFiles(f.vol.root());
    QTemporaryDir saved;
    const QString bank1 = f.vol.bank(QStringLiteral("BANK1"));
    // The -a matters: it keeps the file times. A bank with the right bytes but newer times could
    // count as changed, as SameLengthWrittenLater shows, and the test would then check another
    // case.
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), bank1, saved.path() }), 0);
    ASSERT_TRUE(importInto(f, QStringLiteral("BANK1")));
    // BANK1 as it was, times and all: its entry is there, its change is not (yet).
    ASSERT_TRUE(QDir(bank1).removeRecursively());
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"),
                  { QStringLiteral("-a"), saved.path() + QStringLiteral("/BANK1"), f.vol.root() }),
        0);
    ASSERT_EQ(bankFiles(f.vol.root()), afterFirst);
    // Counted with both imports recorded. The count has to hold while BANK1 is locked and go down
    // by one afterwards.
    const size_t kept = f.history().entries().size();
    {
        // The lock plays the other writer. The braces set how long it is held: canUndo() is asked
        // once inside them and once after them, with the same files on disk both times, so the
        // lock is the one thing that differs.
        BankLock writer(f.vol.root(), QStringLiteral("BANK1"));
        ASSERT_TRUE(writer.acquire(0));
        const BankHistory::Outcome o = f.history().canUndo();
        EXPECT_TRUE(o.ok()) << o.cause.toStdString();
        EXPECT_EQ(o.banks, QStringList { QStringLiteral("BANK0") }) << "the change before it is offered";
        EXPECT_EQ(f.history().entries().size(), kept) << "the change being made keeps its entry";
    }
    // No writer holds BANK1 and it is still as before: that change never landed, and goes.
    EXPECT_TRUE(f.history().canUndo().ok());
    // Asking is what drops the entry: after the lock was released, canUndo() ran and undo() had
    // not yet been called.
    EXPECT_EQ(f.history().entries().size(), kept - 1);
    ASSERT_TRUE(f.history().undo().ok());
}

TEST(HistoryUndo, RefusedForAnotherPedalAndWithNothingChanged)
{
    HistoryFixture f;
    ASSERT_TRUE(importInto(f, QStringLiteral("BANK1")));
    const std::string after = bankFiles(f.vol.root());
    // This id has made no change of its own, yet the answer is OtherPedal and not NothingToUndo,
    // so the user learns that there is something to undo and where.
    const BankHistory::Outcome o = f.history(QStringLiteral("serial-99999")).undo();
    EXPECT_EQ(o.refusal, BankHistory::Refusal::OtherPedal);
    EXPECT_EQ(o.cause, QStringLiteral("The last change was made on another pedal. Connect that pedal to undo it."));
    EXPECT_EQ(bankFiles(f.vol.root()), after);
    const std::vector<HistoryLog::Entry> mine = f.history().entries();
    ASSERT_EQ(mine.size(), 1u);
    // The id of the entry is a real one, so the refusal comes from the pedal and not from a failed
    // search. Naming an entry directly is no way round the rule that undo() keeps.
    EXPECT_EQ(
        f.history(QStringLiteral("serial-99999")).putBack(mine.front().id).refusal, BankHistory::Refusal::OtherPedal);
    EXPECT_EQ(bankFiles(f.vol.root()), after);
}

struct OutsideChange {
    const char* name;
    // Returns void so that ASSERT macros can be used inside. Such a failure leaves the lambda
    // only; the test that called it runs on.
    std::function<void(const VolumeFixture&)> change;
};

void PrintTo(const OutsideChange& c, std::ostream* os)
{
    *os << c.name;
}

class HistoryChangedOutsideTest : public ::testing::TestWithParam<OutsideChange> { };

// The pedal (or anyone) changed the bank after Brumo's import: Undo would lose that, so it
// refuses, and nothing is written.
TEST_P(HistoryChangedOutsideTest, UndoRefusesAndLeavesTheBank)
{
    HistoryFixture f;
    ASSERT_TRUE(importInto(f, QStringLiteral("BANK1")));
    GetParam().change(f.vol);
    const std::string changed = bankFiles(f.vol.root());
    const BankHistory::Outcome o = f.history().undo();
    EXPECT_EQ(o.refusal, BankHistory::Refusal::ChangedOutside);
    EXPECT_TRUE(o.cause.startsWith(QStringLiteral("BANK1 was changed on the pedal since"))) << o.cause.toStdString();
    EXPECT_EQ(bankFiles(f.vol.root()), changed);
    // The refused change keeps its entry. This differs from a change that never landed, whose
    // entry is dropped: here the old loop is still worth having, for instance through
    // exportLoop().
    EXPECT_EQ(f.history().entries().size(), 1u);
}

const OutsideChange kOutsideChanges[] = {
    { "NewTakeOfAnotherLength",
        [](const VolumeFixture& v) {
            // The import was half a second long, so a take of 0.9 gives the file another size as
            // well as another time.
            ASSERT_TRUE(testsupport::writePedalWav(v.loopPath(QStringLiteral("BANK1")), 0.9));
        } },
    { "SameLengthWrittenLater",
        [](const VolumeFixture& v) {
            const QString loop = v.loopPath(QStringLiteral("BANK1"));
            QByteArray bytes = readAll(loop);
            // XOR with a value other than zero changes the byte whatever it was, so the content
            // differs while the size stays the same.
            bytes[bytes.size() - 1] = static_cast<char>(bytes.at(bytes.size() - 1) ^ 0x55);
            struct stat st { };
            // Read before the rewrite, so the time set below counts from the import's own time:
            // seven seconds after it, however fast the test runs.
            ASSERT_EQ(::stat(loop.toLocal8Bit().constData(), &st), 0);
            ASSERT_TRUE(writeAll(loop, bytes));
            // A clock of coarse grain would give the rewrite the same time: make it differ.
            const struct timespec times[2] = { st.st_atim, { st.st_mtim.tv_sec + 7, st.st_mtim.tv_nsec } };
            ASSERT_EQ(::utimensat(AT_FDCWD, loop.toLocal8Bit().constData(), times, 0), 0);
        } },
    { "LoopDeleted", [](const VolumeFixture& v) { ASSERT_TRUE(QFile::remove(v.loopPath(QStringLiteral("BANK1")))); } },
    { "RecordRenamedByThePedal",
        [](const VolumeFixture& v) {
            // The loop is left as the import wrote it. A check that looked at the loop alone would
            // let Undo overwrite the new record.
            ASSERT_TRUE(v.writeRecord(
                QStringLiteral("BANK1"), TrackRecord::forImport(1, 9, QStringLiteral("Pedal")).toBytes()));
        } },
};

INSTANTIATE_TEST_SUITE_P(BehindBrumosBack, HistoryChangedOutsideTest, ::testing::ValuesIn(kOutsideChanges),
    [](const ::testing::TestParamInfo<OutsideChange>& info) { return std::string(info.param.name); });

TEST(HistoryPutBack, AnOldLoopGoesIntoAnotherBankWithThatBanksPosAndIsUndoneInTurn)
{
    HistoryFixture f;
    // Loop and record have to be read before the import, which replaces both. They are what the
    // entry is expected to hold.
    const QByteArray oldLoop = readAll(f.vol.loopPath(QStringLiteral("BANK1")));
    const QByteArray oldRecord = f.vol.record(QStringLiteral("BANK1"));
    ASSERT_TRUE(importInto(f, QStringLiteral("BANK1")));
    const std::string afterImport = bankFiles(f.vol.root());
    const std::vector<HistoryLog::Entry> entries = f.history().entries();
    ASSERT_EQ(entries.size(), 1u);

    // The second argument sends the old files to a bank other than the one they came from. BANK1
    // keeps the imported loop.
    const BankHistory::Outcome o = f.history().putBack(entries.front().id, QStringLiteral("BANK5"));
    ASSERT_TRUE(o.ok()) << o.cause.toStdString();
    EXPECT_EQ(readAll(f.vol.loopPath(QStringLiteral("BANK5"))), oldLoop);
    const QByteArray record = f.vol.record(QStringLiteral("BANK5"));
    // The length is given because the text holds zero bytes, at which a plain string would end.
    // These first five bytes carry the number of the bank: the record was made for bank 1 and has
    // to say 5 in BANK5. The next check wants the rest unchanged, the name included.
    EXPECT_EQ(record.left(5), QByteArray("0:5\0\0", 5));
    EXPECT_EQ(record.mid(5), oldRecord.mid(5));
    // Putting back is itself a recorded change, so Undo takes back that one and the earlier import
    // stays in place.
    ASSERT_TRUE(f.history().undo().ok());
    EXPECT_EQ(bankFiles(f.vol.root()), afterImport);

    QTemporaryDir out;
    const QString saved = out.filePath(QStringLiteral("old.wav"));
    // The entry of the import is still there after being put back once and after the Undo of that,
    // so its loop can be used any number of times.
    ASSERT_TRUE(f.history().exportLoop(entries.front().id, saved).ok());
    EXPECT_EQ(readAll(saved), oldLoop);
    EXPECT_EQ(f.history().putBack(QStringLiteral("20990101T000000000-000001-abcd")).refusal,
        BankHistory::Refusal::NoSuchEntry);
}

TEST(HistoryRecording, EntriesAreTheUsersOwnAndAnEmptyBankIsRecordedAsEmpty)
{
    HistoryFixture f;
    ASSERT_TRUE(importInto(f, QStringLiteral("BANK4")));
    const std::vector<HistoryLog::Entry> entries = f.history().entries();
    ASSERT_EQ(entries.size(), 1u);
    const HistoryLog::Entry& e = entries.front();
    EXPECT_EQ(e.operation, QStringLiteral("import"));
    EXPECT_EQ(e.bank, QStringLiteral("BANK4"));
    EXPECT_EQ(e.loop, HistoryLog::Kept::Absent);
    EXPECT_EQ(e.record, HistoryLog::Kept::Absent);
    EXPECT_FALSE(e.hadLoop());
    // The folder of the pedal, the folder of the entry and a file in it: others must be shut out
    // at each level. The mask leaves the permission bits, which have to be 0700 for a folder and
    // 0600 for a file.
    for (const QString& path :
        { HistoryLog::pedalFolder(f.historyDir.path(), kPedal), e.folder, e.filePath(HistoryLog::kEntryFile) }) {
        struct stat st { };
        ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path.toStdString();
    }
}

TEST(HistoryRecording, WithTheHistoryOffNothingIsKept)
{
    HistoryFixture f;
    HistoryRecorder::Binding off = f.binding();
    off.enabled = false;
    // The fixture's own binding of this volume is still alive. The test relies on the later one
    // being in force for as long as it exists.
    const HistoryRecorder::Bound bound(f.vol.root(), off);
    ASSERT_TRUE(importInto(f, QStringLiteral("BANK1")));
    EXPECT_TRUE(f.history().entries().empty());
    EXPECT_EQ(f.history().canUndo().refusal, BankHistory::Refusal::NothingToUndo);
}

// A history that cannot be written: the change is refused with the cause, the bank unchanged.
struct Unwritable {
    const char* name;
    // Makes the history unwritable; false: this machine cannot (the case is skipped).
    std::function<bool(HistoryFixture&, HistoryRecorder::Binding&)> make;
};

void PrintTo(const Unwritable& u, std::ostream* os)
{
    *os << u.name;
}

class HistoryUnwritableTest : public ::testing::TestWithParam<Unwritable> {
protected:
    void TearDown() override
    {
        // Runs after a failed or skipped test too. The result of umount is ignored because the
        // path may be one where nothing was mounted: HistoryFolderTakenByAFile moves the root as
        // well.
        if (!mounted.isEmpty())
            ::umount(mounted.toLocal8Bit().constData());
    }
    QString mounted;
};

TEST_P(HistoryUnwritableTest, TheChangeIsRefusedAndTheBankUnchanged)
{
    HistoryFixture f;
    HistoryRecorder::Binding b = f.binding();
    if (!GetParam().make(f, b))
        GTEST_SKIP() << "cannot make the history unwritable here";
    // A root that has moved may be a mount, so it is remembered for TearDown. With
    // DiskFullAsTheFreeSpaceSays the root stays where it was and nothing is noted.
    if (b.root != f.historyDir.path())
        mounted = b.root;
    const HistoryRecorder::Bound bound(f.vol.root(), b);
    const std::string before = bankFiles(f.vol.root());
    TransferCore::ImportOptions options;
    const TransferCore::Result r = TransferCore::importFile(
        f.source(QStringLiteral("big.wav"), 0.5, 523), f.bank(QStringLiteral("BANK1")), 1, options);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.cause.contains(QStringLiteral("Brumo could not keep a copy of BANK1 in its history")))
        << r.cause.toStdString();
    EXPECT_EQ(bankFiles(f.vol.root()), before);
    EXPECT_EQ(testsupport::hiddenLeftovers(f.vol.root()), QStringList {});
    // Import, swap and rename are tried in turn on the same volume, since each of them must refuse
    // on its own when no copy can be kept. The bytes are compared after each.
    const BankLibrary::Result swapped
        = BankLibrary::swap(f.vol.root(), QStringLiteral("BANK0"), QStringLiteral("BANK1"));
    EXPECT_FALSE(swapped.ok());
    EXPECT_EQ(bankFiles(f.vol.root()), before);
    BrumoModel bank = f.bank(QStringLiteral("BANK0"));
    EXPECT_FALSE(bank.writeName(QStringLiteral("Nope")));
    EXPECT_EQ(bankFiles(f.vol.root()), before);
}

const Unwritable kUnwritable[] = {
    { "DiskFullAsTheFreeSpaceSays",
        [](HistoryFixture&, HistoryRecorder::Binding& b) {
            // No disk is full here; just the answer is. A thousand bytes are less than the loop in
            // BANK1 takes, so the change has to be refused on the strength of the answer.
            b.freeSpace = [](const QString&) { return qint64(1000); };
            return true;
        } },
    { "TinyDiskThatFillsUp",
        [](HistoryFixture& f, HistoryRecorder::Binding& b) {
            // A one-page file system: the entry cannot be written whole.
            const QString at = f.sources.filePath(QStringLiteral("tiny"));
            QDir().mkpath(at);
            // Mounting needs privileges that an ordinary user lacks. False then makes the test
            // skip instead of fail.
            if (::mount("tmpfs", at.toLocal8Bit().constData(), "tmpfs", 0, "size=4k") != 0)
                return false;
            b.root = at;
            b.freeSpace = [](const QString&) { return qint64(-1); }; // the writes find out
            return true;
        } },
    { "HistoryFolderTakenByAFile",
        [](HistoryFixture& f, HistoryRecorder::Binding& b) {
            // The root is a plain file, so no folder can be made below it. The free space is left
            // as it is, so the refusal has to come from the failed creation.
            b.root = f.historyDir.filePath(QStringLiteral("history"));
            return writeAll(b.root, "not a folder");
        } },
};

INSTANTIATE_TEST_SUITE_P(History, HistoryUnwritableTest, ::testing::ValuesIn(kUnwritable),
    [](const ::testing::TestParamInfo<Unwritable>& info) { return std::string(info.param.name); });

TEST(HistoryBounds, TheOldestGoBeyondTheSizeButTheNewestTwentyStay)
{
    HistoryFixture f;
    HistoryRecorder::Binding small = f.binding();
    small.maxBytes = 1; // smaller than any entry
    const HistoryRecorder::Bound bound(f.vol.root(), small);
    // Five changes more than the number that stays. Each entry is over the size limit by itself,
    // so the rule for the newest ones is all that keeps any.
    for (int n = 0; n < HistoryLog::kKeepAtLeast + 5; ++n) {
        BrumoModel b = f.bank(QStringLiteral("BANK1"));
        ASSERT_TRUE(b.writeName(QStringLiteral("Name%1").arg(n)));
    }
    std::vector<HistoryLog::Entry> entries = f.history().entries();
    ASSERT_EQ(entries.size(), static_cast<size_t>(HistoryLog::kKeepAtLeast));
    // The list runs from newest to oldest, and an entry holds the record as it was before its
    // change. The entries of n = 0 to 4 are gone, so the oldest left is that of n = 5, which found
    // Name4 in the bank.
    EXPECT_EQ(TrackRecord::fromBytes(readAll(entries.back().filePath(HistoryLog::kRecordFile))).name(),
        QStringLiteral("Name4"));

    // With room enough, nothing goes.
    HistoryRecorder::Binding roomy = f.binding();
    // Takes over from the tight limit above, whose binding still exists. Three more renames then
    // add three entries and push none out.
    const HistoryRecorder::Bound again(f.vol.root(), roomy);
    for (int n = 0; n < 3; ++n) {
        BrumoModel b = f.bank(QStringLiteral("BANK1"));
        ASSERT_TRUE(b.writeName(QStringLiteral("More%1").arg(n)));
    }
    EXPECT_EQ(f.history().entries().size(), static_cast<size_t>(HistoryLog::kKeepAtLeast + 3));
}

// Entries that are not what Brumo wrote are skipped with a note; the good one is still undone.
struct Hostile {
    const char* name;
    // Damages a copy of a good entry at `entry` (its folder), or plants something beside it.
    std::function<void(const QString& pedalFolder, const QString& entry)> plant;
};

void PrintTo(const Hostile& h, std::ostream* os)
{
    *os << h.name;
}

class HistoryHostileTest : public ::testing::TestWithParam<Hostile> { };

TEST_P(HistoryHostileTest, IsSkippedAndTheGoodEntryStillUndoes)
{
    HistoryFixture f;
    const std::string before = bankFiles(f.vol.root());
    ASSERT_TRUE(importInto(f, QStringLiteral("BANK1")));
    const HistoryLog::Entry good = f.history().entries().front();
    const QString pedal = HistoryLog::pedalFolder(f.historyDir.path(), kPedal);
    // A later entry, made from the good one, then damaged: Undo would pick it first.
    const QString planted = pedal + QStringLiteral("/29990101T000000000-000001-abcd");
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), good.folder, planted }), 0);
    QByteArray text = readAll(planted + QStringLiteral("/entry"));
    // The entry states its id in its text as well as in the name of its folder. Both are changed
    // so that they agree, and the damage done by plant() is the one thing wrong with it.
    text.replace(good.id.toLatin1(), "29990101T000000000-000001-abcd");
    ASSERT_TRUE(QFile::remove(planted + QStringLiteral("/entry")));
    ASSERT_TRUE(writeAll(planted + QStringLiteral("/entry"), text));
    GetParam().plant(pedal, planted);

    QStringList notes;
    const std::vector<HistoryLog::Entry> listed = f.history().entries(&notes);
    // Skipping has to leave the good entry listed, and the note checked below tells that something
    // was passed over.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().id, good.id);
    EXPECT_FALSE(notes.isEmpty());
    ASSERT_TRUE(f.history().undo().ok());
    EXPECT_EQ(bankFiles(f.vol.root()), before);
}

// The old file has to go first, as symlink() and mkfifo() fail when the name is taken. If it
// cannot be removed, ASSERT returns and make() is not called.
void replaceWith(const QString& path, const std::function<void()>& make)
{
    ASSERT_TRUE(QFile::remove(path));
    make();
}

const Hostile kHostile[] = {
    { "LoopIsALinkOutOfTheHistory",
        [](const QString&, const QString& e) {
            replaceWith(e + QStringLiteral("/LOOPER.WAV"), [&] {
                ASSERT_EQ(::symlink("/etc/passwd", (e + QStringLiteral("/LOOPER.WAV")).toLocal8Bit().constData()), 0);
            });
        } },
    { "EntryFileIsALink",
        [](const QString&, const QString& e) {
            // The link leads to the true entry file in the same folder, so the content read
            // through it would be right. It has to be turned down for being a link.
            ASSERT_TRUE(QFile::rename(e + QStringLiteral("/entry"), e + QStringLiteral("/real")));
            ASSERT_EQ(::symlink("real", (e + QStringLiteral("/entry")).toLocal8Bit().constData()), 0);
        } },
    { "RecordIsAFifo",
        [](const QString&, const QString& e) {
            // Opening a fifo for reading normally waits until someone writes. Code that opened it
            // without looking at its type first could hang here rather than fail.
            replaceWith(e + QStringLiteral("/RECORD"),
                [&] { ASSERT_EQ(::mkfifo((e + QStringLiteral("/RECORD")).toLocal8Bit().constData(), 0600), 0); });
        } },
    { "EntryFolderIsALink",
        [](const QString&, const QString& e) {
            ASSERT_TRUE(QDir(e).removeRecursively());
            ASSERT_EQ(::symlink("/tmp", e.toLocal8Bit().constData()), 0);
        } },
    { "HugeLoopSizeClaimed",
        [](const QString&, const QString& e) {
            QByteArray text = readAll(e + QStringLiteral("/entry"));
            const qsizetype at = text.indexOf("loop-bytes=");
            // Replaces the one line from the key up to its line end, which stays. With
            // "loop-bytes=120" the length works out at 14 characters.
            text.replace(at, text.indexOf('\n', at) - at, "loop-bytes=99999999999999");
            ASSERT_TRUE(QFile::remove(e + QStringLiteral("/entry")));
            ASSERT_TRUE(writeAll(e + QStringLiteral("/entry"), text));
        } },
    { "LoopShorterThanTheEntrySays",
        [](const QString&, const QString& e) { ASSERT_TRUE(QFile::resize(e + QStringLiteral("/LOOPER.WAV"), 10)); } },
    { "BankNameWithDotDot",
        [](const QString&, const QString& e) {
            QByteArray text = readAll(e + QStringLiteral("/entry"));
            // Joined to a folder, this name would lead two levels up and out of it. The entry is
            // otherwise as it was.
            text.replace("bank=BANK1", "bank=../../BANK1");
            ASSERT_TRUE(QFile::remove(e + QStringLiteral("/entry")));
            ASSERT_TRUE(writeAll(e + QStringLiteral("/entry"), text));
        } },
    { "AnotherPedalsEntryCopiedIn",
        [](const QString&, const QString& e) {
            QByteArray text = readAll(e + QStringLiteral("/entry"));
            // The entry lies in the folder of this pedal but names another one. The place where it
            // was found must not count for more than what it says.
            text.replace(kPedal.toLatin1(), "serial-1");
            ASSERT_TRUE(QFile::remove(e + QStringLiteral("/entry")));
            ASSERT_TRUE(writeAll(e + QStringLiteral("/entry"), text));
        } },
    { "EntryFileLargerThanAnyOfOurs",
        [](const QString&, const QString& e) {
            QFile file(e + QStringLiteral("/entry"));
            ASSERT_TRUE(file.open(QIODevice::Append));
            // The filler alone is as long as the limit and is added to the text already there, so
            // the file ends up over the limit whatever its value is.
            file.write(QByteArray(HistoryLog::kMaxEntryFileBytes, '#'));
        } },
    { "NameNotOfOurForm",
        [](const QString& pedal, const QString& e) {
            // The entry itself is undamaged; only the name of its folder is wrong. A leading dot
            // makes it a hidden one on Unix, and the test still expects a note about it.
            ASSERT_TRUE(QFile::rename(e, pedal + QStringLiteral("/..evil")));
        } },
};

INSTANTIATE_TEST_SUITE_P(NotOurs, HistoryHostileTest, ::testing::ValuesIn(kHostile),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

} // namespace
