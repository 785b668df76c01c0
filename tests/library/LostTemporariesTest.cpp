// Brumo's own temporaries removed by someone else (a clean-up tool, a user tidying hidden files)
// between staging and the commit: the note that would follow them is never put in place, so no
// new record is left beside no loop and no swap ends with one bank forward and the other back.
// The write fails, both banks hold what they held, and nothing of it stays behind.
#include "../device/VolumeFixture.h"
#include "TestSupport.h"
#include "device/BankCommit.h"
#include "device/BankRepair.h"
#include "device/BankWriter.h"
#include "library/BankLibrary.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using testsupport::readAll;

enum class Work { Copy, Swap };

struct Loss {
    const char* name;
    Work work;
    const char* at; // the step (BRUMOCTL_TEST_WRITER_STEP's spelling) at which the file goes
    int nth;
    const char* bank; // whose staged file goes
    const char* prefix; // the temporary's name up to its random part
    const char* leadingNoteInPlace; // the step that would make the commit followable
};

void PrintTo(const Loss& l, std::ostream* os)
{
    *os << l.name;
}

class LostTemporariesTest : public ::testing::TestWithParam<Loss> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK3")), 0.3, 440));
        ASSERT_TRUE(testsupport::writePedalWav(vol.loopPath(QStringLiteral("BANK4")), 0.2, 550));
        for (const QString& code : codes)
            for (const QString& name : namesOf(code))
                before.insert(code + QLatin1Char('/') + name, readAll(vol.bank(code) + QLatin1Char('/') + name));
    }
    static QStringList namesOf(const QString& code)
    {
        return { code + QStringLiteral(".INF"), QStringLiteral("LOOPER.WAV") };
    }
    QMap<QString, QByteArray> now() const
    {
        QMap<QString, QByteArray> files;
        for (const QString& code : codes)
            for (const QString& name : namesOf(code))
                files.insert(code + QLatin1Char('/') + name, readAll(vol.bank(code) + QLatin1Char('/') + name));
        return files;
    }
    // Removes the staged file of `code` named from `prefix`: the one that is not a saved copy of
    // the bank's own file.
    int removeStaged(const QString& code, const QString& prefix) const
    {
        int removed = 0;
        const QDir folder(vol.bank(code));
        for (const QString& name : folder.entryList({ prefix + QStringLiteral(".*") }, QDir::Files | QDir::Hidden)) {
            const QString finalName = prefix.mid(1);
            if (readAll(folder.filePath(name)) == before.value(code + QLatin1Char('/') + finalName))
                continue;
            removed += QFile::remove(folder.filePath(name)) ? 1 : 0;
        }
        return removed;
    }

    const QStringList codes { QStringLiteral("BANK3"), QStringLiteral("BANK4") };
    VolumeFixture vol;
    const QString bank3 = vol.addBank(QStringLiteral("BANK3"), QStringLiteral("Three"), -1, 0);
    const QString bank4 = vol.addBank(QStringLiteral("BANK4"), QStringLiteral("Four"), -1, 1);
    QMap<QString, QByteArray> before;
};

TEST_P(LostTemporariesTest, TheCommitIsNeverMadeFollowable)
{
    const Loss& loss = GetParam();
    const std::optional<BankWriter::Step> at = BankWriter::stepNamed(QLatin1String(loss.at));
    const std::optional<BankWriter::Step> leading = BankWriter::stepNamed(QLatin1String(loss.leadingNoteInPlace));
    ASSERT_TRUE(at && leading);
    const int leadingNth = loss.work == Work::Swap ? 2 : 1;
    QMap<BankWriter::Step, int> seen;
    int removed = 0;
    bool followable = false;
    BankLibrary::Options options;
    options.writerHook = [&](BankWriter::Step s) {
        const int n = ++seen[s];
        if (s == *at && n == loss.nth)
            removed = removeStaged(QLatin1String(loss.bank), QLatin1String(loss.prefix));
        if (s == *leading && n == leadingNth)
            followable = true;
    };
    const BankLibrary::Result r = loss.work == Work::Copy
        ? BankLibrary::copy(vol.root(), QStringLiteral("BANK3"), QStringLiteral("BANK4"), options)
        : BankLibrary::swap(vol.root(), QStringLiteral("BANK3"), QStringLiteral("BANK4"), options);
    ASSERT_EQ(removed, 1) << "the staged file was not found to remove";
    EXPECT_EQ(r.failure, BankLibrary::Failure::WriteFailed) << r.cause.toStdString();
    EXPECT_TRUE(r.cause.contains(QStringLiteral("removed by another program"))) << r.cause.toStdString();
    EXPECT_FALSE(followable) << "the leading note was put in place over a missing file";
    EXPECT_EQ(now(), before);
    // What a later visit finds: both banks as they were, nothing hidden left.
    BankRepair::repairVolume(vol.root());
    EXPECT_EQ(now(), before);
    EXPECT_EQ(testsupport::hiddenLeftovers(vol.root()), QStringList {});
}

INSTANTIATE_TEST_SUITE_P(Losses, LostTemporariesTest,
    ::testing::Values(
        Loss { "CopyLosesItsStagedLoop", Work::Copy, "NoteSynced", 1, "BANK4", ".LOOPER.WAV", "NoteInPlace" },
        Loss { "CopyLosesItsStagedRecord", Work::Copy, "NoteSynced", 1, "BANK4", ".BANK4.INF", "NoteInPlace" },
        // The following bank's note is in place already when the leading one is written.
        Loss { "SwapLosesTheFollowersLoop", Work::Swap, "NoteSynced", 2, "BANK4", ".LOOPER.WAV", "NoteInPlace" },
        Loss { "SwapLosesTheFollowersRecord", Work::Swap, "NoteSynced", 2, "BANK4", ".BANK4.INF", "NoteInPlace" },
        Loss { "SwapLosesTheLeadersLoop", Work::Swap, "NoteSynced", 2, "BANK3", ".LOOPER.WAV", "NoteInPlace" }),
    [](const ::testing::TestParamInfo<Loss>& info) { return std::string(info.param.name); });

} // namespace
