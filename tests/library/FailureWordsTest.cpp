// What a person reads when pedal work fails is the core's cause, after a fixed first line (the
// window's alert, brumoctl's second line). It says what happened and what to do in the user's
// words: banks by name, their own files by path, never where the pedal is mounted, a path inside
// it, a lock file or the cache.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankLock.h"
#include "device/BankScan.h"
#include "library/BankLibrary.h"
#include "transfer/TransferCore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testsupport::readAll;

// Failing's callback takes the fixture by reference while the fixture is parameterised on Failing,
// so one of the two has to be declared first. A reference to an incomplete type is enough for the
// signature.
class FailureWordsTest;

// One way for pedal work to fail: run brings the failure about on a fresh fixture and hands back
// the text, says is the part that must appear in it. The checks for internals are the same for
// every case and stay in the test body.
struct Failing {
    const char* name;
    std::function<QString(FailureWordsTest&)> run; // the words the person reads
    QString says; // a part of them
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const Failing& f, std::ostream* os)
{
    *os << f.name;
}

// The members are public because the lambdas in the case list are not members and reach them
// through the reference they are given.
class FailureWordsTest : public ::testing::TestWithParam<Failing> {
public:
    void SetUp() override
    {
        // The bank folders exist by now, since the initialisers of bank3 and bank4 ran before
        // SetUp. The two loops differ in length and pitch, so one bank's loop can't pass for the
        // other's.
        ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK3")), 0.4, 440));
        ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK4")), 0.3, 550));
        source = files.filePath(QStringLiteral("Song.wav"));
        ASSERT_TRUE(testsupport::writePedalWav(source, 0.2, 660));
        archive = files.filePath(QStringLiteral("pedal.tar"));
    }
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run after this one. Unsetting it when the case never set it does no harm.
    void TearDown() override { qunsetenv("BRUMO_BANK_LOCK_WAIT_MS"); }

    BrumoModel bank(const QString& code) const
    {
        // Scans afresh on each call, so the model shows the volume as it is at that moment. A scan
        // without a result throws at value(), and a code that isn't found gives a default-made
        // model.
        const std::optional<std::vector<BrumoModel>> banks = BankScan::scanVolume(vol.root());
        for (const BrumoModel& b : banks.value())
            if (b.FolderMusicName == code)
                return b;
        return {};
    }
    // Another writer holds BANK3 and does not let go.
    void holdBank3()
    {
        // A failed assertion here leaves only this helper, not the case that called it. The lock
        // stays held after the return because holder is a member of the fixture.
        ASSERT_TRUE(holder.acquire(0));
        qputenv("BRUMO_BANK_LOCK_WAIT_MS", "0");
    }
    // A backup whose BANK3 and BANK4 hold other loops than the pedal's.
    void makeOtherBackup() const
    {
        VolumeFixture other;
        // Lengths of 0.6 and 0.7 against the pedal's 0.4 and 0.3, so a restored loop can be told
        // from the one it replaced.
        other.addBank(QStringLiteral("BANK3"), QStringLiteral("Backed 3"), 0.6, 0);
        other.addBank(QStringLiteral("BANK4"), QStringLiteral("Backed 4"), 0.7, 1);
        ASSERT_TRUE(BankLibrary::backup(other.root(), archive).ok());
    }

    static BankLibrary::Options full()
    {
        BankLibrary::Options o;
        // Answers 1000 bytes for whatever path is asked, so the pedal counts as full without a
        // disk being filled.
        o.freeSpace = [](const QString&) { return qint64 { 1000 }; };
        return o;
    }

    // Must stay above bank3, bank4 and holder: members are initialised in the order of
    // declaration, and all three use vol. They are also destroyed before it.
    VolumeFixture vol { QStringLiteral("pedal") };
    QTemporaryDir files;
    QString source;
    QString archive;
    const QString bank3 = vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Three"), -1, 0);
    const QString bank4 = vol.addBank(QStringLiteral("BANK4"), QStringLiteral("Four"), -1, 1);
    // Made for every case, but acquire is called only in holdBank3, so the other cases run with
    // the bank free.
    BankLock holder { vol.root(), QStringLiteral("BANK3") };
};

TEST_P(FailureWordsTest, SaysWhatHappenedWithoutInternals)
{
    const QString said = GetParam().run(*this);
    EXPECT_TRUE(said.contains(GetParam().says)) << said.toStdString();
    EXPECT_FALSE(said.contains(vol.root())) << said.toStdString();
    // Wider than the check above: it also catches a path beside the volume, such as the "-pulled"
    // folder of the disconnect case.
    EXPECT_FALSE(said.contains(QFileInfo(vol.root()).path())) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral(".lock"))) << said.toStdString();
    // Three forms give a path away: "BANK3/", "/BANK3" and a slash followed by a dot, as in a
    // hidden file's path. A plain "BANK3's LOOPER.WAV" matches none of them and is allowed.
    static const QRegularExpression bankPath(QStringLiteral("BANK[0-9]+/|/BANK[0-9]+|/\\."));
    EXPECT_FALSE(bankPath.match(said).hasMatch()) << said.toStdString();
    // The location can come back empty, and every string contains the empty string, so without the
    // isEmpty test the check would fail for no reason.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    EXPECT_TRUE(cache.isEmpty() || !said.contains(cache)) << said.toStdString();
}

// Stops before the holder is named, so the cases pin which bank is busy but not how its user is
// described.
const QString kBusy = QStringLiteral("BANK3 is in use by ");
const QString kTryLater = QStringLiteral("; try again when it has finished");
const QString kFull = QStringLiteral("No space left on the pedal: ");

