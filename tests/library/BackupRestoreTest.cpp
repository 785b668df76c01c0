// Backups made from a pedal and restored onto another one: byte for byte, and nothing at all
// from an archive that is damaged, cut or not ours.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "formats/BlockMap.h"
#include "library/BackupArchive.h"
#include "library/BankLibrary.h"

#include <QDir>
#include <QFile>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace {

using testsupport::readAll;
using testsupport::writeAll;

// Every bank file below the root (no lock files, no hidden leftovers) with its content's hash.
QMap<QString, QByteArray> bankFiles(const QString& root)
{
    // Keyed by path and sorted, so two volumes can be compared with == whatever order the folders
    // are listed in.
    QMap<QString, QByteArray> files;
    for (const QString& code : QDir(root).entryList({ QStringLiteral("BANK*") }, QDir::Dirs)) {
        // The folder gets an entry of its own; otherwise a bank without files would look the same
        // as a missing one.
        files.insert(code + QLatin1Char('/'), "folder");
        // Hidden files are listed too, so anything left inside a bank folder shows up as a
        // difference.
        for (const QString& name : QDir(root + QLatin1Char('/') + code).entryList(QDir::Files | QDir::Hidden)) {
            QFile f(root + QLatin1Char('/') + code + QLatin1Char('/') + name);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            // The hash reads from the open file piece by piece, which keeps a loop of 222 MB out
            // of memory.
            QCryptographicHash sum(QCryptographicHash::Sha1);
            sum.addData(&f);
            files.insert(code + QLatin1Char('/') + name, QByteArray::number(f.size()) + ':' + sum.result().toHex());
        }
    }
    return files;
}

