#include "device/BankCommit.h"

#include "../device/VolumeFixture.h"
#include "device/BankScan.h"
#include "device/BankWriter.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using testsupport::readAll;
using testsupport::writeAll;

class BankCommitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Old"), 1.0, 3);
        ASSERT_TRUE(writeAll(file(QStringLiteral("SYS.SYS")), QByteArray(3, '\x01')));
        for (const QString& n : names)
            old.insert(n, readAll(file(n)));
    }
    QString folder() const { return vol.bank(QStringLiteral("BANK3")); }
    QString file(const QString& name) const { return folder() + QLatin1Char('/') + name; }
    QStringList hidden() const
    {
        return QDir(folder()).entryList({ QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::System);
    }
    // Writes a new loop of `bytes` audio bytes into BANK3 with `hook` watching.
    bool write(BankWriter::StepHook hook, BankWriter::Error* why)
    {
        BankWriter writer(folder(), QStringLiteral("BANK3"));
        writer.setStepHook(std::move(hook));
        if (!writer.prepare(44 + 4000, why))
            return false;
        if (!writeAll(writer.stagedLoopPath(), QByteArray(44, 'h') + QByteArray(4000, 'n')))
            return false;
        return writer.commit(TrackRecord::forImport(3, 4000, QStringLiteral("New")), why);
    }

    const QStringList names { QStringLiteral("BANK3.INF"), QStringLiteral("SYS.SYS"), QStringLiteral("LOOPER.WAV") };
    VolumeFixture vol;
    QMap<QString, QByteArray> old;
};

TEST_F(BankCommitTest, TheNoteExistsOnlyBetweenTheRenames)
{
    QStringList seen;
    BankWriter::Error why;
    ASSERT_TRUE(write(
        [&](BankWriter::Step s) {
            if (QFile::exists(file(BankCommit::kNoteName)))
                seen << BankWriter::stepName(s);
        },
        &why))
        << why.text.toStdString();
    EXPECT_EQ(seen,
        (QStringList { QStringLiteral("NoteInPlace"), QStringLiteral("Synced"), QStringLiteral("RecordInPlace"),
            QStringLiteral("BlockMapInPlace"), QStringLiteral("LoopInPlace") }));
    EXPECT_EQ(hidden(), QStringList {});
    EXPECT_EQ(readAll(file(QStringLiteral("SYS.SYS"))), QByteArray(1, '\x01'));
}

// The third rename fails, and so does putting the old record back: the saved copies and the
// note stay, and the next visitor restores the old bank from them.
TEST_F(BankCommitTest, ADoubleFaultKeepsTheSavedCopiesForTheNextVisitor)
{
    const QString parkedLoop = vol.root() + QStringLiteral("/parked.wav");
    BankWriter::Error why;
    EXPECT_FALSE(write(
        [&](BankWriter::Step s) {
            if (s != BankWriter::Step::BlockMapInPlace)
                return;
            // Nothing can be renamed over a folder that holds something.
            ASSERT_TRUE(QFile::rename(file(QStringLiteral("LOOPER.WAV")), parkedLoop));
            ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("LOOPER.WAV/busy"))));
            ASSERT_TRUE(QFile::remove(file(QStringLiteral("BANK3.INF"))));
            ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("BANK3.INF/busy"))));
        },
        &why));
    // The volume is still there and writable: the rename itself failed.
    EXPECT_EQ(why.code, BankWriter::Failure::Io) << why.text.toStdString();

    const auto note = BankCommit::readNote(folder());
    ASSERT_TRUE(note.has_value());
    EXPECT_TRUE(note->rollBack);
    ASSERT_FALSE(note->oldRecord.isEmpty());
    EXPECT_EQ(readAll(file(note->oldRecord)), old.value(QStringLiteral("BANK3.INF")));
    EXPECT_EQ(readAll(file(note->oldBlockMap)), old.value(QStringLiteral("SYS.SYS")));

    // The obstacles go away (the pedal is plugged in again); the next scan finishes the job.
    ASSERT_TRUE(QDir(file(QStringLiteral("LOOPER.WAV"))).removeRecursively());
    ASSERT_TRUE(QDir(file(QStringLiteral("BANK3.INF"))).removeRecursively());
    ASSERT_TRUE(QFile::rename(parkedLoop, file(QStringLiteral("LOOPER.WAV"))));
    const auto banks = BankScan::scanVolume(vol.root());
    ASSERT_TRUE(banks && banks->size() == 1);
    EXPECT_EQ((*banks)[0].infor.name(), QStringLiteral("Old"));
    for (const QString& n : names)
        EXPECT_EQ(readAll(file(n)), old.value(n)) << n.toStdString();
    EXPECT_EQ(hidden(), QStringList {});
}

