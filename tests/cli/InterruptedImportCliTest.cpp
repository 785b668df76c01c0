// brumoctl import killed at each point of the bank write; the next `list` repairs the bank.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using testsupport::readAll;
using testsupport::runBrumoctl;

// Each case kills an import at one step, then checks that a single `list` leaves BANK3 wholly old
// or wholly new, with no temporaries and no lock file. The outcome depends on what the kill left
// behind: a complete staged set is carried forward, anything less goes back to the old files. For
// the third outcome the test deletes the staged loop between the two runs, which turns a bank that
// would have become new back to old.
enum class Then { OldBank, NewBank, OldBankAfterLoss };

struct KillPoint {
    const char* step;
    Then expect;
};

void PrintTo(const KillPoint& k, std::ostream* os)
{
    *os << k.step;
}

// Also used by a TEST_F below, which has no parameter: SetUp and the helpers must not call
// GetParam().
class InterruptedImportCliTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override
    {
        vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Old"), 1.0, 0);
        ASSERT_TRUE(testsupport::writeAll(bankFile(QStringLiteral("SYS.SYS")), QByteArray(3, '\x01')));
        source = files.filePath(QStringLiteral("New.wav"));
        ASSERT_TRUE(testsupport::writePedalWav(source, 0.5));
    }
    QString bankFile(const QString& name) const { return vol.bank(QStringLiteral("BANK3")) + QLatin1Char('/') + name; }
    QStringList hidden() const
    {
        // Looks in the bank folder only; the lock file lies in the volume's root and is checked
        // separately. Dot files are not listed without QDir::Hidden.
        return QDir(vol.bank(QStringLiteral("BANK3")))
            .entryList({ QStringLiteral(".*") }, QDir::Files | QDir::Hidden | QDir::System);
    }
    VolumeFixture vol;
    QTemporaryDir files;
    QString source;
};

TEST_P(InterruptedImportCliTest, TheNextListLeavesAWholeBank)
{
    const QStringList names { QStringLiteral("BANK3.INF"), QStringLiteral("SYS.SYS"), QStringLiteral("LOOPER.WAV") };
    QMap<QString, QByteArray> old;
    for (const QString& n : names)
        old.insert(n, readAll(bankFile(n)));

    const auto killed = runBrumoctl(
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("import"), QStringLiteral("BANK3"), source },
        { QStringLiteral("BRUMOCTL_TEST_WRITER_STEP=%1:kill").arg(QLatin1String(GetParam().step)) });
    ASSERT_NE(killed.exitCode, 0);
    if (GetParam().expect == Then::OldBankAfterLoss) {
        // The staged loop is lost before anyone comes back (a bad sector, a hasty clean-up).
        for (const QString& h : hidden()) {
            // The dot at the end limits this to the staged loop. The note and the saved copies
            // must stay, as the way back to the old bank depends on them.
            if (h.startsWith(QStringLiteral(".LOOPER.WAV."))) {
                ASSERT_TRUE(QFile::remove(bankFile(h)));
            }
        }
    }

    const auto list = runBrumoctl({ QStringLiteral("--volume"), vol.root(), QStringLiteral("list") });
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_EQ(hidden(), QStringList {});
    EXPECT_FALSE(QFile::exists(vol.root() + QStringLiteral("/.BANK3.lock")));
    if (GetParam().expect == Then::NewBank) {
        EXPECT_EQ(list.out, "0\tBANK3\tNew\t00:00\n");
        EXPECT_EQ(readAll(bankFile(QStringLiteral("LOOPER.WAV"))), readAll(source));
        // The title is the source's file name without its suffix. 22050 is 0.5 seconds at 44100
        // frames a second, which makes the product 88200; change it together with the length in
        // SetUp.
        EXPECT_EQ(readAll(bankFile(QStringLiteral("BANK3.INF"))),
            TrackRecord::forImport(0, 22050 * 4, QStringLiteral("New")).toBytes());
        // Eight bytes against the three written in SetUp, so an old block map left in place would
        // show.
        EXPECT_EQ(readAll(bankFile(QStringLiteral("SYS.SYS"))), QByteArray(8, '\x01'));
    } else {
        EXPECT_EQ(list.out, "0\tBANK3\tOld\t00:01\n");
        for (const QString& n : names)
            EXPECT_EQ(readAll(bankFile(n)), old.value(n)) << n.toStdString();
    }
}

