/*
 * Builds volumes in temporary folders and checks which root entries the scan takes for banks,
 * their order, and what a row holds when its record or loop is missing, damaged or gone.
 * scanVolume() returns nullopt for a root that cannot be listed and an empty list for one without
 * banks; readBank() fills a single row. Bad bank files must be read without changing the volume,
 * yet a scan does delete restore staging folders whose lock nobody holds. One test covers copying
 * BrumoModel, the type of the rows.
 */
#include "device/BankScan.h"

#include "../device/VolumeFixture.h"
#include "device/BankLock.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Keeps the scan's order, so comparing the result with a list checks the order as well as which
// banks are there.
QStringList codes(const std::vector<BrumoModel>& banks)
{
    QStringList out;
    for (const auto& b : banks)
        out.append(b.FolderMusicName);
    return out;
}

TEST(BankScan, BanksComeInBankNumberOrderAndOtherEntriesAreIgnored)
{
    VolumeFixture volume;
    // Created in an order unlike both the listing's and the numeric one.
    for (const char* code :
        { "BANK10", "BANK2", "BANK1", "BANK9", "BANK0", "BANK5", "BANK3", "BANK7", "BANK6", "BANK4", "BANK8" })
        volume.addBank(QString::fromLatin1(code));
    // Near misses: lower case, a leading zero, a number above 10, no number, a sign, and a leading
    // dot.
    for (const char* other : { "bank3", "BANK03", "BANK11", "BANK", "BANK-1", ".BANK1", "System Volume Information" })
        volume.addBank(QString::fromLatin1(other));
    testsupport::writeAll(volume.root() + QStringLiteral("/BANK12"), "a file");

    const auto banks = BankScan::scanVolume(volume.root());
    ASSERT_TRUE(banks.has_value());
    // Numeric order, not text order, which would put BANK10 between BANK1 and BANK2.
    QStringList expected;
    for (int i = 0; i <= 10; ++i)
        expected.append(QStringLiteral("BANK%1").arg(i));
    EXPECT_EQ(codes(*banks), expected);
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ((*banks)[static_cast<size_t>(i)].MusicStr, volume.root() + QStringLiteral("/BANK%1").arg(i));
}

TEST(BankScan, OnlyTheBanksPresent)
{
    VolumeFixture volume;
    volume.addBank(QStringLiteral("BANK7"));
    volume.addBank(QStringLiteral("BANK4"));
    const auto banks = BankScan::scanVolume(volume.root());
    ASSERT_TRUE(banks.has_value());
    // Gaps are not filled: a bank without an entry in the root gets no row.
    EXPECT_EQ(codes(*banks), (QStringList { QStringLiteral("BANK4"), QStringLiteral("BANK7") }));
}

TEST(BankScan, BankWithRecordAndLoop)
{
    // Spaces and non-ASCII in the mount point end up percent-escaped as UTF-8 in the URL.
    VolumeFixture volume(QStringLiteral("BRUMO PLUS \u00e9"));
    volume.addBank(QStringLiteral("BANK5"), QStringLiteral("Intro"), 83.4, 5);
    volume.addBank(QStringLiteral("BANK6"));

    const auto banks = BankScan::scanVolume(volume.root());
    ASSERT_TRUE(banks.has_value());
    ASSERT_EQ(banks->size(), 2u);
    const BrumoModel& b5 = (*banks)[0];
    EXPECT_EQ(b5.FolderMusicName, QStringLiteral("BANK5"));
    EXPECT_EQ(b5.infor.name(), QStringLiteral("Intro"));
    // The record's length is 0 although the loop lasts 83.4 seconds, so the time checked below
    // must come from the WAV file and not from the record.
    EXPECT_EQ(b5.infor.toBytes(), TrackRecord::forImport(5, 0, QStringLiteral("Intro")).toBytes());
    ASSERT_TRUE(b5.musicDicInfor.has_value());
    EXPECT_EQ(b5.musicDicInfor->size(), 3);
    EXPECT_EQ(b5.musicDicInfor->value(QStringLiteral("name")), QStringLiteral("LOOPER"));
    EXPECT_EQ(b5.musicDicInfor->value(QStringLiteral("time")), QStringLiteral("83.400000"));
    const QString url = b5.musicDicInfor->value(QStringLiteral("url"));
    EXPECT_TRUE(url.startsWith(QStringLiteral("file:///"))) << qPrintable(url);
    // Each space becomes %20, and U+00E9 becomes its two UTF-8 bytes, C3 A9. Converting the URL
    // back must give the original path, which the next check confirms.
    EXPECT_TRUE(url.endsWith(QStringLiteral("/BRUMO%20PLUS%20%C3%A9/BANK5/LOOPER.WAV"))) << qPrintable(url);
    EXPECT_EQ(QUrl(url).toLocalFile(), volume.loopPath(QStringLiteral("BANK5")));

    const BrumoModel& b6 = (*banks)[1];
    EXPECT_FALSE(b6.musicDicInfor.has_value());
    EXPECT_EQ(b6.infor.toBytes(), QByteArray(51, '\0'));
    // Without a loop the text is a plain "0", unlike the six-decimal form in a loop entry.
    EXPECT_EQ(b6.timeText(), QStringLiteral("0"));
}