// The pedal pulled out in the middle of commit(): the failure says the volume is gone,
// whatever words the failed call used.
TEST_F(BankCommitTest, AVolumeGoneMidWriteIsToldAsGone)
{
    BankWriter::Error why;
    EXPECT_FALSE(write(
        [&](BankWriter::Step s) {
            if (s == BankWriter::Step::RecordStaged) {
                ASSERT_TRUE(QDir(vol.root()).removeRecursively());
            }
        },
        &why));
    EXPECT_EQ(why.code, BankWriter::Failure::Gone) << why.text.toStdString();
    EXPECT_FALSE(why.text.isEmpty());
}

// A note is followed only within its own bank folder and only for our own temporaries.
TEST_F(BankCommitTest, ANoteNamingOtherFilesIsNotFollowed)
{
    const QByteArray notes[] = {
        "brumo-commit 1\ndirection forward\nrecord ../BANK0/BANK0.INF\nblockmap .SYS.SYS.aaaaaa\nloop "
        ".LOOPER.WAV.aaaaaa\nold-record -\nold-blockmap -\nloop-print 1:ab\n",
        "brumo-commit 1\ndirection back\nrecord .BANK3.INF.aaaaaa\nblockmap .SYS.SYS.aaaaaa\nloop "
        ".LOOPER.WAV.aaaaaa\nold-record LOOPER.WAV\nold-blockmap -\nloop-print 1:ab\n",
        "something else entirely",
    };
    for (const QByteArray& text : notes) {
        ASSERT_TRUE(writeAll(file(BankCommit::kNoteName), text));
        bool invalid = false;
        EXPECT_FALSE(BankCommit::readNote(folder(), &invalid).has_value());
        EXPECT_TRUE(invalid);
        BankScan::scanVolume(vol.root());
        EXPECT_EQ(hidden(), QStringList {});
        for (const QString& n : names)
            EXPECT_EQ(readAll(file(n)), old.value(n)) << n.toStdString();
    }
}