// A bank as the pedal keeps it: record, block map and loop, each optional.
void writeBank(
    const VolumeFixture& vol, const QString& code, int row, const QByteArray& name, qint64 loopBytes, bool sparse)
{
    vol.addBank(code);
    // The record is made without a name and the name's raw bytes are laid over it, so they stand
    // in the record exactly as the test gave them. The copy checks no bounds: a name must fit the
    // space after kNameOffset, and 32 bytes is the longest used here.
    TrackRecord record = TrackRecord::forImport(row, static_cast<std::uint32_t>(loopBytes), QString());
    std::copy(name.begin(), name.end(), record.infor.begin() + TrackRecord::kNameOffset);
    ASSERT_TRUE(vol.writeRecord(code, record.toBytes()));
    ASSERT_TRUE(writeAll(
        vol.bank(code) + QStringLiteral("/SYS.SYS"), BlockMap::forAudioBytes(static_cast<std::uint32_t>(loopBytes))));
    QFile loop(vol.loopPath(code));
    ASSERT_TRUE(loop.open(QIODevice::WriteOnly));
    // Only the RIFF tag and zeros. The loops are compared as bytes in these tests and not read as
    // audio, so the header need not be a true one.
    QByteArray head(44, '\0');
    head.replace(0, 4, "RIFF");
    loop.write(head);
    if (sparse) {
        ASSERT_TRUE(loop.resize(44 + loopBytes)); // a hole: 21 minutes without the disk cost
        // The last three bytes are not zero, so a copy that loses its end or fills it with zeros
        // gets another hash. A sparse loop therefore needs at least three bytes of audio.
        ASSERT_TRUE(loop.seek(44 + loopBytes - 3));
        loop.write("end");
    } else {
        // The pattern starts from the loop's length, so banks of different sizes differ in content
        // too: 5000 bytes start with 136, 5003 with 139. The step of 131 runs through all 256 byte
        // values before it repeats, which shows up shifted or swapped pieces.
        QByteArray audio(static_cast<qsizetype>(loopBytes), '\0');
        for (qsizetype i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<char>((i * 131 + loopBytes) & 0xff);
        loop.write(audio);
    }
}

// `build` fills the first pedal, and `zip` picks the archive's file name and with it the format
// asked for.
struct RoundTrip {
    const char* name;
    std::function<void(const VolumeFixture&)> build;
    bool zip;
};

void PrintTo(const RoundTrip& r, std::ostream* os)
{
    *os << r.name;
}

class BackupRoundTripTest : public ::testing::TestWithParam<RoundTrip> { };

// The second pedal has other loops in every bank; after the restore it is the first one.
TEST_P(BackupRoundTripTest, RestoreOnAnotherPedalReproducesEveryFile)
{
    VolumeFixture first;
    GetParam().build(first);
    VolumeFixture second;
    // Sizes run from 12293 bytes in BANK0 to 135173 in BANK10 and match no loop of the round
    // trips, so a bank the restore passed over cannot go unnoticed. Most are longer than the loop
    // that replaces them, so an old tail left behind would show as well.
    for (int n = 0; n < 11; ++n)
        writeBank(
            second, QStringLiteral("BANK%1").arg(n), n, "Other " + QByteArray::number(n), 12288 * (n + 1) + 5, false);
    QTemporaryDir out;
    const QString archive = out.filePath(GetParam().zip ? QStringLiteral("pedal.zip") : QStringLiteral("pedal.tar"));

    // Below any real fraction, so a first report of 0 counts as progress.
    double lastProgress = -1;
    bool progressMonotonic = true;
    BankLibrary::Options options;
    options.progress = [&](double f) {
        progressMonotonic = progressMonotonic && f >= lastProgress;
        lastProgress = f;
        // True lets the work go on; false would stop it.
        return true;
    };
    const BankLibrary::Result made = BankLibrary::backup(first.root(), archive, options);
    ASSERT_TRUE(made.ok()) << made.cause.toStdString();
    EXPECT_TRUE(progressMonotonic);
    // The last report must be exactly 1.0, not merely close to it.
    EXPECT_EQ(lastProgress, 1.0);

    const BankLibrary::Result restored = BankLibrary::restore(second.root(), archive);
    ASSERT_TRUE(restored.ok()) << restored.cause.toStdString();
    QMap<QString, QByteArray> expected = bankFiles(first.root());
    // Records can be compared whole because both pedals end up with the same bank folders, which
    // gives each bank the same row on both. Files of the second pedal that the first lacks must be
    // gone.
    EXPECT_EQ(bankFiles(second.root()), expected);
    EXPECT_EQ(testsupport::hiddenLeftovers(second.root()), QStringList {});
}

// The builders run inside the test body, so an ASSERT in one ends only the builder and the test
// goes on with what was built.
const RoundTrip kRoundTrips[] = {
    { "EmptyBanks",
        [](const VolumeFixture& v) {
            for (int n = 0; n < 11; ++n)
                v.addBank(QStringLiteral("BANK%1").arg(n));
            // An empty bank may still hold the pedal's record of it.
            ASSERT_TRUE(v.writeRecord(QStringLiteral("BANK4"), TrackRecord::forImport(4, 0, QString()).toBytes()));
        },
        false },
    { "FullNames32Bytes",
        [](const VolumeFixture& v) {
            // BANK0 gets 1000 * 0 bytes of audio, so this case also carries a loop that is nothing
            // but its 44-byte head. The name takes up all 32 bytes and leaves no room for a
            // terminating zero.
            for (int n = 0; n < 11; ++n)
                writeBank(
                    v, QStringLiteral("BANK%1").arg(n), n, QByteArray(32, static_cast<char>('A' + n)), 1000 * n, false);
        },
        false },
    { "FullNames32BytesAsZip",
        [](const VolumeFixture& v) {
            // The accented start is six bytes long, since two of its letters take two bytes each;
            // with 26 more the name is 32 bytes again, though fewer characters.
            for (int n = 0; n < 11; ++n)
                writeBank(
                    v, QStringLiteral("BANK%1").arg(n), n, "\xc3\xa9t\xc3\xa9 " + QByteArray(26, 'x'), 777 * n, false);
        },
        true },
    { "TwentyOneMinuteLoops",
        [](const VolumeFixture& v) {
            for (int n = 0; n < 11; ++n) {
                // One loop of the longest length the pedal records shows the bound; a second
                // would only double the bytes copied.
                const bool longOne = n == 9;
                // At 176400 bytes a second, 222264000 bytes are 1260 seconds, or 21 minutes. Only
                // this loop is written sparse.
                writeBank(v, QStringLiteral("BANK%1").arg(n), n, "Loop", longOne ? 222'264'000 : 4096, longOne);
            }
        },
        false },
};

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Pedals, BackupRoundTripTest, ::testing::ValuesIn(kRoundTrips),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// A backup of banks 0, 3 and 5, and a target with all eleven banks filled. Names and sizes differ
// between the two (5003 bytes of audio against 3003 in BANK3), so restored and untouched banks can
// be told apart.
class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n : { 0, 3, 5 })
            writeBank(
                source, QStringLiteral("BANK%1").arg(n), n, "Backed up " + QByteArray::number(n), 5000 + n, false);
        archive = out.filePath(QStringLiteral("pedal.tar"));
        ASSERT_TRUE(BankLibrary::backup(source.root(), archive).ok());
        for (int n = 0; n < 11; ++n)
            writeBank(target, QStringLiteral("BANK%1").arg(n), n, "Kept " + QByteArray::number(n), 3000 + n, false);
    }
    VolumeFixture source;
    VolumeFixture target;
    QTemporaryDir out;
    QString archive;
};