TEST(BankScan, BadFilesGiveEmptyNamesAndZeroDurationsAndWriteNothing)
{
    VolumeFixture volume;
    const QByteArray good = TrackRecord::forImport(0, 0, QStringLiteral("Keep")).toBytes();
    // The name field starts at byte 19 and takes 32 bytes, which ends the record at 51. Filled to
    // the last byte it has no terminator, so the reader must stop at the field's end and return
    // all 32 letters.
    QByteArray noNul = good.left(19) + QByteArray(32, 'N');
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it, so the name is
    // undecodable and nullopt is expected. The size stays right: 19 + 4 + 28 = 51.
    QByteArray badUtf8 = good.left(19) + QByteArray("ab\xc3\x28", 4) + QByteArray(28, '\0');
    QByteArray longer = good + QByteArray("trailing bytes");

    struct Case {
        const char* code;
        QByteArray record; // null: no record file
        const char* loop; // what LOOPER.WAV is
        // nullopt stands for bytes that are not valid UTF-8; a null string stands for no name, as
        // with a missing, empty or cut record.
        std::optional<QString> name;
        const char* time; // nullptr: no loop entry
    };
    const Case cases[] = {
        { "BANK0", QByteArray(""), nullptr, QString(), nullptr },
        { "BANK1", good.left(7), "empty", QString(), "0.000000" },
        { "BANK2", longer, "truncated", QStringLiteral("Keep"), "0.000000" },
        { "BANK3", noNul, "text", QString(32, QLatin1Char('N')), "0.000000" },
        { "BANK4", badUtf8, "folder", std::nullopt, "0.000000" },
        { "BANK6", QByteArray(), nullptr, QString(), nullptr },
    };
    for (const Case& c : cases) {
        const QString code = QString::fromLatin1(c.code);
        volume.addBank(code);
        // QByteArray("") is empty but not null, so BANK0 gets a record file of zero bytes while
        // BANK6 gets none.
        if (!c.record.isNull()) {
            ASSERT_TRUE(volume.writeRecord(code, c.record));
        }
        const QString loop = volume.loopPath(code);
        if (!c.loop)
            continue;
        const std::string kind = c.loop;
        if (kind == "empty")
            testsupport::writeAll(loop, QByteArray());
        else if (kind == "text")
            testsupport::writeAll(loop, QByteArray("RIFF, but only in words").repeated(20));
        else if (kind == "folder")
            QDir().mkpath(loop);
        else if (kind == "truncated") {
            // A plain PCM WAV header takes 44 bytes, so 30 bytes begin like a real loop and stop
            // inside the header. The whole file is read before writeAll() opens it for writing,
            // since arguments are evaluated before the call.
            volume.writeLoop(code, 1.0);
            testsupport::writeAll(loop, testsupport::readAll(loop).left(30));
        }
    }
    // A bank code that is a file, not a folder.
    testsupport::writeAll(volume.bank(QStringLiteral("BANK5")), "not a folder");
    // Taken after the last file is made, so a difference at the end can only come from the scan or
    // the reads after it.
    const auto before = volume.snapshot();

    const auto banks = BankScan::scanVolume(volume.root());
    ASSERT_TRUE(banks.has_value());
    ASSERT_EQ(banks->size(), 7u);
    for (const Case& c : cases) {
        // Looked up by name because the table skips BANK5, so a position in `cases` is not always
        // the position in `banks`.
        const auto it = std::find_if(banks->begin(), banks->end(),
            [&](const BrumoModel& b) { return b.FolderMusicName == QLatin1String(c.code); });
        ASSERT_NE(it, banks->end()) << c.code;
        EXPECT_EQ(it->infor.name(), c.name) << c.code;
        // Whatever sits at LOOPER.WAV, even a folder, yields a loop entry; when it is no readable
        // WAV, the time is zero.
        if (c.time) {
            ASSERT_TRUE(it->musicDicInfor.has_value()) << c.code;
            EXPECT_EQ(it->musicDicInfor->value(QStringLiteral("time")), QLatin1String(c.time)) << c.code;
        } else {
            EXPECT_FALSE(it->musicDicInfor.has_value()) << c.code;
        }
    }
    EXPECT_EQ((*banks)[2].infor.toBytes(), good); // 65-byte record: its first 51 bytes
    // BANK0 to BANK6 are all present here, so the index equals the bank number.
    const BrumoModel& fileBank = (*banks)[5];
    EXPECT_EQ(fileBank.FolderMusicName, QStringLiteral("BANK5"));
    EXPECT_EQ(fileBank.infor.toBytes(), QByteArray(51, '\0'));
    EXPECT_FALSE(fileBank.musicDicInfor.has_value());

    EXPECT_EQ(volume.snapshot(), before);
}