// A note is acted on only while the bank holds what the interrupted write left; otherwise it
// is dropped and the bank's files stay exactly as they are.
TEST_F(BankCommitTest, ANoteThatNoLongerDescribesTheBankIsDropped)
{
    QTemporaryDir outside;
    ASSERT_TRUE(writeAll(outside.filePath(QStringLiteral("secret")), QByteArray(51, 's')));
    const QByteArray otherPrint = "7:0000";
    struct Case {
        const char* what;
        BankCommit::Note note;
        QStringList plainFiles; // made in the bank folder with some content
        QString linkedCopy; // made as a link out of the volume
    };
    const Case cases[] = {
        { "a new take after the loop's rename",
            { QStringLiteral(".BANK3.INF.aaaaaa"), QStringLiteral(".SYS.SYS.bbbbbb"),
                QStringLiteral(".LOOPER.WAV.cccccc"), QStringLiteral(".BANK3.INF.dddddd"),
                QStringLiteral(".SYS.SYS.eeeeee"), false, "1:ab", otherPrint },
            { QStringLiteral(".BANK3.INF.dddddd"), QStringLiteral(".SYS.SYS.eeeeee") }, {} },
        { "a new take while staged files remain",
            { QStringLiteral(".BANK3.INF.aaaaaa"), QStringLiteral(".SYS.SYS.bbbbbb"),
                QStringLiteral(".LOOPER.WAV.cccccc"), QString(), QString(), false, "1:ab", otherPrint },
            { QStringLiteral(".BANK3.INF.aaaaaa"), QStringLiteral(".SYS.SYS.bbbbbb"),
                QStringLiteral(".LOOPER.WAV.cccccc") },
            {} },
        { "a new take in a bank that was empty",
            { QStringLiteral(".BANK3.INF.aaaaaa"), QStringLiteral(".SYS.SYS.bbbbbb"),
                QStringLiteral(".LOOPER.WAV.cccccc"), QString(), QString(), true, "1:ab", BankCommit::kNoLoop },
            {}, {} },
        { "saved copies that are gone",
            { QStringLiteral(".BANK3.INF.aaaaaa"), QStringLiteral(".SYS.SYS.bbbbbb"),
                QStringLiteral(".LOOPER.WAV.cccccc"), QStringLiteral(".BANK3.INF.dddddd"),
                QStringLiteral(".SYS.SYS.eeeeee"), true, "1:ab", {} },
            { QStringLiteral(".LOOPER.WAV.cccccc") }, {} },
        { "a saved copy that is a link out of the volume",
            { QStringLiteral(".BANK3.INF.aaaaaa"), QStringLiteral(".SYS.SYS.bbbbbb"),
                QStringLiteral(".LOOPER.WAV.cccccc"), QStringLiteral(".BANK3.INF.dddddd"), QString(), true, "1:ab",
                {} },
            { QStringLiteral(".LOOPER.WAV.cccccc") }, QStringLiteral(".BANK3.INF.dddddd") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : c.plainFiles) {
            ASSERT_TRUE(writeAll(file(name), QByteArray(51, 'x')));
        }
        if (!c.linkedCopy.isEmpty()) {
            ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("secret")), file(c.linkedCopy)));
        }
        ASSERT_TRUE(BankCommit::writeNote(folder(), c.note, nullptr, {}, BankCommit::StagedFiles::AsNamed));
        QString why;
        EXPECT_EQ(BankCommit::finish(folder(), QStringLiteral("BANK3"), c.note, &why), BankCommit::Outcome::Dropped);
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(QFile::exists(file(BankCommit::kNoteName)));
        for (const QString& n : names)
            EXPECT_EQ(readAll(file(n)), old.value(n)) << n.toStdString();
        BankScan::scanVolume(vol.root()); // sweeps the leftovers
        EXPECT_EQ(hidden(), QStringList {});
    }
    EXPECT_EQ(readAll(outside.filePath(QStringLiteral("secret"))), QByteArray(51, 's'));
}

// Anyone can write a note on the stick, with fingerprints read off the stick itself. A note
// that finds none of its own staged files or saved copies acts on nothing: the bank's three
// files stay as they are, whatever the note says.
TEST_F(BankCommitTest, ACraftedNoteWithoutItsOwnFilesTouchesNothing)
{
    const QByteArray print = BankCommit::fingerprint(file(QStringLiteral("LOOPER.WAV")));
    ASSERT_FALSE(print.isEmpty());
    const QString record = QStringLiteral(".BANK3.INF.aaaaaa");
    const QString blockMap = QStringLiteral(".SYS.SYS.bbbbbb");
    const QString loop = QStringLiteral(".LOOPER.WAV.cccccc");
    struct Case {
        const char* what;
        BankCommit::Note note;
    };
    const Case cases[] = {
        { "going back to no old files, the loop as the new one",
            { record, blockMap, loop, QString(), QString(), true, print, BankCommit::kNoLoop } },
        { "going back to no old files, the loop as the old one",
            { record, blockMap, loop, QString(), QString(), true, "1:ab", print } },
        { "going forward with nothing left to rename",
            { record, blockMap, loop, QString(), QString(), false, "1:ab", print } },
        { "emptying the bank and removing its record and block map",
            { QString(), QString(), QString(), QString(), QString(), false, BankCommit::kNoLoop, print } },
        { "emptying the bank, named saved copies that are not there",
            { QString(), QString(), QString(), QStringLiteral(".BANK3.INF.dddddd"), QStringLiteral(".SYS.SYS.eeeeee"),
                false, BankCommit::kNoLoop, print } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(BankCommit::writeNote(folder(), c.note, nullptr, {}, BankCommit::StagedFiles::AsNamed));
        ASSERT_TRUE(BankCommit::readNote(folder()).has_value());
        ASSERT_TRUE(BankScan::scanVolume(vol.root()).has_value());
        for (const QString& n : names)
            EXPECT_EQ(readAll(file(n)), old.value(n)) << n.toStdString();
        EXPECT_EQ(hidden(), QStringList {});
    }
}

} // namespace