// Only the banks asked for change; a record lands with the row of its bank on this pedal.
TEST_F(RestoreTest, ChosenBanksOnlyWithTheirRowsRewritten)
{
    VolumeFixture fewer;
    // Here BANK3 has row 0, while its record in the backup was written with row 3; the restore has
    // to change it.
    writeBank(fewer, QStringLiteral("BANK3"), 0, "Alone", 100, false);
    writeBank(fewer, QStringLiteral("BANK7"), 1, "Kept", 100, false);
    const QByteArray kept = readAll(fewer.loopPath(QStringLiteral("BANK7")));
    ASSERT_TRUE(BankLibrary::restore(fewer.root(), archive, { QStringLiteral("BANK3") }).ok());
    // BANK3 is the first row of this pedal: "0:0".
    const QByteArray record = fewer.record(QStringLiteral("BANK3"));
    // The row takes the first five bytes, zero-padded. Everything after them, the name included,
    // must come over unchanged.
    EXPECT_EQ(record.left(5), QByteArray("0:0\0\0", 5));
    EXPECT_EQ(record.mid(5), source.record(QStringLiteral("BANK3")).mid(5));
    EXPECT_EQ(readAll(fewer.loopPath(QStringLiteral("BANK3"))), readAll(source.loopPath(QStringLiteral("BANK3"))));
    EXPECT_EQ(readAll(fewer.loopPath(QStringLiteral("BANK7"))), kept);
    // BANK0 is in the archive but was not asked for, so no folder may appear for it.
    EXPECT_FALSE(QFileInfo::exists(fewer.bank(QStringLiteral("BANK0"))));
}

TEST_F(RestoreTest, ABankNotInTheBackupOrNotOnThePedalIsNamed)
{
    const auto before = target.snapshot();
    // BANK4 is on the target but not in the archive; BANK11 below is no bank at all, as they end
    // at BANK10. Both give the same failure, so the cause has to name the bank.
    const BankLibrary::Result notInBackup = BankLibrary::restore(target.root(), archive, { QStringLiteral("BANK4") });
    EXPECT_EQ(notInBackup.failure, BankLibrary::Failure::NoSuchBank);
    EXPECT_TRUE(notInBackup.cause.contains(QStringLiteral("BANK4"))) << notInBackup.cause.toStdString();
    const BankLibrary::Result notABank = BankLibrary::restore(target.root(), archive, { QStringLiteral("BANK11") });
    EXPECT_EQ(notABank.failure, BankLibrary::Failure::NoSuchBank);
    EXPECT_TRUE(notABank.cause.contains(QStringLiteral("BANK11")));
    // One snapshot covers both refusals: a change made by either would show here.
    EXPECT_EQ(target.snapshot(), before);
}

// A restore stopped while it reads the archive leaves the pedal as it was and no staging.
TEST_F(RestoreTest, StoppedWhileCheckingChangesNothing)
{
    const auto before = target.snapshot();
    BankLibrary::Options options;
    // Stops at the first report of 0.3 or more. That point must fall while the archive is still
    // being checked; if checking took a smaller share of the progress, the stop would come after
    // banks had begun to change and the test would mean something else.
    options.progress = [](double f) { return f < 0.3; };
    EXPECT_EQ(BankLibrary::restore(target.root(), archive, {}, options).failure, BankLibrary::Failure::Stopped);
    EXPECT_EQ(target.snapshot(), before);
    EXPECT_EQ(testsupport::hiddenLeftovers(target.root()), QStringList {});
}

// What a killed restore left (its staging folder, no longer locked) goes with the next one.
TEST_F(RestoreTest, TheNextRestoreSweepsAnAbandonedStagingFolder)
{
    const QString abandoned = target.root() + QStringLiteral("/.brumo-restore.Ab12Cd");
    ASSERT_TRUE(QDir().mkpath(abandoned));
    ASSERT_TRUE(writeAll(abandoned + QStringLiteral("/BANK0.LOOPER.WAV"), QByteArray(1000, 'x')));
    // The lock file is there but no process holds a lock on it, so its mere presence must not
    // protect the folder.
    ASSERT_TRUE(writeAll(abandoned + QStringLiteral("/.lock"), "brumoctl"));
    // Restoring a single bank is enough to sweep, even though the leftover belongs to another one.
    ASSERT_TRUE(BankLibrary::restore(target.root(), archive, { QStringLiteral("BANK5") }).ok());
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_EQ(testsupport::hiddenLeftovers(target.root()), QStringList {});
}