INSTANTIATE_TEST_SUITE_P(Failures, FailureWordsTest,
    ::testing::Values(Failing { "ImportIntoABankInUse",
                          [](FailureWordsTest& t) {
                              t.holdBank3();
                              return TransferCore::importFile(t.source, t.bank(QStringLiteral("BANK3")), 0).cause;
                          },
                          kTryLater },
        Failing { "BackupWhileABankIsInUse",
            [](FailureWordsTest& t) {
                t.holdBank3();
                const BankLibrary::Result r = BankLibrary::backup(t.vol.root(), t.archive);
                // EXPECT rather than ASSERT, since a fatal assertion needs a function returning
                // void and this lambda returns the text.
                EXPECT_FALSE(QFile::exists(t.archive));
                return r.cause;
            },
            kBusy },
        Failing { "RestoreIntoABankInUse",
            [](FailureWordsTest& t) {
                t.makeOtherBackup();
                t.holdBank3();
                return BankLibrary::restore(t.vol.root(), t.archive).cause;
            },
            kBusy },
        Failing { "ImportOnAFullPedal",
            [](FailureWordsTest& t) {
                TransferCore::ImportOptions o;
                // The import has an options type of its own, so only the free-space query is taken
                // over from full().
                o.freeSpace = FailureWordsTest::full().freeSpace;
                return TransferCore::importFile(t.source, t.bank(QStringLiteral("BANK3")), 0, o).cause;
            },
            kFull },
        Failing { "SwapOnAFullPedal",
            [](FailureWordsTest& t) {
                return BankLibrary::swap(
                    t.vol.root(), QStringLiteral("BANK3"), QStringLiteral("BANK4"), FailureWordsTest::full())
                    .cause;
            },
            kFull },
        Failing { "CopyOnAFullPedal",
            [](FailureWordsTest& t) {
                return BankLibrary::copy(
                    t.vol.root(), QStringLiteral("BANK3"), QStringLiteral("BANK4"), FailureWordsTest::full())
                    .cause;
            },
            kFull },
        // The pedal pulled out after the backup's first block: the files still open read on,
        // the others are gone. No archive is left that would empty banks when restored.
        Failing { "BackupWhenThePedalIsPulledOut",
            [](FailureWordsTest& t) {
                // A sibling of the root, so the rename stays within one file system and files
                // already open remain readable.
                const QString away = t.vol.root() + QStringLiteral("-pulled");
                BankLibrary::Options o;
                o.progress = [&](double) {
                    // Progress may be reported again after the rename; by then the root is gone
                    // and there is nothing left to move.
                    if (QFileInfo::exists(t.vol.root())) {
                        EXPECT_TRUE(QDir().rename(t.vol.root(), away));
                    }
                    return true;
                };
                const BankLibrary::Result r = BankLibrary::backup(t.vol.root(), t.archive, o);
                EXPECT_FALSE(QFile::exists(t.archive));
                // Looks at the whole folder, hidden files included, so a half-written archive
                // under a temporary name would show up as well. Song.wav is there from SetUp.
                EXPECT_EQ(QDir(t.files.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "Song.wav" });
                return r.cause;
            },
            QStringLiteral("The pedal was disconnected during the backup; nothing was written.") },
        // Stopped once BANK3 was written: BANK3 holds the backup's loop, BANK4 its own.
        Failing { "RestoreStoppedBetweenBanks",
            [](FailureWordsTest& t) {
                t.makeOtherBackup();
                const QByteArray old3 = readAll(t.vol.loopPath(QStringLiteral("BANK3")));
                const QByteArray old4 = readAll(t.vol.loopPath(QStringLiteral("BANK4")));
                BankLibrary::Options o;
                // Returning false asks the restore to stop, here at the first report above 0.9.
                // The checks below need that point to lie after BANK3 is written and before BANK4
                // is.
                o.progress = [](double f) { return f <= 0.9; };
                const BankLibrary::Result r = BankLibrary::restore(t.vol.root(), t.archive, {}, o);
                EXPECT_EQ(r.failure, BankLibrary::Failure::Stopped);
                EXPECT_NE(readAll(t.vol.loopPath(QStringLiteral("BANK3"))), old3);
                EXPECT_EQ(readAll(t.vol.loopPath(QStringLiteral("BANK4"))), old4);
                // The words come from restoreStoppedText, which builds them from the result, and
                // not from cause as in the other cases.
                return BankLibrary::restoreStoppedText(r);
            },
            QStringLiteral("Restore stopped: BANK3 now holds the backup's loop; BANK4 still holds its own.") },
        Failing { "ExportOfALoopThatIsAFifo",
            [](FailureWordsTest& t) {
                // Taken while the loop is still a regular file, so the export gets a model from an
                // ordinary scan and meets the FIFO only when it turns to the path.
                const BrumoModel b = t.bank(QStringLiteral("BANK3"));
                EXPECT_TRUE(QFile::remove(t.vol.loopPath(QStringLiteral("BANK3"))));
                // mkfifo fails if the path exists, hence the removal first. Opening a FIFO to read
                // normally blocks until a writer comes, so an export that simply opened it would
                // hang here.
                EXPECT_EQ(::mkfifo(QFile::encodeName(t.vol.loopPath(QStringLiteral("BANK3"))).constData(), 0644), 0);
                return TransferCore::exportLoop(b, t.files.filePath(QStringLiteral("out.wav"))).cause;
            },
            QStringLiteral("BANK3's LOOPER.WAV is a FIFO, not a regular file") }),
    [](const ::testing::TestParamInfo<Failing>& info) { return std::string(info.param.name); });

} // namespace
