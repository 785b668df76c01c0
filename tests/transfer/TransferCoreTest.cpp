/*
 * Runs imports and exports between sound files in a temporary folder and a small made-up pedal
 * volume, then checks the returned result and the files left on disk. Each test gets a fresh
 * volume with an empty BANK1 and a BANK3 that holds a loop, scanned once before the test body
 * starts. Failure tests end with the same transfer left alone, to show that the refusal came from
 * the condition set up. Later tests swap a source after it is opened, compare the handed-over
 * waveform summary with one computed from the written loop, and step into the writer through its
 * hook to change a staged loop before the commit note exists.
 */
#include "transfer/TransferCore.h"

#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "audio/AudioSource.h"
#include "audio/WaveformPeaks.h"
#include "device/BankCommit.h"
#include "device/BankLock.h"
#include "device/BankScan.h"
#include "formats/TrackRecord.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

using TransferCore::Failure;

// Each way an import or export can fail is told apart, and none of them changes the bank.
class TransferCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK1"), QStringLiteral("Empty"));
        vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Old"), 1.0, 1);
        banks = BankScan::scanVolume(vol.root()).value();
        wav = files.filePath(QStringLiteral("Loop.wav"));
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // source sound.
        ASSERT_TRUE(testsupport::writePedalWav(wav, 0.2));
    }
    // The index is the place in the scan, not the bank's number: 0 is BANK1 and 1 is BANK3. The
    // models are not scanned again after an import, so they keep describing the volume as SetUp
    // left it.
    const BrumoModel& bank(int i) const { return banks[static_cast<size_t>(i)]; }

    VolumeFixture vol;
    QTemporaryDir files;
    std::vector<BrumoModel> banks;
    QString wav;
};

TEST_F(TransferCoreTest, ImportFailuresAreToldApartAndLeaveTheBank)
{
    const QString text = files.filePath(QStringLiteral("notes.wav"));
    ASSERT_TRUE(testsupport::writeAll(text, "not audio at all"));
    // Only names the lock. It is acquired in the last case, so the cases before it meet a free
    // bank.
    BankLock holder(vol.root(), QStringLiteral("BANK3"));

    struct Case {
        const char* what;
        QString source;
        // Left empty by the cases whose source alone causes the failure; the loop tests it before
        // calling, because calling an empty std::function throws.
        std::function<void(TransferCore::ImportOptions&)> setUp;
        Failure expected;
        QString causeStart;
    };
    const Case cases[] = {
        { "a folder", files.path(), {}, Failure::NotARegularFile, files.path() + QStringLiteral(" is not a regular") },
        { "a missing file", files.filePath(QStringLiteral("gone.wav")), {}, Failure::NotARegularFile,
            files.filePath(QStringLiteral("gone.wav")) },
        { "not audio", text, {}, Failure::NotAudio, text + QStringLiteral(" is not audio") },
        { "no room", wav,
            [](TransferCore::ImportOptions& o) { o.freeSpace = [](const QString&) { return qint64 { 1000 }; }; },
            Failure::NoSpace, QString() },
        { "stopped by the caller", wav,
            [](TransferCore::ImportOptions& o) { o.progress = [](double) { return false; }; }, Failure::Stopped,
            QString() },
        { "another writer", wav,
            [&](TransferCore::ImportOptions&) {
                // The lock and the wait setting outlast this case until the loop ends, so the case
                // has to stay last: any case after it would find BANK3 taken. A failed ASSERT here
                // leaves only the lambda, not the test.
                ASSERT_TRUE(holder.acquire(0));
                qputenv("BRUMO_BANK_LOCK_WAIT_MS", "0");
            },
            Failure::BankBusy, QStringLiteral("BANK3 is in use by ") },
    };
    const auto before = vol.snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferCore::ImportOptions options;
        if (c.setUp)
            c.setUp(options);
        const TransferCore::Result r = TransferCore::importFile(c.source, bank(1), 1, options);
        EXPECT_EQ(r.failure, c.expected);
        EXPECT_FALSE(r.cause.isEmpty());
        EXPECT_TRUE(r.cause.startsWith(c.causeStart)) << r.cause.toStdString();
        // This list hides the fixture's folder of the same name inside the loop. Comparing keys
        // catches a staged file or a lock that a failed import left behind.
        QStringList files = vol.snapshot().keys();
        files.removeAll(BankLock::lockPath(vol.root(), QStringLiteral("BANK3"))); // the other writer's
        EXPECT_EQ(files, before.keys());
    }
    // Both the setting and the lock must go before the closing import, which would otherwise end
    // in BankBusy as well.
    qunsetenv("BRUMO_BANK_LOCK_WAIT_MS");
    holder.release();

    // And the same import, undisturbed, succeeds.
    EXPECT_TRUE(TransferCore::importFile(wav, bank(1), 1).ok());
    EXPECT_EQ(testsupport::readAll(vol.loopPath(QStringLiteral("BANK3"))), testsupport::readAll(wav));
}