TEST(BankScan, UnlistableRootsAndEmptyVolumes)
{
    VolumeFixture volume;
    // QDir takes an empty path for the current directory, so this has to be refused rather than
    // scanned.
    EXPECT_FALSE(BankScan::scanVolume(QString()).has_value());
    EXPECT_FALSE(BankScan::scanVolume(volume.root() + QStringLiteral("/not-mounted")).has_value());
    testsupport::writeAll(volume.root() + QStringLiteral("/file"), "x");
    EXPECT_FALSE(BankScan::scanVolume(volume.root() + QStringLiteral("/file")).has_value());

    // Listable but without banks: an empty list, which is not a failure.
    const auto none = BankScan::scanVolume(volume.root());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(BankScan, VolumeGoneBetweenListingAndReading)
{
    // The pedal pulled out after the root was listed: the bank still gets its row, with
    // nothing read.
    auto volume = std::make_unique<VolumeFixture>();
    volume->addBank(QStringLiteral("BANK3"), QStringLiteral("Gone"), 1.0, 3);
    // Copied first, because reset() destroys the fixture that supplies the path.
    const QString root = volume->root();
    volume.reset();
    // Called directly because scanVolume() would already fail at listing the missing root and
    // never reach the bank.
    const BrumoModel bank = BankScan::readBank(root, QStringLiteral("BANK3"));
    EXPECT_EQ(bank.FolderMusicName, QStringLiteral("BANK3"));
    EXPECT_EQ(bank.infor.name(), QString());
    EXPECT_FALSE(bank.musicDicInfor.has_value());
    // Reading must not bring the vanished folder back.
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST(BrumoModel, CopiesAreIndependent)
{
    BrumoModel a;
    a.FolderMusicName = QStringLiteral("BANK1");
    a.MusicStr = QStringLiteral("/v/BANK1");
    a.infor = TrackRecord::forImport(1, 10, QStringLiteral("One"));
    a.mSampleRate = 44100;
    a.musicDicInfor = BrumoModel::loopEntry(QStringLiteral("/v/BANK1/LOOPER.WAV"), 1.0);
    // The copy is then changed in its record, its loop map and a plain string. None of that may
    // show in `a`, while the untouched sample rate must have come along.
    BrumoModel b = a.mutableCopy();
    b.infor.setName(QStringLiteral("Two"));
    b.musicDicInfor->insert(QStringLiteral("time"), QStringLiteral("2.000000"));
    b.FolderMusicName = QStringLiteral("BANK2");
    EXPECT_EQ(a.infor.name(), QStringLiteral("One"));
    EXPECT_EQ(a.musicDicInfor->value(QStringLiteral("time")), QStringLiteral("1.000000"));
    EXPECT_EQ(a.FolderMusicName, QStringLiteral("BANK1"));
    EXPECT_EQ(b.mSampleRate, 44100);
}

// A restore reads its archive into a hidden folder in the volume root and holds the folder's
// lock while it runs. Every scan removes such folders that nobody holds (a stopped restore's,
// up to a whole backup's size), and never the folder of a restore that is still running.
TEST(BankScan, SweepsTheStagingOfStoppedRestoresOnly)
{
    VolumeFixture volume;
    volume.addBank(QStringLiteral("BANK0"));
    // Makes a staging folder with a loop and a lock file, and returns its path. It uses EXPECT
    // because a failing ASSERT returns without a value, which does not compile in a lambda
    // returning a string.
    auto staging = [&](const QString& name) {
        const QString folder = volume.root() + QStringLiteral("/.brumo-restore.") + name;
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(testsupport::writeAll(folder + QStringLiteral("/BANK0.LOOPER.WAV"), QByteArray(4096, 'x')));
        EXPECT_TRUE(testsupport::writeAll(folder + QStringLiteral("/.lock"), "brumoctl"));
        return folder;
    };
    const QString stopped = staging(QStringLiteral("Ab12Cd"));
    const QString live = staging(QStringLiteral("Ef34Gh"));
    // Both folders contain a .lock file; only this one is held. The scan must therefore decide by
    // trying the lock, not by looking for the file.
    BankLock held(BankLock::OnFile { live + QStringLiteral("/.lock"), QStringLiteral("a restore") });
    ASSERT_TRUE(held.tryAcquire());

    ASSERT_TRUE(BankScan::scanVolume(volume.root()).has_value());
    EXPECT_FALSE(QFileInfo::exists(stopped));
    EXPECT_TRUE(QFileInfo::exists(live + QStringLiteral("/BANK0.LOOPER.WAV")));

    // Nothing about the folder changes except that its lock is free, so its removal by the next
    // scan shows that the lock alone had kept it.
    held.release();
    ASSERT_TRUE(BankScan::scanVolume(volume.root()).has_value());
    EXPECT_FALSE(QFileInfo::exists(live));
}

} // namespace