// Synced is the first step that ends with the new bank. RecordInPlace and BlockMapInPlace appear
// twice: with the staged loop present the import is finished, without it the files already renamed
// have to be put back. LoopInPlace has no such twin, since the loop has left its staged name by
// then.
INSTANTIATE_TEST_SUITE_P(Steps, InterruptedImportCliTest,
    ::testing::Values(KillPoint { "Prepared", Then::OldBank }, KillPoint { "RecordStaged", Then::OldBank },
        KillPoint { "BlockMapStaged", Then::OldBank }, KillPoint { "Synced", Then::NewBank },
        KillPoint { "RecordInPlace", Then::NewBank }, KillPoint { "BlockMapInPlace", Then::NewBank },
        KillPoint { "LoopInPlace", Then::NewBank }, KillPoint { "RecordInPlace", Then::OldBankAfterLoss },
        KillPoint { "BlockMapInPlace", Then::OldBankAfterLoss }),
    [](const ::testing::TestParamInfo<KillPoint>& info) {
        // Two cases can share a step, and googletest requires unique names.
        return std::string(info.param.step) + (info.param.expect == Then::OldBankAfterLoss ? "_LoopLost" : "");
    });

// Killed after the note, and the scan's own roll-forward fails too (something stands where
// the loop goes): `list` does not show the half-written bank as whole. It lists it empty, fails
// and names it; once the obstacle is gone the next `list` finishes the import.
TEST_F(InterruptedImportCliTest, AListThatCannotFinishTheBankSaysSo)
{
    const auto killed = runBrumoctl(
        { QStringLiteral("--volume"), vol.root(), QStringLiteral("import"), QStringLiteral("BANK3"), source },
        { QStringLiteral("BRUMOCTL_TEST_WRITER_STEP=Synced:kill") });
    ASSERT_NE(killed.exitCode, 0);
    const QString loop = bankFile(QStringLiteral("LOOPER.WAV"));
    const QString parked = files.filePath(QStringLiteral("parked.wav"));
    ASSERT_TRUE(QFile::copy(loop, parked));
    ASSERT_TRUE(QFile::remove(loop));
    // A file cannot be renamed over a folder, and the child keeps a plain rmdir from clearing the
    // way.
    ASSERT_TRUE(QDir().mkpath(loop + QStringLiteral("/busy")));

    const auto stuck = runBrumoctl({ QStringLiteral("--volume"), vol.root(), QStringLiteral("list") });
    EXPECT_EQ(stuck.exitCode, 1);
    // The title field is empty and the length zero: neither "Old" nor "New" is claimed for an
    // unfinished bank.
    EXPECT_EQ(stuck.out, "0\tBANK3\t\t00:00\n");
    // The messages (not the log lines) name the bank, in the user's words.
    QByteArrayList messages;
    for (const QByteArray& line : stuck.err.split('\n'))
        if (!line.isEmpty() && !line.startsWith("brumo."))
            messages.append(line);
    EXPECT_EQ(messages.size(), 2) << stuck.err.toStdString();
    EXPECT_TRUE(messages.join('\n').contains("BANK3")) << stuck.err.toStdString();
    EXPECT_FALSE(messages.join('\n').contains(vol.root().toUtf8())) << stuck.err.toStdString();

    // The folder has to go first, because QFile::copy does not overwrite. The old loop returns to
    // its place, so finding the source's bytes there afterwards proves that the failed `list` kept
    // what it needed to finish.
    ASSERT_TRUE(QDir(loop).removeRecursively());
    ASSERT_TRUE(QFile::copy(parked, loop));
    const auto list = runBrumoctl({ QStringLiteral("--volume"), vol.root(), QStringLiteral("list") });
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    EXPECT_EQ(list.out, "0\tBANK3\tNew\t00:00\n");
    EXPECT_EQ(readAll(loop), readAll(source));
    EXPECT_EQ(hidden(), QStringList {});
}

} // namespace