// --- Damaged and foreign archives -----------------------------------------------------------

struct Entry {
    QString path;
    QByteArray content;
    // When set, `content` is the link's target and not file data.
    bool symlink = false;
};

// An archive with exactly these entries, in this order, written by libarchive.
void writeTar(const QString& path, const QList<Entry>& entries)
{
    // Nothing is checked here on purpose of the tests: repeated names, absolute paths and ".." go
    // into the archive as given.
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        if (e.symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.constData());
            // A link has no data of its own. With any other size the header would promise bytes
            // that are not written after it.
            archive_entry_set_size(entry, 0);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size has to be known before the header is written, as the tar header stores it
            // ahead of the data.
            archive_entry_set_size(entry, e.content.size());
        }
        archive_entry_set_perm(entry, 0644);
        archive_write_header(a, entry);
        if (!e.symlink)
            archive_write_data(a, e.content.constData(), static_cast<size_t>(e.content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

QList<Entry> entriesOf(const QString& archive)
{
    QList<Entry> entries;
    struct archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    archive_read_open_filename(a, QFile::encodeName(archive).constData(), 1 << 16);
    struct archive_entry* entry = nullptr;
    // The end of the archive and a read error both end the loop, so a bad read gives a short list;
    // the caller must check the count.
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        QByteArray content(static_cast<qsizetype>(archive_entry_size(entry)), '\0');
        archive_read_data(a, content.data(), static_cast<size_t>(content.size()));
        entries.append(Entry { QString::fromUtf8(archive_entry_pathname(entry)), content });
    }
    archive_read_free(a);
    return entries;
}

QByteArray manifestLine(const QString& path, const QByteArray& content)
{
    // Has to match the lines the backup itself writes (path, size, SHA-256 in hex), so that a line
    // added by a test is wrong only in being there twice.
    return "file " + path.toLatin1() + ' ' + QByteArray::number(content.size()) + ' '
        + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + '\n';
}

// Either function may be empty. `entries` works on the file list before the archive is written,
// `bytes` on the finished archive, for damage that no list of entries can express.
struct Damage {
    const char* name;
    // Changes a good backup's entries (the manifest last) or the archive's bytes.
    std::function<void(QList<Entry>&)> entries;
    std::function<void(QByteArray&)> bytes;
    const char* named; // the failing file the cause must name
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

// The reference points into the list and holds only until entries are added or removed. For an
// unknown path the test is marked failed and the first entry stands in, so the list must not be
// empty.
Entry& entryNamed(QList<Entry>& entries, const QString& path)
{
    for (Entry& e : entries)
        if (e.path == path)
            return e;
    ADD_FAILURE() << "no entry " << path.toStdString();
    return entries.first();
}

// The parameter comes through WithParamInterface because RestoreTest is already a gtest Test;
// TestWithParam would bring in that base a second time.
class DamagedArchiveTest : public RestoreTest, public ::testing::WithParamInterface<Damage> { };

TEST_P(DamagedArchiveTest, IsRefusedBeforeThePedalChanges)
{
    QList<Entry> entries = entriesOf(archive);
    // The table below relies on this order and count: index 1 is BANK0/SYS.SYS, index 2
    // BANK0/LOOPER.WAV, and the manifest is last.
    ASSERT_EQ(entries.size(), 10); // three banks of three files, the manifest
    const QString damaged = out.filePath(QStringLiteral("damaged.tar"));
    if (GetParam().entries) {
        GetParam().entries(entries);
        writeTar(damaged, entries);
    } else {
        // With no change to the entries the archive is still written anew, so there is a file for
        // `bytes` to work on.
        writeTar(damaged, entries);
    }
    if (GetParam().bytes) {
        QByteArray bytes = readAll(damaged);
        GetParam().bytes(bytes);
        ASSERT_TRUE(writeAll(damaged, bytes));
    }
    const auto before = target.snapshot();
    const BankLibrary::Result r = BankLibrary::restore(target.root(), damaged);
    EXPECT_FALSE(r.ok());
    // The kind of failure matters: an archive refused as unreadable or for a missing bank would
    // not show that the damage was recognised.
    EXPECT_TRUE(r.failure == BankLibrary::Failure::BadArchive) << r.cause.toStdString();
    EXPECT_TRUE(r.cause.contains(QLatin1String(GetParam().named))) << r.cause.toStdString();
    // The damage may sit in the last file or in the manifest at the very end, so this holds only
    // if the whole archive is checked before the first bank is touched.
    EXPECT_EQ(target.snapshot(), before);
    EXPECT_EQ(testsupport::hiddenLeftovers(target.root()), QStringList {});
}

// In the good backup this file has 44 + 5003 = 5047 bytes, so byte 100, flipped below, lies in the
// audio.
const QString kLoop3 = QStringLiteral("BANK3/LOOPER.WAV");

// Each row spoils one thing and names the file to blame. In CutFile the first match is the name at
// the start of the loop's 512-byte tar header, so 1200 bytes on leaves 688 of its 5049 bytes.
// NotAnArchive has no entry to name, so the archive itself must be named.
const Damage kDamages[] = {
    { "FlippedByte", [](QList<Entry>& e) { entryNamed(e, kLoop3).content[100] ^= 0x01; }, {}, "BANK3/LOOPER.WAV" },
    { "CutFile", {},
        [](QByteArray& b) {
            // Cut in the middle of the last loop: the archive ends where its data should go on.
            b.truncate(b.indexOf("BANK5/LOOPER.WAV") + 1200);
        },
        "BANK5/LOOPER.WAV" },
    { "ShorterThanItsManifest", [](QList<Entry>& e) { entryNamed(e, kLoop3).content.chop(1); }, {},
        "BANK3/LOOPER.WAV" },
    { "MissingManifest", [](QList<Entry>& e) { e.removeLast(); }, {}, "BRUMO-BACKUP.txt" },
    { "MissingFile", [](QList<Entry>& e) { e.removeAt(1); }, {}, "BANK0/SYS.SYS" },
    { "ManifestListsAFileTwice",
        [](QList<Entry>& e) { e.last().content += manifestLine(kLoop3, entryNamed(e, kLoop3).content); }, {},
        "BANK3/LOOPER.WAV" },
    { "FileInTheArchiveTwice", [](QList<Entry>& e) { e.insert(e.size() - 1, entryNamed(e, kLoop3)); }, {},
        "BANK3/LOOPER.WAV" },
    { "DotDotPath",
        [](QList<Entry>& e) {
            // Starts like a bank's path but leads to a place one level above the volume, so a look
            // at the beginning of the path is not enough.
            e.insert(0, Entry { QStringLiteral("BANK3/../../escape.wav"), "x" });
        },
        {}, "BANK3/../../escape.wav" },
    { "AbsolutePath",
        [](QList<Entry>& e) {
            // Ends like a proper bank file; the leading slash alone makes it wrong.
            e.insert(0, Entry { QStringLiteral("/tmp/BANK3/LOOPER.WAV"), "x" });
        },
        {}, "/tmp/BANK3/LOOPER.WAV" },
    { "SymbolicLink",
        [](QList<Entry>& e) {
            // Taken out and put back at the same index, so the order is that of a good backup and
            // only the kind of entry differs.
            e.removeAt(2); // BANK0/LOOPER.WAV, replaced by a link to somewhere else
            e.insert(2, Entry { QStringLiteral("BANK0/LOOPER.WAV"), "/etc/passwd", true });
        },
        {}, "BANK0/LOOPER.WAV" },
    { "UnlistedFile",
        [](QList<Entry>& e) {
            // A name a backup could well contain, and a bank the target has; it is wrong only
            // because the manifest has no line for it. The manifest comes last, so this shows only
            // after the file has been read.
            e.insert(0, Entry { QStringLiteral("BANK9/SYS.SYS"), "\x01" });
        },
        {}, "BANK9/SYS.SYS" },
    { "ForeignFile",
        [](QList<Entry>& e) {
            e.insert(0, Entry { QStringLiteral("notes.txt"), "hello" });
        },
        {}, "notes.txt" },
    { "ForeignManifest", [](QList<Entry>& e) { e.last().content = "some other tool 3\n"; }, {}, "BRUMO-BACKUP.txt" },
    { "OversizedRecord",
        [](QList<Entry>& e) {
            const QString rec = QStringLiteral("BANK0/BANK0.INF");
            // The manifest still gives the old size and hash, and the cause must name the record.
            entryNamed(e, rec).content = QByteArray(5000, 'r');
        },
        {}, "BANK0/BANK0.INF" },
    { "NotAnArchive", {}, [](QByteArray& b) { b = QByteArray(4096, '\x5a'); }, "damaged.tar" },
};

INSTANTIATE_TEST_SUITE_P(Archives, DamagedArchiveTest, ::testing::ValuesIn(kDamages),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

} // namespace