// Every check and the copy or conversion read the source the import opened: once open, its
// name may lead to another file and the import still takes what was opened, exactly as an
// import of an untouched copy does.
TEST_F(TransferCoreTest, AnImportReadsOnlyTheSourceItOpened)
{
    struct Case {
        const char* what;
        int format;
        int rate;
        int channels;
    };
    const Case cases[] = {
        { "the pedal's own format, copied as it is", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1 },
        { "16-bit stereo at 48 kHz, converted", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2 },
        { "MPEG audio, decoded to its last frame", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1 },
    };
    // The file's base name matters: the record is later expected to carry the name Opened.
    const QString path = files.filePath(QStringLiteral("Opened.wav"));
    const QString twin = files.filePath(QStringLiteral("Twin.wav"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From the second case on, both files are left over from the round before, and QFile::copy
        // refuses to write over an existing twin.
        QFile::remove(path);
        QFile::remove(twin);
        ASSERT_TRUE(testsupport::writeSound(
            path, c.format, c.rate, c.channels, testsupport::sine(440, 0.5, c.rate, 0.3, c.channels)));
        ASSERT_TRUE(QFile::copy(path, twin));
        std::optional<AudioSource> source = AudioSource::open(path);
        ASSERT_TRUE(source.has_value());
        // Removing first makes the next write create a new file under the old name. Writing into
        // the existing file would change the very data the open source still reads.
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(testsupport::writeAll(path, "not audio at all"));

        const TransferCore::Result opened = TransferCore::importFile(*source, bank(1), 1);
        ASSERT_TRUE(opened.ok()) << opened.cause.toStdString();
        // The twin has the same bytes as the opened source, so whatever conversion is applied,
        // both banks must end up with identical loops.
        const TransferCore::Result copy = TransferCore::importFile(twin, bank(0), 0);
        ASSERT_TRUE(copy.ok()) << copy.cause.toStdString();
        const QByteArray loop = testsupport::readAll(vol.loopPath(QStringLiteral("BANK3")));
        EXPECT_EQ(loop, testsupport::readAll(vol.loopPath(QStringLiteral("BANK1"))));
        // Only this format is copied unchanged and can be compared with its source. The two
        // converted cases are compared with each other's import alone.
        if (c.format == (SF_FORMAT_WAV | SF_FORMAT_PCM_32)) {
            EXPECT_EQ(loop, testsupport::readAll(twin));
        }
        const auto record = TrackRecord::readFile(vol.bank(QStringLiteral("BANK3")) + QStringLiteral("/BANK3.INF"));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->name(), QStringLiteral("Opened"));
        // The expected value is a byte count that leaves out the first 44 bytes of the loop file:
        // a loop of 1044 bytes needs a totaltime of 1000.
        EXPECT_EQ(record->totaltime(), static_cast<quint32>(loop.size() - 44));
    }
}

TEST_F(TransferCoreTest, ExportFailuresAreToldApart)
{
    const QString target = files.filePath(QStringLiteral("out.wav"));
    EXPECT_EQ(TransferCore::exportLoop(bank(0), target).failure, Failure::NoLoop);
    EXPECT_EQ(TransferCore::exportLoop(bank(1), files.path()).failure, Failure::NotARegularFile);
    EXPECT_EQ(TransferCore::exportLoop(bank(1), target, [](double) { return false; }).failure, Failure::Stopped);
    // The stopped export must not leave a partial file under the target name, which the successful
    // export below then uses.
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(TransferCore::exportLoop(bank(1), files.filePath(QStringLiteral("no/such/folder.wav"))).failure,
        Failure::NotARegularFile);
    EXPECT_TRUE(TransferCore::exportLoop(bank(1), target).ok());
    EXPECT_EQ(testsupport::readAll(target), testsupport::readAll(vol.loopPath(QStringLiteral("BANK3"))));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would raise the
    // count.
    EXPECT_EQ(QDir(files.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // Loop.wav, out.wav
}

TEST_F(TransferCoreTest, AConvertedImportHandsOverTheNewLoopsOverview)
{
    // Long enough that the summary keeps only the edges' neighbourhoods, and resampled.
    const QString source = files.filePath(QStringLiteral("Long.wav"));
    ASSERT_TRUE(testsupport::writeSound(
        source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(333.0, 0.6, 48000, 13.0, 2)));
    TransferCore::ImportOptions options;
    // Normalizing changes the sample values, so a summary taken from the source instead of the
    // finished loop would fail the comparison below.
    options.normalizeLufs = -14.0;
    const TransferCore::Result r = TransferCore::importFile(source, bank(0), 0, options);
    ASSERT_TRUE(r.ok()) << r.cause.toStdString();
    ASSERT_TRUE(r.peaks);

    const QString loop = vol.loopPath(QStringLiteral("BANK1"));
    // Reads the written file on its own, which gives a reference that owes nothing to the import's
    // summary.
    const WaveformPeaks::Result read = WaveformPeaks::compute(loop);
    ASSERT_TRUE(read.summary) << read.error.toStdString();
    EXPECT_EQ(r.stamp, read.stamp) << "the renamed loop keeps the size and time it was stamped with";
    EXPECT_EQ(r.peaks->frames, read.summary->frames);
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the size of
    // one.
    ASSERT_EQ(r.peaks->buckets.size(), read.summary->buckets.size());
    for (size_t b = 0; b < read.summary->buckets.size(); ++b) {
        ASSERT_EQ(r.peaks->buckets[b].min, read.summary->buckets[b].min) << "bucket " << b;
        ASSERT_EQ(r.peaks->buckets[b].max, read.summary->buckets[b].max) << "bucket " << b;
    }

    // The overview's cache, seeded as the window seeds it, answers without reading a sample.
    WaveformPeakCache cache;
    QSignalSpy ready(&cache, &WaveformPeakCache::ready);
    cache.seed(loop, r.stamp, r.peaks);
    cache.request(loop);
    // wait() counts only signals that arrive after it starts, so this also relies on the cache
    // answering from the event loop and not inside request().
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_TRUE(ready.at(0).at(2).toBool()) << "answered from the cache";
    EXPECT_EQ(cache.computations(), 0);

    // A loop copied as it is has no summary: the overview reads it as before.
    const TransferCore::Result copied = TransferCore::importFile(wav, bank(0), 0);
    ASSERT_TRUE(copied.ok()) << copied.cause.toStdString();
    EXPECT_FALSE(copied.peaks);
}

// The commit note holds the print of the loop as it was written and synced, read through the
// descriptor it was written on. A staged loop changed after that and renamed into place is not
// the import's loop: whoever finds the note after a kill between the renames must not finish
// the write with it. An untouched loop is finished, whether converted or copied as it is.
enum class Tamper { None, CutShort, Overwritten };

struct StagedLoopCase {
    const char* name;
    bool converted;
    Tamper tamper;
    BankCommit::Outcome expect;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as the
// struct; failures then show the case name instead of raw bytes.
void PrintTo(const StagedLoopCase& c, std::ostream* os)
{
    *os << c.name;
}

class StagedLoopPrintTest : public TransferCoreTest, public ::testing::WithParamInterface<StagedLoopCase> { };

TEST_P(StagedLoopPrintTest, TheNoteKnowsTheLoopAsWritten)
{
    const StagedLoopCase& c = GetParam();
    QString source = wav;
    if (c.converted) {
        source = files.filePath(QStringLiteral("Resampled.wav"));
        ASSERT_TRUE(testsupport::writeSound(
            source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, testsupport::sine(220.0, 0.5, 48000, 0.5, 2)));
    }
    const QString folder = vol.bank(QStringLiteral("BANK3"));
    std::optional<BankCommit::Outcome> found;
    TransferCore::ImportOptions options;
    // Called by the import at its steps, so the test can act in the middle of a write. An ASSERT
    // that fails inside returns from the hook only, and the import carries on.
    options.writerHook = [&](BankWriter::Step s) {
        if (s == BankWriter::Step::RecordStaged && c.tamper != Tamper::None) {
            // After the loop was sealed, before the note: the stick or another program changes it.
            const QStringList staged
                = QDir(folder).entryList({ QStringLiteral(".LOOPER.WAV.*") }, QDir::Files | QDir::Hidden);
            ASSERT_EQ(staged.size(), 1);
            // The file closes at the end of this block, so the change has reached the file before
            // the writer goes on to its note.
            QFile f(folder + QLatin1Char('/') + staged.first());
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            if (c.tamper == Tamper::CutShort) {
                // Takes off one mono 32-bit sample, which changes the length. The other branch
                // rewrites the same four bytes and keeps the length, so a check of size alone
                // would miss it.
                ASSERT_TRUE(f.resize(f.size() - 4));
            } else {
                ASSERT_TRUE(f.seek(f.size() - 4));
                ASSERT_EQ(f.write(QByteArray(4, '\x55')), 4);
            }
        }
        if (s == BankWriter::Step::LoopInPlace) {
            // The state a kill here leaves, as the next visitor finds it.
            const std::optional<BankCommit::Note> note = BankCommit::readNote(folder);
            ASSERT_TRUE(note);
            // Runs while the import is still between its renames. The import then continues, and
            // must still report success whatever the outcome was here.
            found = BankCommit::finish(folder, QStringLiteral("BANK3"), *note);
        }
    };
    const TransferCore::Result r = TransferCore::importFile(source, bank(1), 1, options);
    ASSERT_TRUE(r.ok()) << r.cause.toStdString();
    // Stays empty if the hook never reached LoopInPlace or found no note, which keeps the
    // comparison below from reading an empty optional.
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.expect);
}

// The names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Imports, StagedLoopPrintTest,
    ::testing::Values(StagedLoopCase { "Converted", true, Tamper::None, BankCommit::Outcome::RolledForward },
        StagedLoopCase { "Copied", false, Tamper::None, BankCommit::Outcome::RolledForward },
        StagedLoopCase { "ConvertedThenCutShort", true, Tamper::CutShort, BankCommit::Outcome::Dropped },
        StagedLoopCase { "CopiedThenCutShort", false, Tamper::CutShort, BankCommit::Outcome::Dropped },
        StagedLoopCase { "ConvertedThenOverwritten", true, Tamper::Overwritten, BankCommit::Outcome::Dropped }),
    [](const ::testing::TestParamInfo<StagedLoopCase>& info) { return std::string(info.param.name); });

} // namespace
